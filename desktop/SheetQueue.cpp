/*
 * Shows queued sheets one at a time. Each sheet's answer clears current_, runs the caller's answer
 * and presents the next sheet. stop() drops the waiting sheets and refuses new ones, but leaves
 * the current sheet up.
 */
#include "desktop/SheetQueue.h"

namespace fotello {

void SheetQueue::present(Sheet::Options options, Sheet::Answer answer) {
  if (stopped_) return;
  waiting_.emplace_back(std::move(options), std::move(answer));
  if (!current_) presentNext();
}

void SheetQueue::stop() {
  stopped_ = true;
  waiting_.clear();
}

void SheetQueue::presentNext() {
  if (waiting_.empty() || stopped_) return;
  auto [options, answer] = std::move(waiting_.front());
  waiting_.pop_front();
  // The sheet is parented to the queue's window only while that window is visible; otherwise it is
  // application-modal.
  QWidget* parent = window_ && window_->isVisible() ? window_ : nullptr;
  current_ = Sheet::show(parent, options, [this, answer = std::move(answer)](const Sheet::Reply& reply) {
    current_ = nullptr;
    if (answer) answer(reply);
    presentNext();
  });
}

}  // namespace fotello
