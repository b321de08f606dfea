/*
 * Hands out request objects and keeps, for each calling thread, a ConnectionMap holding the latest
 * object per method and server, so that a new object can take over the previous one's idle socket.
 * newHTTPConnectionToURL and entries work on the maps under lock_. The constructor starts a
 * clean-up thread that wakes every cleanupInterval to drop stale entries and empty maps. The
 * destructor sets stopping_ and joins that thread. Dropped request objects are released only after
 * lock_ is let go.
 */
#include "loomkit/http/HTTPConnectionFactory.h"

#include <exception>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MutexLock.h"

namespace loomkit {

namespace {

// Settings hold seconds as doubles; this wraps them for ConnectionMap's age checks.
std::chrono::duration<double> seconds(double value) { return std::chrono::duration<double>(value); }

}  // namespace

HTTPConnectionFactory& HTTPConnectionFactory::theFactory() {
  // Never destroyed: request objects and the clean-up thread may outlive static destruction.
  static HTTPConnectionFactory* factory = new HTTPConnectionFactory(Settings{});
  return *factory;
}

HTTPConnectionFactory::HTTPConnectionFactory(Settings settings)
    : settings_(settings), cleanupThread_([this] { cleanupLoop(); }) {}

HTTPConnectionFactory::~HTTPConnectionFactory() {
  {
    MutexLock guard(lock_);
    // stopping_ is set under lock_ because the loop tests it under lock_ before waiting, so the
    // notify cannot fall between that test and the wait.
    stopping_ = true;
  }
  stopChanged_.notify_all();
  // join also waits out a clean-up turn in progress, since that turn uses this object's maps.
  cleanupThread_.join();
}

std::string HTTPConnectionFactory::keyFor(const std::string& url, const std::string& method) {
  std::optional<URL> parsed = URL::parse(url);
  // An unparsable URL still gets a key: the method and the raw text, so equal texts share one
  // entry.
  if (!parsed) return method + " " + url;
  return strprintf("%s %s://%s:%d", method.c_str(), parsed->scheme().c_str(), parsed->host().c_str(),
                   static_cast<int>(parsed->port()));
}

std::shared_ptr<URLConnection> HTTPConnectionFactory::newHTTPConnectionToURL(const std::string& url,
                                                                             const std::string& method,
                                                                             HTTPConnectionDelegate* delegate) {
  const std::string key = keyFor(url, method);
  auto connection = std::make_shared<URLConnection>(url, method, delegate);
  // Declared before guard, so it is destroyed after the lock is released: the replaced object, and
  // a socket it may still own, are freed unlocked.
  std::shared_ptr<URLConnection> previous;  // let go of after unlocking
  MutexLock guard(lock_);
  // operator[] makes an empty map the first time a thread asks.
  ConnectionMap& map = connectionMapsByThreadId_[std::this_thread::get_id()];
  previous = map.connectionForKey(key);
  if (previous) {
    if (ConnectionMap::isStale(*previous, std::chrono::steady_clock::now(), seconds(settings_.maxConnectionLifetime))) {
      LOG_TRACE("removing connection %p", static_cast<const void*>(previous.get()));
      map.removeConnectionForKey(key);
    } else {
      LOG_TRACE("found connection %p", static_cast<const void*>(previous.get()));
      // takeIdleSocket gives null when the old object's socket is busy, closed or gone, and
      // adoptIdleSocket ignores null; the new object then connects on its own.
      connection->adoptIdleSocket(previous->takeIdleSocket());
    }
  } else {
    LOG_TRACE("saving new connection %p", static_cast<const void*>(connection.get()));
  }
  // Stored in every case, so the key always names the newest object.
  map.setConnection(key, connection);
  return connection;
}

std::vector<HTTPConnectionFactory::Entry> HTTPConnectionFactory::entries() const {
  std::vector<Entry> out;
  MutexLock guard(lock_);
  // The copies share ownership, so a listed object stays alive for the caller even if a clean-up
  // turn drops it meanwhile.
  for (const auto& [thread, map] : connectionMapsByThreadId_) {
    for (const auto& [key, connection] : map.connections()) out.push_back(Entry{thread, key, connection});
  }
  return out;
}

void HTTPConnectionFactory::cleanup() {
  // Outside the locked scope, so the dropped objects (and their sockets) are destroyed after
  // unlocking.
  std::vector<std::pair<std::string, std::shared_ptr<URLConnection>>> dropped;
  {
    MutexLock guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = connectionMapsByThreadId_.begin(); it != connectionMapsByThreadId_.end();) {
      auto gone = it->second.dropStale(now, seconds(settings_.maxConnectionLifetime));
      std::move(gone.begin(), gone.end(), std::back_inserter(dropped));
      // A thread that made no request for a while (or has ended) keeps no empty map behind.
      it = it->second.empty() ? connectionMapsByThreadId_.erase(it) : std::next(it);
    }
  }
  // The key list is built only when trace logging is on.
  if (!dropped.empty() && Log::enabled(Log::kTrace)) {
    std::string keys;
    for (const auto& [key, connection] : dropped) keys += (keys.empty() ? "" : ", ") + key;
    LOG_TRACE("dropping (%s)", keys.c_str());
  }
}

void HTTPConnectionFactory::cleanupLoop() {
  // The loop holds lock_ at all times except during cleanup(), which takes lock_ itself.
  MutexLock guard(lock_);
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      seconds(settings_.cleanupInterval));
  for (;;) {
    // The deadline is fixed for the turn, so an early wake-up goes back to waiting for the rest of
    // it: with a 5 s interval, a wake after 2 s waits 3 s more.
    const auto deadline = std::chrono::steady_clock::now() + interval;
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) guard.waitUntil(stopChanged_, deadline);
    if (stopping_) return;
    // Unlocked because cleanup() locks lock_ on its own.
    guard.unlock();
    // An exception leaving the thread function would end the process with std::terminate; catching
    // it keeps the clean-up running.
    try {
      cleanup();
    } catch (const std::exception& e) {
      LOG_ERROR("unexpected exception in HTTPConnectionFactory cleanup thread: %s", e.what());
    }
    guard.lock();
  }
}

}  // namespace loomkit
