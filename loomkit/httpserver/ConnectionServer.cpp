#include "loomkit/httpserver/ConnectionServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "loomkit/io/BufferedInputStream.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

namespace {

// Descriptors kept free for everything else the process opens; each connection may also hold one
// file it is sending.
constexpr rlim_t kReservedDescriptors = 64;
constexpr int kDescriptorsPerConnection = 2;
// How long an arriving connection waits for a busy connection to end when none can be closed.
constexpr auto kRoomWait = std::chrono::seconds(1);
// How often that wait looks for a send that has waited on its peer for long enough since.
constexpr auto kRoomRecheck = std::chrono::milliseconds(50);

int limitForOpenFiles(int wanted) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
  rlim_t usable = files.rlim_cur > kReservedDescriptors ? files.rlim_cur - kReservedDescriptors : 0;
  int fitting = static_cast<int>(std::min<rlim_t>(usable / kDescriptorsPerConnection, INT_MAX));
  if (fitting >= wanted) return wanted;
  int limit = std::max(fitting, 1);
  LOG_INFO("connection limit lowered to %d for the open-file limit of %llu", limit,
           static_cast<unsigned long long>(files.rlim_cur));
  return limit;
}

uint32_t peerAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) return 0;
  return ntohl(address.sin_addr.s_addr);
}

std::string addressText(uint32_t host) {
  in_addr address{htonl(host)};
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// The log line of a connection's last failure, by how expected it is.
void logFailure(const Error& error) {
  if (error.is(kInputStreamErrorDomain, -11) || error.is("StreamErrorDomain", -4)) {
    LOG_TRACE("error processing connection: %s", error.description().c_str());
  } else if (error.is(BufferedInputStream::errorDomain(), BufferedInputStream::kEndOfStreamCode)) {
    LOG_DEBUG("EOF while processing connection");
  } else if (error.is(ConnectionServer::errorDomain(), 1)) {
    LOG_DEBUG("%s", error.description().c_str());
  } else {
    LOG_ERROR("error processing connection: %s", error.description().c_str());
  }
}

ConnectionServer::Limits normalized(ConnectionServer::Limits limits) {
  limits.maxConnectionsPerHost = std::max(limits.maxConnectionsPerHost, 1);
  return limits;
}

}  // namespace

struct ConnectionServer::ThreadStart {
  ConnectionServer* server;
  std::shared_ptr<ServerSocket> socket;
  uint64_t id;
};

ConnectionServer::ConnectionServer(ConnectionHandler& handler, Limits limits)
    : handler_(handler),
      limits_(normalized(limits)),
      maxConnections_(limitForOpenFiles(std::max(limits.maxConnections, 1))) {}

ConnectionServer::~ConnectionServer() {
  MutexLock lock(mutex_);
  for (auto& [id, connection] : connections_) {
    if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
  }
  while (!connections_.empty()) lock.wait(changed_);
}

int ConnectionServer::connectionCount() const {
  MutexLock lock(mutex_);
  return static_cast<int>(connections_.size());
}

void ConnectionServer::acceptAndServe(ServerListenSocket& listenSocket, int timeoutSeconds) {
  Error error;
  std::unique_ptr<ServerSocket> socket = listenSocket.acceptWithTimeout(timeoutSeconds, &error);
  if (socket) {
    serve(std::move(socket));
  } else if (!error.is(ServerListenSocket::errorDomain(), ServerListenSocket::kTimeoutErrorCode)) {
    LOG_ERROR("accept: %s", error.description().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void ConnectionServer::serve(std::unique_ptr<ServerSocket> socket) {
  const uint32_t host = peerAddress(socket->fd());
  socket->setSendTimeout(limits_.sendTimeout);
  uint64_t id;
  {
    MutexLock lock(mutex_);
    // Decided at once: a host at its limit waits for nobody, and holds up no other host's arrival.
    if (!makeRoomForHost(host)) {
      LOG_DEBUG("all %d connections of %s are busy; refusing another", limits_.maxConnectionsPerHost,
                addressText(host).c_str());
      return;
    }
    if (!makeRoom(lock)) {
      LOG_DEBUG("all %d connections are busy; refusing connection from %s", maxConnections_, addressText(host).c_str());
      return;
    }
    id = nextId_++;
    connections_.emplace(id, Connection{socket->fd(), socket.get(), host, Clock::now(), true, false});
  }
  auto* start = new ThreadStart{this, std::shared_ptr<ServerSocket>(std::move(socket)), id};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, std::max<size_t>(limits_.threadStackBytes, PTHREAD_STACK_MIN));
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, &ConnectionServer::threadMain, start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    LOG_ERROR("error starting connection thread: %s", systemErrorText(rc).c_str());
    markClosed(id);
    delete start;  // closes the socket
    finish(id);
  }
}

void* ConnectionServer::threadMain(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  ConnectionServer* server = start->server;
  uint64_t id = start->id;
  server->runConnection(start->socket, id);
  start.reset();  // closes the descriptor, after markClosed
  server->finish(id);  // the last use of the server by this thread
  return nullptr;
}

void ConnectionServer::runConnection(const std::shared_ptr<ServerSocket>& socket, uint64_t id) {
  handler_.connectionWillStart();
  {
    ServerHTTPConnection connection(socket);
    while (connection.isOpen()) {
      Error error;
      if (processNextRequest(connection, id, &error)) continue;
      logFailure(error);
      LOG_DEBUG("closing connection");
      connection.close();
    }
  }
  markClosed(id);
  handler_.connectionDidEnd();
}

bool ConnectionServer::processNextRequest(ServerHTTPConnection& connection, uint64_t id, Error* error) {
  // A client that sends its next request before it has taken the answer to the previous one gets
  // no further answer until it has: each connection has at most one answer on its way, so one that
  // never reads costs one answer's work and buffer, not as many as it asks for.
  if (connection.hasRequestBytesWaiting() && !connection.serverSocket()->waitUntilAcknowledged(error)) {
    if (wasEvicted(id)) return setError(error, errorDomain(), 1, "connection closed to make room");
    return false;
  }
  setReading(id, true);
  std::unique_ptr<ServerHTTPRequest> request = connection.requestWithMaxLength(limits_.maxHeaderBytes, error);
  bool mine = setReading(id, false);
  if (!request) return false;
  if (!mine) return setError(error, errorDomain(), 1, "connection closed to make room");
  if (handler_.processRequest(connection, *request, error)) return true;
  // An answer cut short to make room is no fault of the server's.
  if (wasEvicted(id)) return setError(error, errorDomain(), 1, "connection closed to make room");
  return false;
}

bool ConnectionServer::setReading(uint64_t id, bool reading) {
  MutexLock lock(mutex_);
  Connection& connection = connections_.at(id);
  if (reading && !connection.reading) connection.readingSince = Clock::now();
  connection.reading = reading;
  if (reading) changed_.notify_all();  // a candidate for making room
  return !connection.evicted;
}

bool ConnectionServer::wasEvicted(uint64_t id) const {
  MutexLock lock(mutex_);
  return connections_.at(id).evicted;
}

void ConnectionServer::markClosed(uint64_t id) {
  MutexLock lock(mutex_);
  connections_.at(id).fd = -1;
}

void ConnectionServer::finish(uint64_t id) {
  MutexLock lock(mutex_);
  auto found = connections_.find(id);
  if (found->second.evicted) --evictionsPending_;
  const uint32_t host = found->second.host;
  connections_.erase(found);
  if (limitReported_ && static_cast<int>(connections_.size()) <= maxConnections_ / 2) limitReported_ = false;
  if (hostsAtLimit_.contains(host)) {
    int open = 0;
    for (const auto& [otherId, connection] : connections_) open += connection.host == host ? 1 : 0;
    if (open <= limits_.maxConnectionsPerHost / 2) hostsAtLimit_.erase(host);
  }
  changed_.notify_all();
}

bool ConnectionServer::makeRoomForHost(uint32_t host) {
  int open = 0;
  int closing = 0;
  for (const auto& [id, connection] : connections_) {
    if (connection.host == host) ++(connection.evicted ? closing : open);
  }
  if (open < limits_.maxConnectionsPerHost) return true;
  // Connections closed for this host's arrivals that have not ended yet count as well, so that
  // arrivals faster than the closing cannot pile up threads.
  if (open + closing >= 2 * limits_.maxConnectionsPerHost) return false;
  if (hostsAtLimit_.insert(host).second) {
    LOG_WARN("connection limit of %d per host reached by %s; closing its idle connections to make room",
             limits_.maxConnectionsPerHost, addressText(host).c_str());
  }
  return evictOne(host);
}

bool ConnectionServer::makeRoom(MutexLock& lock) {
  if (!full()) return true;
  if (!limitReported_) {
    LOG_WARN("connection limit of %d reached; closing idle connections to make room", maxConnections_);
    limitReported_ = true;
  }
  const auto deadline = Clock::now() + kRoomWait;
  while (full()) {
    // Evictions under way already make room for as many arrivals.
    if (static_cast<int>(connections_.size()) - evictionsPending_ >= maxConnections_) evictOne();
    // A send becomes a candidate by waiting long enough, which nothing announces: look again soon.
    auto now = Clock::now();
    if (now >= deadline) return false;
    lock.waitUntil(changed_, std::min(deadline, now + kRoomRecheck));
  }
  return true;
}

bool ConnectionServer::evictOne(std::optional<uint32_t> onlyHost) {
  std::unordered_map<uint32_t, int> perHost;
  if (!onlyHost) {
    for (const auto& [id, connection] : connections_) {
      if (!connection.evicted) ++perHost[connection.host];
    }
  }
  const Clock::time_point now = Clock::now();
  Connection* victim = nullptr;
  int victimHostCount = 0;
  Clock::time_point victimSince;
  for (auto& [id, connection] : connections_) {
    if (connection.evicted || connection.fd < 0) continue;
    if (onlyHost && connection.host != *onlyHost) continue;
    // How long the connection has waited on its peer: for a request, or for room to send.
    Clock::time_point since;
    if (connection.reading) {
      // A host's arrivals displace only its idle connections that owe it nothing: a connection
      // whose earlier answers the peer has not taken yet waits on its peer as much as a stalled
      // send, and closing it would only let the host have more answers made that it never reads.
      if (onlyHost && connection.socket->unacknowledgedBytes() > 0) continue;
      since = connection.readingSince;
    } else if (onlyHost) {
      continue;
    } else {
      std::optional<Clock::time_point> stalled = connection.socket->sendStalledSince();
      if (!stalled || now - *stalled < limits_.stalledSendGrace) continue;
      since = *stalled;
    }
    int hostCount = onlyHost ? 0 : perHost[connection.host];
    if (!victim || hostCount > victimHostCount || (hostCount == victimHostCount && since < victimSince)) {
      victim = &connection;
      victimHostCount = hostCount;
      victimSince = since;
    }
  }
  if (!victim) return false;
  if (victim->reading) {
    LOG_DEBUG("closing idle connection from %s to make room", addressText(victim->host).c_str());
    // Ending the receiving side wakes the thread's wait with an end of stream; it then closes the
    // connection the usual way, sending its end of stream to the client.
    ::shutdown(victim->fd, SHUT_RD);
  } else {
    LOG_DEBUG("closing connection from %s, which takes none of its answer, to make room",
              addressText(victim->host).c_str());
    // Its send fails at once; nothing more can reach a peer that reads nothing.
    victim->socket->cut();
  }
  victim->evicted = true;
  ++evictionsPending_;
  return true;
}

}  // namespace loomkit
