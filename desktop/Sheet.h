// A question put to the user: a message, an informative text, an optional check box and buttons,
// the first of which is the default. Over a window it is window-modal (only that window waits);
// without one it is application-modal. Either way the main thread never waits: the answer arrives
// later through a callback, and the sheet deletes itself.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace fotello {

// Main thread only (Qt widgets).
class Sheet final : public QDialog {
  Q_OBJECT

 public:
  struct Options {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
    // A check box under the text, with its title and first state; none when absent.
    std::optional<std::string> checkBox;
    bool checked = false;
    // A one-line field for a secret (shown as dots) under the text, empty at first.
    bool secureTextField = false;
    // The button that closing the sheet (Escape, the window's close button) stands for; the last
    // one when negative.
    int cancelButton = -1;
  };
  // What the user answered: the index of the button chosen, the state of the check box (false
  // without one) and the text typed into the field (empty without one).
  struct Reply {
    int button = -1;
    bool checked = false;
    std::string text;
  };
  using Answer = std::function<void(const Reply& reply)>;

  // An alert: the message, the text under it (none when empty) and one "OK" button.
  static Options alert(std::string message, std::string informative = "");

  // Shows the sheet and returns at once. The answer runs once, after the sheet has closed.
  static Sheet* show(QWidget* parent, const Options& options, Answer callback);

  QString message() const;
  QString informativeText() const;
  QStringList buttonTitles() const;
  // Presses the button with this title, as a user would; false when there is none.
  bool press(const QString& title);
  QCheckBox* checkBox() const { return checkBox_; }
  QLineEdit* textField() const { return textField_; }

 private:
  Sheet(QWidget* parent, const Options& options, Answer callback);
  void answer(int button);

  QLabel* messageLabel_ = nullptr;
  QLabel* informativeLabel_ = nullptr;
  QCheckBox* checkBox_ = nullptr;
  QLineEdit* textField_ = nullptr;
  std::vector<QPushButton*> buttons_;
  int cancelButton_ = 0;
  Answer answer_;
  bool answered_ = false;
};

}  // namespace fotello
