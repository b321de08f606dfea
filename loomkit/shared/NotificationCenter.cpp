/*
 * Keeps named observers in a list under one mutex. Delivery copies the matching observers out
 * under the lock and calls them with it released, so an observer may add or remove observers, or
 * post again, without deadlock. postOnMainThread hands the same delivery to the main loop when one
 * is installed.
 */
#include "loomkit/shared/NotificationCenter.h"

#include <algorithm>

#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/MutexLock.h"

namespace loomkit {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
  MutexLock lock(mutex_);
  // Tokens start at 1 and only increase, so removing one never affects another observer's token.
  Token token = nextToken_++;
  observers_.push_back(Entry{token, name, std::move(observer)});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  MutexLock lock(mutex_);
  std::erase_if(observers_, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<Observer> targets;
  {
    MutexLock lock(mutex_);
    for (const Entry& e : observers_) {
      if (e.name == notification.name) targets.push_back(e.observer);
    }
  }
  for (const Observer& observer : targets) observer(notification);
}

void NotificationCenter::postOnMainThread(Notification notification) {
  if (MainLoop* loop = MainLoop::main()) {
    loop->post([this, n = std::move(notification)] { post(n); });
  } else {
    post(notification);
  }
}

}  // namespace loomkit
