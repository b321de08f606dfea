// One Fotello application per data directory: the first instance holds a lock in the data
// directory and listens on a local socket named after it; a later one asks that instance to bring
// its window to the front and ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "loomkit/shared/Error.h"

class QLocalServer;

namespace fotello {

inline constexpr const char* kSingleInstanceErrorDomain = "SingleInstanceErrorDomain";

// Main thread only: the server's connections are served by the main thread's Qt event loop, which
// also runs the reopen callback. Every field is set by the constructor or by listen.
//
// The messages: a later instance connects, sends the line "reopen\n" and waits for "ok\n", which
// the first instance writes before it runs the callback and closes the connection. What arrives on
// the socket comes from whatever connected, and is read at most kMaxMessageBytes at a time: only
// the exact message "reopen\n" counts, anything else (or nothing within kMessageTimeout) closes the
// connection unanswered. The socket lives in $XDG_RUNTIME_DIR (a folder only this user may
// enter), else in the temporary folder, and only this user may connect to it.
class SingleInstance {
 public:
  static constexpr const char* kReopenMessage = "reopen\n";
  static constexpr const char* kAnswer = "ok\n";
  static constexpr size_t kMaxMessageBytes = 64;
  static constexpr std::chrono::milliseconds kMessageTimeout{2000};
  static constexpr std::chrono::milliseconds kDefaultAskTimeout{2000};
  // The lock file in the data directory that the listening instance holds.
  static constexpr const char* kLockFileName = "Fotello.lck";

  enum Code {
    kAlreadyRunning = 1,  // another instance holds the lock
    kLockFailed = 2,      // the lock file could not be made or locked
    kListenFailed = 3,    // the socket could not be made (the lock is still held)
  };

  explicit SingleInstance(std::string dataDirectory);
  // Stops listening (removing the socket), then releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The socket's path for a data directory: "fotello-" and the first 16 hexadecimal digits of the
  // SHA-1 of the directory's resolved path (symbolic links, "." and ".." resolved as far as the
  // path exists), in $XDG_RUNTIME_DIR when that is an absolute folder, else in the temporary
  // folder.
  static std::string serverNameForDataDirectory(const std::string& dataDirectory);

  const std::string& dataDirectory() const { return dataDirectory_; }
  const std::string& serverName() const { return serverName_; }
  std::string lockFilePath() const { return dataDirectory_ + "/" + kLockFileName; }
  bool isListening() const { return server_ != nullptr; }

  // Asks the instance listening for this data directory to reopen its window; blocks for up to
  // timeout for each step (connect, send, answer). True when an instance answered; false when none
  // listens, or it did not answer in time.
  bool askRunningInstanceToReopen(std::chrono::milliseconds timeout = kDefaultAskTimeout) const;

  // Makes this the data directory's instance: takes the lock (FlockFile::acquireDescriptor, which
  // creates the data directory when needed and writes our pid into the file), removes the socket a previous instance left when it ended without removing it (one
  // that runs holds the lock, so its socket is never taken), and listens. onReopen runs on the main
  // thread for each reopen request. Failures: kAlreadyRunning "Fotello is already running for %s",
  // kLockFailed with the lock's own error ("open lock file %s: %s", "flock(%s): %s"), kListenFailed "cannot listen on %s: %s"
  // (this instance then keeps the lock but receives no requests). Calling it again once listening
  // only replaces the callback.
  [[nodiscard]] bool listen(std::function<void()> onReopen, loomkit::Error* error = nullptr);

 private:
  void acceptConnections();

  const std::string dataDirectory_;
  const std::string serverName_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onReopen_;
};

}  // namespace fotello
