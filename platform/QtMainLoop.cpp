/*
 * Implements loomkit's MainLoop on Qt. Timers are QTimers and fd watches are QSocketNotifiers,
 * parented to the loop and kept by Id so cancel() finds them. post() queues under postedMutex_ and
 * writes the eventfd only when no wake is pending. The notifier on that eventfd runs runPosted()
 * on the main thread, which takes the whole queue at once.
 */
#include "platform/QtMainLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "loomkit/shared/Log.h"
#include "loomkit/shared/MutexLock.h"

namespace fotello {

QtMainLoop::QtMainLoop() {
  loomkit::requireMainThread();
  postedFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (postedFd_ < 0) {
    LOG_ERROR("eventfd: %s", loomkit::systemErrorText(errno).c_str());
    // Without the eventfd no posted call could ever run.
    std::abort();
  }
  postedNotifier_ = new QSocketNotifier(postedFd_, QSocketNotifier::Read, this);
  connect(postedNotifier_, &QSocketNotifier::activated, this, [this] { runPosted(); });
  MainLoop::setMain(this);
}

QtMainLoop::~QtMainLoop() {
  // Uninstalls only itself, leaving another loop installed later in place.
  if (MainLoop::main() == this) MainLoop::setMain(nullptr);
  delete postedNotifier_;
  ::close(postedFd_);
}

void QtMainLoop::post(Callback fn) {
  {
    loomkit::MutexLock lock(postedMutex_);
    posted_.push_back(std::move(fn));
    // Example: three posts before the loop wakes write the eventfd once; runPosted() clears
    // wakeSent_ so the next post writes again.
    if (wakeSent_) return;
    wakeSent_ = true;
  }
  const uint64_t one = 1;
  ssize_t ignored = ::write(postedFd_, &one, sizeof one);  // fails only when the counter is full
  (void)ignored;
}

void QtMainLoop::runPosted() {
  uint64_t count;
  // Read before the swap: a post() after the swap writes again, and reading afterwards would
  // swallow that wake and leave its call waiting.
  ssize_t ignored = ::read(postedFd_, &count, sizeof count);  // resets the counter
  (void)ignored;
  std::deque<Callback> calls;
  {
    loomkit::MutexLock lock(postedMutex_);
    // Calls run outside the lock, so they may post() without deadlock.
    calls.swap(posted_);
    wakeSent_ = false;
  }
  // What these calls post runs on a later turn of the loop.
  for (Callback& call : calls) call();
}

bool QtMainLoop::isMainThread() const {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

loomkit::MainLoop::Id QtMainLoop::addTimer(std::chrono::milliseconds interval, bool repeating, Callback fn) {
  Id id = nextId_++;
  auto* timer = new QTimer(this);
  timer->setSingleShot(!repeating);
  timer->setInterval(interval);
  connect(timer, &QTimer::timeout, this, [this, id, repeating, fn = std::move(fn)] {
    Callback call = fn;  // the timer may be cancelled (and the lambda destroyed) by the call
    // A single-shot timer leaves timers_ before its call, so its id is already invalid inside the
    // callback.
    if (!repeating) cancel(id);
    call();
  });
  timers_[id] = timer;
  timer->start();
  return id;
}

loomkit::MainLoop::Id QtMainLoop::watchReadable(int fd, Callback fn) {
  return watch(fd, QSocketNotifier::Read, std::move(fn));
}

loomkit::MainLoop::Id QtMainLoop::watchWritable(int fd, Callback fn) {
  return watch(fd, QSocketNotifier::Write, std::move(fn));
}

loomkit::MainLoop::Id QtMainLoop::watch(int fd, QSocketNotifier::Type type, Callback fn) {
  Id id = nextId_++;
  auto* notifier = new QSocketNotifier(fd, type, this);
  connect(notifier, &QSocketNotifier::activated, this, [fn = std::move(fn)] {
    // Copied as a timer's callback is, so the callback may cancel its own watch.
    Callback call = fn;
    call();
  });
  watches_[id] = notifier;
  return id;
}

// Ids come from one counter, so an id is in at most one map; unknown ids are ignored.
void QtMainLoop::cancel(Id id) {
  if (auto it = timers_.find(id); it != timers_.end()) {
    it->second->stop();
    // deleteLater, since cancel() may run inside this timer's own timeout signal.
    it->second->deleteLater();
    timers_.erase(it);
  }
  if (auto it = watches_.find(id); it != watches_.end()) {
    it->second->setEnabled(false);
    it->second->deleteLater();
    watches_.erase(it);
  }
}

void QtMainLoop::quit(int status) {
  // exit() is safe from any thread; queue it so that it also works before exec() has started.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
                            Qt::QueuedConnection);
}

}  // namespace fotello
