// The main loop of both programs: loomkit's MainLoop on the Qt event loop of the main thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <deque>
#include <map>

#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

class QTimer;

namespace fotello {

// Create it on the main thread after the Q(Core)Application; it installs itself as
// MainLoop::main() and removes itself on destruction. post() and performAndWait() are safe from
// any thread; the rest is main-thread only, like the Qt objects it makes.
//
// Posted calls wait in a queue of their own under postedMutex_, and an eventfd that the main
// thread watches wakes it to run what is queued: the hand-over goes through a lock that
// ThreadSanitizer and the lock analysis see, and no object crosses threads inside Qt's event
// queue (whose locks they cannot see, since Qt is not built with them).
class QtMainLoop : public QObject, public loomkit::MainLoop {
  Q_OBJECT
 public:
  QtMainLoop();
  ~QtMainLoop() override;

  void post(Callback fn) override;
  bool isMainThread() const override;
  Id addTimer(std::chrono::milliseconds interval, bool repeating, Callback fn) override;
  Id watchReadable(int fd, Callback fn) override;
  Id watchWritable(int fd, Callback fn) override;
  void cancel(Id id) override;
  void quit(int status) override;

 private:
  Id watch(int fd, QSocketNotifier::Type type, Callback fn);
  // Main thread: runs what is queued.
  void runPosted();

  int postedFd_ = -1;                          // eventfd; written by post(), read by runPosted()
  QSocketNotifier* postedNotifier_ = nullptr;  // main thread
  loomkit::Mutex postedMutex_;
  std::deque<Callback> posted_ GUARDED_BY(postedMutex_);
  // postedFd_ was written since the last runPosted(): the next post() need not write it.
  bool wakeSent_ GUARDED_BY(postedMutex_) = false;

  // Main thread only.
  Id nextId_ = 1;
  std::map<Id, QTimer*> timers_;
  std::map<Id, QSocketNotifier*> watches_;
};

}  // namespace fotello
