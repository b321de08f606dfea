/*
 * Builds a QDialog with the Qt::Sheet flag from Options: a bold plain-text message, an informative
 * label that is hidden when empty, an optional password field and check box, and a row of buttons
 * whose first is the default. Every button and every other way of closing the sheet leads to
 * answer(). answer() acts once: it builds the Reply, closes the dialog, then runs the callback,
 * and WA_DeleteOnClose deletes the sheet once it is closed. press and the accessors let tests
 * drive the sheet as a user would.
 */
#include "desktop/Sheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace fotello {

Sheet::Options Sheet::alert(std::string message, std::string informative) {
  Options options;
  options.message = std::move(message);
  options.informative = std::move(informative);
  // With cancelButton left at -1, the one "OK" button is both the default and the cancel answer.
  options.buttons = {"OK"};
  return options;
}

Sheet* Sheet::show(QWidget* parent, const Options& options, Answer callback) {
  // The sheet deletes itself when it closes, so the returned pointer is not to be used after the
  // answer has run.
  auto* sheet = new Sheet(parent, options, std::move(callback));
  sheet->open();
  return sheet;
}

Sheet::Sheet(QWidget* parent, const Options& options, Answer callback)
    : QDialog(parent, Qt::Sheet), answer_(std::move(callback)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  setWindowTitle(QStringLiteral("Fotello"));

  auto* layout = new QVBoxLayout(this);
  // Plain text: a message may carry a peer's name or error text, which must never be read as
  // markup (an image reference, a table to lay out).
  messageLabel_ = new QLabel(this);
  messageLabel_->setTextFormat(Qt::PlainText);
  messageLabel_->setText(QString::fromStdString(options.message));
  QFont bold = messageLabel_->font();
  bold.setBold(true);
  messageLabel_->setFont(bold);
  messageLabel_->setWordWrap(true);
  layout->addWidget(messageLabel_);
  informativeLabel_ = new QLabel(this);
  informativeLabel_->setTextFormat(Qt::PlainText);
  informativeLabel_->setText(QString::fromStdString(options.informative));
  informativeLabel_->setWordWrap(true);
  informativeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  informativeLabel_->setVisible(!options.informative.empty());
  layout->addWidget(informativeLabel_);
  if (options.secureTextField) {
    textField_ = new QLineEdit(this);
    textField_->setEchoMode(QLineEdit::Password);
    layout->addWidget(textField_);
  }
  if (options.checkBox) {
    checkBox_ = new QCheckBox(QString::fromStdString(*options.checkBox), this);
    checkBox_->setChecked(options.checked);
    layout->addWidget(checkBox_);
  }

  auto* row = new QHBoxLayout;
  row->addStretch();
  // The default button stands rightmost, as on most desktops.
  for (size_t i = 0; i < options.buttons.size(); ++i) {
    auto* button = new QPushButton(QString::fromStdString(options.buttons[i]), this);
    const int index = static_cast<int>(i);
    // The index is captured by value, so each button reports its position in Options.buttons, not
    // its place in the row.
    connect(button, &QPushButton::clicked, this, [this, index] { answer(index); });
    buttons_.push_back(button);
  }
  // Added in reverse, so buttons {"OK","Cancel"} appear as Cancel, OK, with the default rightmost.
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) row->addWidget(*it);
  if (!buttons_.empty()) buttons_.front()->setDefault(true);
  layout->addLayout(row);

  const int count = static_cast<int>(options.buttons.size());
  // A negative or out-of-range index falls back to the last button: with 3 buttons, 5 becomes 2.
  // With no buttons the result is -1.
  cancelButton_ = options.cancelButton >= 0 && options.cancelButton < count ? options.cancelButton : count - 1;
  // Closing the sheet any other way answers with the cancel button.
  connect(this, &QDialog::rejected, this, [this] { answer(cancelButton_); });
  setMinimumWidth(420);
}

void Sheet::answer(int button) {
  // done(Rejected) below emits rejected, which calls answer again; this flag stops that second
  // call.
  if (answered_) return;
  answered_ = true;
  Reply reply;
  reply.button = button;
  reply.checked = checkBox_ && checkBox_->isChecked();
  if (textField_) reply.text = textField_->text().toStdString();
  // Moved out, so the callback can run only once, even if the sheet is answered again.
  Answer callback = std::move(answer_);
  // Close first: the callback may show the next sheet over the same window.
  if (isVisible()) done(button == cancelButton_ ? QDialog::Rejected : QDialog::Accepted);
  if (callback) callback(reply);
}

QString Sheet::message() const { return messageLabel_->text(); }
QString Sheet::informativeText() const { return informativeLabel_->text(); }

QStringList Sheet::buttonTitles() const {
  QStringList titles;
  for (const QPushButton* button : buttons_) titles << button->text();
  return titles;
}

bool Sheet::press(const QString& title) {
  for (QPushButton* button : buttons_) {
    // The first button with a matching title is clicked, through the same path a user's click
    // takes.
    if (button->text() == title) {
      button->click();
      return true;
    }
  }
  return false;
}

}  // namespace fotello
