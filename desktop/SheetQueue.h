// The sheets over the main window, one at a time: a sheet asked for while another is shown waits
// its turn, and they come in the order asked. Before the window is shown (the photolib check),
// sheets stand over the application instead.
#pragma once

#include <QPointer>

#include <deque>
#include <utility>

#include "desktop/Sheet.h"

namespace fotello {

// Main thread only. The window (not owned) must outlive the queue.
class SheetQueue {
 public:
  explicit SheetQueue(QWidget* window) : window_(window) {}

  // Shows the sheet now, or once those before it are answered. The answer may be empty.
  void present(Sheet::Options options, Sheet::Answer answer);
  // The sheet shown now, if any.
  Sheet* current() const { return current_; }
  // From now on nothing more is shown (the application quits); waiting sheets are dropped.
  void stop();

 private:
  void presentNext();

  QWidget* const window_;
  std::deque<std::pair<Sheet::Options, Sheet::Answer>> waiting_;
  QPointer<Sheet> current_;
  bool stopped_ = false;
};

}  // namespace fotello
