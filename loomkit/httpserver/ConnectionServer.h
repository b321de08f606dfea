// Serves accepted HTTP connections, each on a thread of its own, within a bound on their number.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "loomkit/httpserver/ConnectionHandler.h"
#include "loomkit/httpserver/ServerListenSocket.h"
#include "loomkit/httpserver/ServerSocket.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/MutexLock.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace loomkit {

// One accepting thread calls acceptAndServe() (or serve()); every admitted connection then runs on
// a new detached thread with a small stack, reading one request after another and handing each to
// the handler, until a read or an answer fails. Two limits keep memory and threads bounded and
// leave room for every peer:
// - One host (IPv4 address) holds at most maxConnectionsPerHost connections. A new one of a host
//   at its limit takes the place of that host's longest idle connection (waiting for or still
//   reading a request, every earlier answer taken by the peer); when the host has none, the new
//   one is refused at once.
// - At most maxConnections connections are open at once. When a new one arrives at that limit,
//   the server makes room by closing a connection that waits on its peer: idle, or answering a
//   peer that has taken no byte of the answer for stalledSendGrace. It closes one of the host
//   holding the most connections, the longest waiting of them. Connections making progress are
//   never closed; when nothing can be closed for a second, the new one is refused.
// A client that pipelines gets its next answer only once it has taken the previous one, so each
// connection has at most one answer on its way: one that never reads costs one answer's work and
// buffer. So neither a flood of idle connections nor one of pipelined requests whose answers are
// never read can lock out the other peers. Sends fail after sendTimeout without progress; a slow reader
// that keeps taking bytes is served for as long as the answer takes.
//
// Thread-safe: mutex_ guards connections_, the counters and the log flags; the handler is called
// on connection threads without the lock.
class ConnectionServer {
 public:
  struct Limits {
    // The most connections open at once (lowered to fit the process's open-file limit).
    int maxConnections = 512;
    // The most connections of one host (peer address) open at once.
    int maxConnectionsPerHost = 64;
    // An answer whose peer has taken nothing for this long may be closed to make room.
    std::chrono::milliseconds stalledSendGrace{2000};
    // A send that makes no progress for this long fails, ending its connection.
    std::chrono::milliseconds sendTimeout = ServerSocket::kDefaultSendTimeout;
    // The stack of each connection thread.
    size_t threadStackBytes = 256 * 1024;
    // The most bytes of one request's start line and headers.
    uint64_t maxHeaderBytes = 8192;
  };

  // "ConnectionServerErrorDomain": code 1 "connection closed to make room".
  static std::string_view errorDomain() { return "ConnectionServerErrorDomain"; }

  // The handler must outlive the server.
  explicit ConnectionServer(ConnectionHandler& handler) : ConnectionServer(handler, Limits{}) {}
  ConnectionServer(ConnectionHandler& handler, Limits limits);
  // Closes every open connection and waits until all their threads have ended.
  ~ConnectionServer() EXCLUDES(mutex_);
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // One turn of an accepting loop: waits up to timeoutSeconds for a connection and serves it. An
  // accept time-out returns at once; any other failure is logged at ERROR as "accept: %s" and
  // followed by a one-second pause.
  void acceptAndServe(ServerListenSocket& listenSocket, int timeoutSeconds);
  // Serves the accepted socket on a new thread, making room first when a limit is reached; a
  // refused socket is closed.
  void serve(std::unique_ptr<ServerSocket> socket) EXCLUDES(mutex_);

  // The connections open now (admitted and not yet ended).
  int connectionCount() const EXCLUDES(mutex_);
  // The limit in force.
  int maxConnections() const { return maxConnections_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd;                   // -1 once the connection is about to close its descriptor
    ServerSocket* socket;     // valid while fd is not -1
    uint32_t host;            // the peer's IPv4 address, 0 when it has none
    Clock::time_point readingSince;  // when the connection began to wait for a request
    bool reading;             // waiting for or reading a request: the connection may be closed for room
    bool evicted;             // shut down to make room
  };
  struct ThreadStart;

  static void* threadMain(void* start);
  void runConnection(const std::shared_ptr<ServerSocket>& socket, uint64_t id);
  [[nodiscard]] bool processNextRequest(ServerHTTPConnection& connection, uint64_t id, Error* error);
  // Marks the connection as waiting for a request or as busy answering; false once it was evicted.
  bool setReading(uint64_t id, bool reading) EXCLUDES(mutex_);
  bool wasEvicted(uint64_t id) const EXCLUDES(mutex_);
  void markClosed(uint64_t id) EXCLUDES(mutex_);
  void finish(uint64_t id) EXCLUDES(mutex_);

  // True once there is room for one more connection of host.
  bool makeRoomForHost(uint32_t host) REQUIRES(mutex_);
  // True once there is room for one more connection; lock (holding mutex_) is given up while it
  // waits for connections closed to make room to end.
  bool makeRoom(MutexLock& lock) REQUIRES(mutex_);
  bool full() const REQUIRES(mutex_) { return static_cast<int>(connections_.size()) >= maxConnections_; }
  // Shuts down the connection that should give way, if any may; only an idle one of host when
  // given. False when none may.
  bool evictOne(std::optional<uint32_t> host = std::nullopt) REQUIRES(mutex_);

  ConnectionHandler& handler_;
  const Limits limits_;
  const int maxConnections_;

  mutable Mutex mutex_;
  std::condition_variable changed_;  // a connection ended or began or stopped waiting for a request
  std::unordered_map<uint64_t, Connection> connections_ GUARDED_BY(mutex_);
  uint64_t nextId_ GUARDED_BY(mutex_) = 1;
  int evictionsPending_ GUARDED_BY(mutex_) = 0;
  bool limitReported_ GUARDED_BY(mutex_) = false;
  // Hosts whose reaching their limit was logged, until they are down to half of it.
  std::unordered_set<uint32_t> hostsAtLimit_ GUARDED_BY(mutex_);
};

}  // namespace loomkit
