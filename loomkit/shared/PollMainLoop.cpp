/*
 * Runs a single-threaded event loop on poll(2). Each round waits on an eventfd plus every
 * descriptor watch, for no longer than the nearest timer or the caller's deadline, then runs ready
 * watches, queued posts and due timers, in that order. Other threads reach the loop only through
 * post() and quit(), which change state under the mutex and then write the eventfd to cut the wait
 * short.
 */
#include "loomkit/shared/PollMainLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "loomkit/shared/Log.h"
#include "loomkit/shared/MutexLock.h"

namespace loomkit {

using Clock = std::chrono::steady_clock;

PollMainLoop::PollMainLoop() : mainThread_(std::this_thread::get_id()) {
  // Nonblocking, so neither a wake write nor the drain read can block the caller; a loop without
  // this descriptor could never be woken, hence the abort.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    LOG_ERROR("eventfd: %s", systemErrorText(errno).c_str());
    std::abort();
  }
}

PollMainLoop::~PollMainLoop() {
  if (MainLoop::main() == this) MainLoop::setMain(nullptr);
  ::close(wakeFd_);
}

void PollMainLoop::wake() {
  uint64_t one = 1;
  // Adds 1 to the eventfd counter; a failed write needs no handling, since any pending count
  // already makes the descriptor readable.
  ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

void PollMainLoop::post(Callback fn) {
  {
    MutexLock lock(mutex_);
    queued_.push_back(std::move(fn));
  }
  wake();
}

bool PollMainLoop::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

MainLoop::Id PollMainLoop::addTimer(std::chrono::milliseconds interval, bool repeating, Callback fn) {
  Id id = nextId_++;
  timers_[id] = Timer{Clock::now() + interval, interval, repeating, std::move(fn)};
  return id;
}

MainLoop::Id PollMainLoop::watchReadable(int fd, Callback fn) {
  Id id = nextId_++;
  watches_[id] = Watch{fd, POLLIN, std::move(fn)};
  return id;
}

MainLoop::Id PollMainLoop::watchWritable(int fd, Callback fn) {
  Id id = nextId_++;
  watches_[id] = Watch{fd, POLLOUT, std::move(fn)};
  return id;
}

void PollMainLoop::cancel(Id id) {
  timers_.erase(id);
  watches_.erase(id);
}

void PollMainLoop::quit(int status) {
  {
    MutexLock lock(mutex_);
    quitRequested_ = true;
    status_ = status;
  }
  wake();
}

void PollMainLoop::runOnce(Clock::time_point deadline) {
  Clock::time_point until = deadline;
  for (const auto& [id, timer] : timers_) until = std::min(until, timer.due);
  auto now = Clock::now();
  int timeoutMs = 0;
  if (until > now) {
    // Rounded up so the loop never wakes just before a timer is due and spins: 2.3 ms left gives 3
    // ms. Capped at 60000 ms so it fits poll's int.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    timeoutMs = ms > 60000 ? 60000 : static_cast<int>(ms);
  }

  std::vector<pollfd> fds;
  std::vector<Id> ids;
  // The wake descriptor is always index 0, so ids[i - 1] names the watch behind fds[i].
  fds.push_back({wakeFd_, POLLIN, 0});
  for (const auto& [id, watch] : watches_) {
    fds.push_back({watch.fd, watch.events, 0});
    ids.push_back(id);
  }
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  if (n < 0 && errno != EINTR) LOG_ERROR("poll: %s", systemErrorText(errno).c_str());

  if (n > 0) {
    if (fds[0].revents) {
      uint64_t count;
      ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
      (void)ignored;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // Hang-up and error also fire the callback, so it learns that its descriptor ended or
      // failed.
      if (!(fds[i].revents & (fds[i].events | POLLHUP | POLLERR))) continue;
      auto it = watches_.find(ids[i - 1]);  // an earlier callback may have cancelled it
      if (it == watches_.end()) continue;
      // Copied before the call so the callback may cancel its own watch without destroying the
      // function it is running.
      Callback fn = it->second.fn;
      fn();
    }
  }

  std::vector<Callback> work;
  {
    MutexLock lock(mutex_);
    // Swapped out under the lock and run without it; posts made by these callbacks wait for the
    // next round.
    work.swap(queued_);
  }
  for (auto& fn : work) fn();

  now = Clock::now();
  std::vector<Id> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.due <= now) due.push_back(id);
  }
  for (Id id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    Callback fn = it->second.fn;
    if (it->second.repeating) {
      // Rescheduled from now rather than from the old due time, so a late round fires once instead
      // of in a catch-up burst.
      it->second.due = now + it->second.interval;
    } else {
      timers_.erase(it);
    }
    fn();
  }
}

int PollMainLoop::run() {
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (quitRequested_) {
        quitRequested_ = false;
        return status_;
      }
    }
    runOnce(Clock::now() + std::chrono::hours(1));
  }
}

bool PollMainLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= deadline) return pred();
    // Wake at least every 10 ms so that pred() sees changes made by other threads.
    runOnce(std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
  }
  return true;
}

}  // namespace loomkit
