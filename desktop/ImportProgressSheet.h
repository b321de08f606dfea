// The sheet over the main window while photos are imported from a peer: what is being done, a
// progress bar and a Cancel button. Window-modal, so the browser cannot change under the import.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace fotello {

// Main thread only (Qt widgets). Made hidden, once, and shown for each import.
class ImportProgressSheet final : public QDialog {
  Q_OBJECT

 public:
  // onCancel runs when the user presses Cancel or closes the sheet (Escape); the sheet is hidden
  // by then.
  ImportProgressSheet(QWidget* parent, std::function<void()> onCancel);

  // Shows the sheet with the text and a busy bar.
  void begin(const QString& text);
  void setText(const QString& text);
  // done of total; a total of 0 makes the bar busy.
  void setProgress(int done, int total);
  // Hides the sheet.
  void end();

  QString text() const;
  QPushButton* cancelButton() const { return cancelButton_; }
  QProgressBar* progressBar() const { return progressBar_; }

 private:
  QLabel* label_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  std::function<void()> onCancel_;
};

}  // namespace fotello
