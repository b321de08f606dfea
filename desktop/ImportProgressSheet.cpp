/*
 * Builds a window-modal sheet with a plain-text label, a progress bar and a right-aligned Cancel
 * button. begin shows it busy, setText and setProgress update it, and end hides it without
 * counting as a cancel. Every way of rejecting the dialog (the button, Escape, closing it) reaches
 * onCancel_ through the rejected signal.
 */
#include "desktop/ImportProgressSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace fotello {

ImportProgressSheet::ImportProgressSheet(QWidget* parent, std::function<void()> onCancel)
    : QDialog(parent, Qt::Sheet), onCancel_(std::move(onCancel)) {
  // Without a parent there is no window to be modal to, so the whole application is blocked
  // instead.
  setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  setWindowTitle(QStringLiteral("Fotello"));
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  layout->addWidget(label_);
  progressBar_ = new QProgressBar(this);
  progressBar_->setTextVisible(false);
  layout->addWidget(progressBar_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  row->addWidget(cancelButton_);
  layout->addLayout(row);
  setMinimumWidth(420);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });
  // Escape and the window's close button cancel too.
  connect(this, &QDialog::rejected, this, [this] {
    if (onCancel_) onCancel_();
  });
}

void ImportProgressSheet::begin(const QString& text) {
  setText(text);
  setProgress(0, 0);
  open();
}

void ImportProgressSheet::setText(const QString& text) { label_->setText(text); }

void ImportProgressSheet::setProgress(int done, int total) {
  progressBar_->setRange(0, total);
  // A 0..0 range shows a busy bar. For example, (3, 10) shows 30%, while (3, 0) shows busy with
  // value 0.
  progressBar_->setValue(total > 0 ? done : 0);
}

void ImportProgressSheet::end() {
  // hide() rather than reject(): ending is not cancelling.
  hide();
  // Leaves result() as Accepted, so a sheet that ended reads differently from one that was
  // cancelled.
  setResult(QDialog::Accepted);
}

QString ImportProgressSheet::text() const { return label_->text(); }

}  // namespace fotello
