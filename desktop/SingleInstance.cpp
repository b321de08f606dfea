#include "desktop/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/FlockFile.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

namespace {

using loomkit::Error;
using loomkit::strprintf;
using Clock = std::chrono::steady_clock;

// The longest socket path the system takes (sun_path less its final NUL), with room to spare.
constexpr size_t kMaxSocketPath = 100;

// The path with symbolic links, "." and ".." resolved as far as it exists, the rest normalised.
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  std::string resolved = std::filesystem::weakly_canonical(std::filesystem::path(path), ec).string();
  if (ec || resolved.empty()) resolved = path;
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

// $XDG_RUNTIME_DIR when it is an absolute path of a folder.
std::optional<std::string> runtimeDirectory() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/' || !loomkit::FileSystem::isDirectory(dir)) return std::nullopt;
  return std::string(dir);
}

int remainingMs(Clock::time_point deadline) {
  return static_cast<int>(
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// One accepted connection's state: what it sent so far, and whether it was answered.
struct Connection {
  QByteArray received;
  bool finished = false;
};

}  // namespace

SingleInstance::SingleInstance(std::string dataDirectory)
    : dataDirectory_(std::move(dataDirectory)), serverName_(serverNameForDataDirectory(dataDirectory_)) {}

SingleInstance::~SingleInstance() {
  // The socket goes first: once the lock is free, a new instance may put its own in its place.
  server_.reset();
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::string SingleInstance::serverNameForDataDirectory(const std::string& dataDirectory) {
  const std::string resolved = resolvedPath(dataDirectory);
  const std::string name = "fotello-" + loomkit::SHA1Hash::hashData(resolved.data(), resolved.size()).substr(0, 16);
  if (std::optional<std::string> runtime = runtimeDirectory()) {
    std::string path = *runtime + "/" + name;
    if (path.size() <= kMaxSocketPath) return path;
  }
  return QDir::tempPath().toStdString() + "/" + name;
}

bool SingleInstance::askRunningInstanceToReopen(std::chrono::milliseconds timeout) const {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(serverName_));
  if (!socket.waitForConnected(static_cast<int>(timeout.count()))) {
    LOG_DEBUG("no Fotello listens at %s: %s", serverName_.c_str(), socket.errorString().toStdString().c_str());
    return false;
  }
  socket.write(kReopenMessage);
  if (!socket.waitForBytesWritten(static_cast<int>(timeout.count()))) {
    LOG_WARN("could not ask the Fotello at %s to reopen: %s", serverName_.c_str(),
             socket.errorString().toStdString().c_str());
    return false;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  const qint64 answerSize = static_cast<qint64>(std::char_traits<char>::length(kAnswer));
  QByteArray answer;
  for (;;) {
    answer += socket.read(answerSize - answer.size());
    if (answer.size() >= answerSize || remainingMs(deadline) == 0) break;
    if (!socket.waitForReadyRead(remainingMs(deadline))) {
      answer += socket.read(answerSize - answer.size());
      break;
    }
  }
  if (answer != kAnswer) {
    LOG_WARN("the Fotello at %s did not answer the reopen request", serverName_.c_str());
    return false;
  }
  return true;
}

bool SingleInstance::listen(std::function<void()> onReopen, Error* error) {
  if (server_) {
    onReopen_ = std::move(onReopen);
    return true;
  }
  if (lockFd_ < 0) {
    Error locked;
    const std::optional<int> fd = loomkit::FlockFile::acquireDescriptor(lockFilePath(), &locked);
    if (!fd) {
      if (locked.is(loomkit::kFlockFileErrorDomain, 2)) {
        return loomkit::setError(error, kSingleInstanceErrorDomain, kAlreadyRunning,
                                 strprintf("Fotello is already running for %s", dataDirectory_.c_str()));
      }
      return loomkit::setError(error, kSingleInstanceErrorDomain, kLockFailed, locked.description());
    }
    lockFd_ = *fd;
  }

  // Holding the lock, no other instance runs: a socket at the name is one that ended left behind.
  const QString name = QString::fromStdString(serverName_);
  QLocalServer::removeServer(name);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name)) {
    return loomkit::setError(
        error, kSingleInstanceErrorDomain, kListenFailed,
        strprintf("cannot listen on %s: %s", serverName_.c_str(), server->errorString().toStdString().c_str()));
  }
  server_ = std::move(server);
  onReopen_ = std::move(onReopen);
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { acceptConnections(); });
  LOG_DEBUG("listening for reopen requests at %s", serverName_.c_str());
  return true;
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    auto connection = std::make_shared<Connection>();
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that sends nothing, or never a whole line, does not keep its connection.
    QTimer::singleShot(kMessageTimeout, socket, [socket, connection] {
      if (connection->finished) return;
      connection->finished = true;
      socket->abort();
      socket->deleteLater();
    });
    auto read = [this, socket, connection] {
      if (connection->finished) return;
      connection->received += socket->read(static_cast<qint64>(kMaxMessageBytes) - connection->received.size());
      const qsizetype newline = connection->received.indexOf('\n');
      if (newline < 0 && connection->received.size() < static_cast<qsizetype>(kMaxMessageBytes)) return;
      connection->finished = true;
      if (connection->received != kReopenMessage) {
        LOG_WARN("ignoring a message of %lld bytes at %s", static_cast<long long>(connection->received.size()),
                 serverName_.c_str());
        socket->abort();
        socket->deleteLater();
        return;
      }
      LOG_DEBUG("reopen requested at %s", serverName_.c_str());
      socket->write(kAnswer);
      socket->disconnectFromServer();  // once the answer is written
      if (onReopen_) onReopen_();
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
    // What arrived before the connection was taken does not signal again.
    if (socket->bytesAvailable() > 0) read();
  }
}

}  // namespace fotello
