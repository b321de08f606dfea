/*
 * Serves the agent's catalog over HTTP. The main thread hands over catalogs and binds the
 * listening socket. One accepting thread loops in run() and passes each accepted socket to the
 * ConnectionServer, whose connection threads call back into processRequest. Each request is
 * checked for the app version and then, except for the icon, for the password digest, before a
 * sender writes one complete answer. The delegate, listening socket, served catalog and stop flags
 * sit behind mutex_, and changed_ wakes run(), pause() and the destructor when the socket is
 * bound, stopping begins or run() ends.
 */
#include "agent/QVServerThread.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>

#include "agent/ScanThread.h"
#include "catalog/ApplicationSupport.h"
#include "loomkit/crypto/ConstantTime.h"
#include "loomkit/crypto/MD5Hash.h"
#include "loomkit/io/BufferedOutputStream.h"
#include "loomkit/io/DataOutputStream.h"
#include "loomkit/io/Gzip.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Computer.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/MutexLock.h"
#include "platform/Alert.h"
#include "protocol/FotelloApp.h"
#include "protocol/IQVData.h"
#include "protocol/IQVKeyChain.h"
#include "protocol/PasswordStore.h"

namespace fotello {

using loomkit::Bytes;
using loomkit::Error;
using loomkit::ServerHTTPConnection;
using loomkit::ServerHTTPRequest;

namespace {

constexpr std::string_view kPhotosPrefix = "/photos/";

// Views the characters as bytes without copying, so the span is only valid while text's storage
// lives; in sendError that storage outlives the whole write.
std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A file this connection opened and checked, read from its start up to the length announced; for
// answers that go through the pacing copy.
class OpenFileInputStream final : public loomkit::InputStream {
 public:
  OpenFileInputStream(int fd, std::string path, uint64_t length) : fd_(fd), path_(std::move(path)), left_(length) {}

  // Reads at most the bytes still announced, using pread at its own offset so the descriptor's
  // file position is neither used nor moved, and retries on EINTR. Example: length 10 and capacity
  // 4 give reads of 4, 4, 2, then 0. A file that shrank makes pread return 0 early, which is
  // returned here like the end.
  int64_t read(void* buffer, uint64_t capacity, Error* error) override {
    uint64_t wanted = std::min(capacity, left_);
    if (wanted == 0) return 0;
    ssize_t n;
    do {
      n = ::pread(fd_, buffer, wanted, static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      int errnum = errno;
      loomkit::setUnixError(error, errnum,
                            loomkit::strprintf("read(%s): %s", path_.c_str(), loomkit::systemErrorText(errnum).c_str()));
      return -1;
    }
    offset_ += static_cast<uint64_t>(n);
    left_ -= static_cast<uint64_t>(n);
    return n;
  }
  std::string description() const override {
    return loomkit::strprintf("<OpenFileInputStream: fd=%d path=%s>", fd_, path_.c_str());
  }

 private:
  // Not owned: the ScopedFD in sendFile closes it once the write has returned.
  int fd_;
  std::string path_;
  uint64_t offset_ = 0;
  uint64_t left_;
};

// Closes a descriptor at the end of the scope.
struct ScopedFD {
  int fd;
  // A negative value means nothing was opened, as when the path was not absolute or open failed.
  ~ScopedFD() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// One catalog being served, with its answer body made on first demand: the catalog never changes,
// so every "/albumdata" request gets the same compressed bytes.
struct QVServerThread::ServedCatalog {
  explicit ServedCatalog(std::shared_ptr<const AlbumData> catalog) : albumData(std::move(catalog)) {}

  // The gzip form of the catalog's bytes, made once; nothing (not remembered) on failure.
  std::shared_ptr<const Bytes> gzippedData(Error* error) {
    // Concurrent first requests wait here for one compression instead of each doing it; later
    // callers get the cached pointer at once.
    loomkit::MutexLock lock(mutex);
    if (gzipped) return gzipped;
    auto sink = std::make_unique<loomkit::DataOutputStream>();
    // The handle on the sink's bytes is taken before the sink is moved into the buffered stream,
    // so the bytes stay readable after that stream is gone.
    std::shared_ptr<Bytes> plain = sink->mutableData();
    {
      // The buffered stream ends with this block, before its bytes are compressed.
      loomkit::BufferedOutputStream out(std::move(sink));
      // The write or flush has already set error; gzipped stays empty, so the next request tries
      // again.
      if (!albumData->writeToStream(out, error) || !out.flush(error)) return nullptr;
    }
    std::optional<Bytes> compressed = loomkit::Gzip::gzipDeflate(*plain);
    if (!compressed) {
      loomkit::setError(error, "GzipErrorDomain", -1, "gzip compression failed");
      return nullptr;
    }
    LOG_DEBUG("compressed album data: %zu bytes to %zu", plain->size(), compressed->size());
    gzipped = std::make_shared<const Bytes>(std::move(*compressed));
    return gzipped;
  }

  // The catalog this entry serves; sendPhoto also looks photos up in it.
  const std::shared_ptr<const AlbumData> albumData;
  loomkit::Mutex mutex;  // held while gzipped is made
  std::shared_ptr<const Bytes> gzipped GUARDED_BY(mutex);
};

QVServerThread::QVServerThread(int port, uint32_t bindAddress, loomkit::ConnectionServer::Limits limits)
    : bindAddress_(bindAddress),
      port_(port),
      connectionServer_(std::make_unique<loomkit::ConnectionServer>(static_cast<loomkit::ConnectionHandler&>(*this), limits)) {}

// The order matters. stop() ends run()'s waits, the join ends start()'s thread, and the running_
// wait covers a run() called on some other thread. Only then are the connections closed and the
// listening socket released, because both run() and the connection threads use this object.
QVServerThread::~QVServerThread() {
  stop();
  if (thread_.joinable()) thread_.join();
  {
    loomkit::MutexLock lock(mutex_);
    while (running_) lock.wait(changed_);
  }
  // Closes the open connections and waits for their threads, which still use this object.
  connectionServer_.reset();
  loomkit::MutexLock lock(mutex_);
  // Released under the lock because listenSocket_ is guarded; run() has ended by this point.
  listenSocket_.reset();
}

void QVServerThread::setDelegate(QVServerThreadDelegate* delegate) {
  loomkit::MutexLock lock(mutex_);
  delegate_ = delegate;
}

void QVServerThread::setPasswordRequired(bool required) {
  LOG_DEBUG("set passwordRequired=%s", required ? "YES" : "NO");
  // Relaxed ordering: the flag is read once per request and guards no other data.
  passwordRequired_.store(required, std::memory_order_relaxed);
}

int QVServerThread::port() const {
  loomkit::MutexLock lock(mutex_);
  return port_;
}

void QVServerThread::setLocalAlbumData(std::shared_ptr<const AlbumData> albumData) {
  // A null catalog makes "/albumdata" answer 404 and every photo key unknown. The entry is built
  // outside the lock, and requests already holding the previous entry finish with it.
  auto served = albumData ? std::make_shared<ServedCatalog>(std::move(albumData)) : nullptr;
  {
    loomkit::MutexLock lock(mutex_);
    servedCatalog_ = std::move(served);
  }
  loomkit::MainLoop* loop = loomkit::MainLoop::main();
  if (loop) {
    loop->performAndWait([this] { bindAndListen(); });
  } else {
    bindAndListen();
  }
}

void QVServerThread::bindAndListen() {
  loomkit::requireMainThread();
  int port;
  {
    loomkit::MutexLock lock(mutex_);
    // Already bound: later catalog hand-overs only replace the served catalog.
    if (listenSocket_) return;
    port = port_;
  }
  auto socket = std::make_shared<loomkit::ServerListenSocket>(bindAddress_);
  Error error;
  // Port 0 asks for any free port; otherwise the preferred port is tried first. port is an
  // out-parameter that receives the port actually bound.
  bool bound = port == 0 ? socket->bindAndListenAtAnyPort(port, &error) : socket->bindAndListenAtPortOrAnyPort(port, &error);
  if (!bound) {
    LOG_ERROR("error binding to a socket: %s", error.description().c_str());
    Alert::runModal("Failed to initialize", error.description(), {"Quit"});
    // A binding failure is fatal: the main loop quits with status 1, or the process exits directly
    // when there is no main loop.
    if (loomkit::MainLoop::main()) {
      loomkit::MainLoop::main()->quit(1);
    } else {
      std::exit(1);
    }
    return;
  }
  // "/iconimage" serves this file; without the desktop application nobody else writes it.
  loomkit::Computer::storeImageData(ApplicationSupport::path());
  {
    loomkit::MutexLock lock(mutex_);
    // run() only sees the socket after the icon data has been stored, so no connection is accepted
    // before "/iconimage" has a file to serve.
    listenSocket_ = std::move(socket);
    port_ = port;
  }
  // Wakes run() from its one-second wait for the socket.
  changed_.notify_all();
  LOG_INFO("bound at port %d", port);
  QVServerThreadDelegate* delegate;
  {
    loomkit::MutexLock lock(mutex_);
    delegate = delegate_;
  }
  // The delegate is called without mutex_ held, so it may call back into this object.
  if (delegate) delegate->serverThreadDidBindAndListen(static_cast<uint16_t>(port));
}

void QVServerThread::start() {
  // While a thread exists, a second call is ignored.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void QVServerThread::run() {
  {
    loomkit::MutexLock lock(mutex_);
    // A second concurrent run(), or a run() after stop(), returns without touching running_.
    if (stopping_ || running_) return;
    running_ = true;
  }
  for (;;) {
    // Copied so that accepting happens without mutex_ held.
    std::shared_ptr<loomkit::ServerListenSocket> socket;
    {
      loomkit::MutexLock lock(mutex_);
      if (stopping_) break;
      socket = listenSocket_;
      if (!socket) {
        lock.waitFor(changed_, std::chrono::seconds(1));
        continue;
      }
    }
    Error error;
    // Blocks for up to kAcceptTimeoutSeconds; the shutdown in stop() ends the wait earlier with an
    // error.
    std::unique_ptr<loomkit::ServerSocket> accepted = socket->acceptWithTimeout(kAcceptTimeoutSeconds, &error);
    if (accepted) {
      connectionServer_->serve(std::move(accepted));
      continue;
    }
    // A time-out only gives the loop a chance to check stopping_ again.
    if (error.is(loomkit::ServerListenSocket::errorDomain(), loomkit::ServerListenSocket::kTimeoutErrorCode)) continue;
    {
      loomkit::MutexLock lock(mutex_);
      // An error after stop() comes from the shutdown and is not logged.
      if (stopping_) break;
    }
    LOG_ERROR("accept: %s", error.description().c_str());
    // Other accept errors are retried after a pause of up to one second, which stop() cuts short.
    pause(std::chrono::seconds(1));
  }
  {
    loomkit::MutexLock lock(mutex_);
    // The destructor waits for this flag to clear.
    running_ = false;
    changed_.notify_all();
  }
}

void QVServerThread::stop() {
  std::shared_ptr<loomkit::ServerListenSocket> socket;
  {
    loomkit::MutexLock lock(mutex_);
    // stopping_ is never cleared, so stop() is final.
    stopping_ = true;
    socket = listenSocket_;
    changed_.notify_all();
  }
  // Delegate reports that were posted but have not yet run are dropped.
  mainThreadCalls_.cancelAll();
  // Ends the accepting thread's wait at once; the socket stays open until this object goes.
  if (socket && socket->isOpen()) ::shutdown(socket->fd(), SHUT_RD);
}

// Waits on changed_ until the deadline. Each wake-up, whether from a bind or a stop, rechecks both
// conditions, so only stopping or the deadline ends the wait.
bool QVServerThread::pause(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  loomkit::MutexLock lock(mutex_);
  while (!stopping_ && std::chrono::steady_clock::now() < deadline) lock.waitUntil(changed_, deadline);
  return !stopping_;
}

void QVServerThread::reportOnMainThread(std::function<void(QVServerThreadDelegate&)> fn) {
  QVServerThreadDelegate* delegate;
  {
    loomkit::MutexLock lock(mutex_);
    // Nothing is posted once stopping or while there is no delegate. The pointer is captured now,
    // so a report posted before a delegate change still goes to the old delegate.
    if (stopping_ || !delegate_) return;
    delegate = delegate_;
  }
  // Without waiting: the main thread may be busy for minutes (an import), and a connection must
  // be served meanwhile. stop(), on the main thread, drops the reports not yet delivered.
  mainThreadCalls_.post([fn = std::move(fn), delegate] { fn(*delegate); });
}

void QVServerThread::connectionWillStart() {
  reportOnMainThread([this](QVServerThreadDelegate& delegate) { delegate.serverThreadWillProcessConnection(*this); });
}

void QVServerThread::connectionDidEnd() {
  reportOnMainThread([this](QVServerThreadDelegate& delegate) { delegate.serverThreadDidProcessConnection(*this); });
}

// Checks run in order. The version header must match exactly, else 403; "/iconimage" is then
// served without a password; every other path passes checkPassword before dispatch. A missing
// computer-name header is logged as "(null)".
bool QVServerThread::processRequest(ServerHTTPConnection& connection, const ServerHTTPRequest& request, Error* error) {
  const std::string& path = request.pathInfo();
  std::optional<std::string> version = request.headerForKey(IQVData::kVersionHeader);
  std::string computerName = request.headerForKey(IQVData::kComputerNameHeader).value_or("(null)");
  LOG_DEBUG("processing request %s from %s", request.description().c_str(), computerName.c_str());

  bool ok;
  if (!version || *version != FotelloApp::httpVersionString()) {
    LOG_INFO("%s: wrong app version %s (expected %s)", computerName.c_str(), version ? version->c_str() : "(null)",
             FotelloApp::httpVersionString());
    ok = sendError(connection, 403, "Access denied: invalid Fotello version", error);
  } else if (path == "/iconimage") {
    ok = sendIcon(connection, error);
  } else if (checkPassword(connection, request, computerName, ok, error)) {
    ok = dispatch(connection, path, error);
  }
  LOG_DEBUG("processRequest returning %s", ok ? "YES" : "NO");
  return ok;
}

bool QVServerThread::checkPassword(ServerHTTPConnection& connection, const ServerHTTPRequest& request,
                                   const std::string& computerName, bool& ok, Error* error) {
  if (!passwordRequired()) return true;
  LOG_DEBUG("checking password");
  Error readError;
  std::optional<std::string> password = IQVKeyChain::localPassword(&readError);
  if (password) {
    std::optional<std::string> digest = request.headerForKey(IQVData::kPasswordMD5Header);
    // The header must equal the MD5 hash string of the stored password, compared in a time that
    // does not depend on where the strings differ.
    if (digest && loomkit::ConstantTime::equals(*digest, loomkit::MD5Hash::hashString(*password))) return true;
    LOG_INFO("%s denied access", computerName.c_str());
    ok = sendError(connection, 403, "Access denied", error);
    return false;
  }
  // No password was ever set: nothing to prove.
  if (readError.is(PasswordStore::errorDomain(), PasswordStore::kNotFoundCode)) return true;
  LOG_ERROR("error reading local password: %s", readError.description().c_str());
  QVServerThreadDelegate* delegate;
  {
    loomkit::MutexLock lock(mutex_);
    delegate = delegate_;
  }
  // Called on this connection's thread, not through reportOnMainThread, before the 500 answer is
  // written.
  if (delegate) delegate->serverThreadLocalPasswordError(readError);
  ok = sendError(connection, 500, "Password configuration error: " + readError.description(), error);
  return false;
}

// Example: "/photos/ab12/thumbnail" gives key "ab12" and kind "thumbnail". "/photos//thumbnail",
// "/photos/ab12/" and "/photos/ab12/x/y" fail the shape test and fall through to "Path not found".
bool QVServerThread::dispatch(ServerHTTPConnection& connection, const std::string& path, Error* error) {
  if (path == "/status") return sendStatus(connection, error);
  if (path == "/albumdata") return sendAlbumData(connection, error);
  if (path.starts_with(kPhotosPrefix)) {
    // "/photos/KEY/KIND", each part non-empty and without "/".
    std::string_view rest = std::string_view(path).substr(kPhotosPrefix.size());
    size_t slash = rest.find('/');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size() &&
        rest.find('/', slash + 1) == std::string_view::npos) {
      std::string_view key = rest.substr(0, slash);
      std::string_view kind = rest.substr(slash + 1);
      if (kind == "thumbnail") return sendPhoto(connection, key, true, error);
      if (kind == "fullsize") return sendPhoto(connection, key, false, error);
      return sendError(connection, 404, "Unrecognized photo type", error);
    }
  }
  return sendError(connection, 404, "Path not found", error);
}

bool QVServerThread::sendStatus(ServerHTTPConnection& connection, Error* error) {
  // Requires setScanThread to have been called; a missing scan thread ends the process.
  if (!scanThread_) {
    LOG_ERROR("scanThread must not be nil");
    std::abort();
  }
  LOG_DEBUG("getting status from scanThread");
  std::unique_ptr<IQVAgentStatus> status = scanThread_->status();
  // The body is the status's TXT record bytes, sent with an exact Content-Length so the connection
  // can be kept alive.
  Bytes data = status->txtRecordData();
  LOG_DEBUG("sending status %s (%lu bytes)", status->description().c_str(), static_cast<unsigned long>(data.size()));
  auto response = connection.responseWithCode(200);
  response->setHeader("application/octet-stream", "Content-Type");
  response->setHeader(std::to_string(data.size()), "Content-Length");
  response->setKeepAliveHeader();
  return response->writeFullyWithBytes(data, error);
}

bool QVServerThread::sendIcon(ServerHTTPConnection& connection, Error* error) {
  Error readError;
  std::optional<Bytes> data = loomkit::Computer::imageData(ApplicationSupport::path(), &readError);
  if (!data) {
    LOG_ERROR("error reading computer image icon: %s", readError.description().c_str());
    // An unreadable icon is answered with an empty 200 body, not an error.
    data.emplace();
  }
  auto response = connection.responseWithCode(200);
  response->setHeader("application/octet-stream", "Content-Type");
  response->setHeader(std::to_string(data->size()), "Content-Length");
  response->setKeepAliveHeader();
  return response->writeFullyWithBytes(*data, error);
}

bool QVServerThread::sendAlbumData(ServerHTTPConnection& connection, Error* error) {
  std::shared_ptr<ServedCatalog> served;
  {
    loomkit::MutexLock lock(mutex_);
    // Copied under the lock, so this request keeps its catalog even if setLocalAlbumData replaces
    // it meanwhile.
    served = servedCatalog_;
  }
  if (!served) return sendError(connection, 404, "Album data not available", error);
  LOG_DEBUG("sending photo list");
  Error writeError;
  // The first request for a catalog compresses it; later requests reuse the same bytes.
  std::shared_ptr<const Bytes> body = served->gzippedData(&writeError);
  if (!body) {
    LOG_ERROR("error writing album data to stream: %s", writeError.description().c_str());
    return sendError(connection, 500, "Error serializing album data: " + writeError.description(), error);
  }
  auto response = connection.responseWithCode(200);
  response->setHeader("application/octet-stream", "Content-Type");
  response->setHeader("gzip", "Content-Encoding");
  // Content-Length counts the compressed bytes.
  response->setHeader(std::to_string(body->size()), "Content-Length");
  response->setKeepAliveHeader();
  if (!response->writeFullyWithBytes(*body, error)) return false;
  LOG_DEBUG("sent photo list");
  return true;
}

bool QVServerThread::sendPhoto(ServerHTTPConnection& connection, std::string_view key, bool thumbnail, Error* error) {
  std::shared_ptr<ServedCatalog> served;
  {
    loomkit::MutexLock lock(mutex_);
    served = servedCatalog_;
  }
  // The key only selects a photo of the catalog; the file sent is the one the catalog names.
  const Photo* photo = served ? served->albumData->photoForSHA1(key) : nullptr;
  // A NUL-terminated copy for the printf-style messages.
  std::string keyText(key);
  if (!photo) return sendError(connection, 404, loomkit::strprintf("Photo %s not found", keyText.c_str()), error);
  // A known photo may lack either file; that is a 404 with its own message, distinct from an
  // unknown key.
  std::optional<std::string_view> path = thumbnail ? photo->thumbPath() : photo->originalPath();
  if (!path) {
    return sendError(connection, 404,
                     loomkit::strprintf("%s not found for sha1 %s photo %s", thumbnail ? "Thumbnail" : "Original",
                                        keyText.c_str(), photo->description().c_str()),
                     error);
  }
  std::string pathText(*path);
  LOG_DEBUG("sending %s for %s: %s", thumbnail ? "thumbnail" : "original", keyText.c_str(), pathText.c_str());
  return sendFile(connection, pathText, error);
}

bool QVServerThread::sendFile(ServerHTTPConnection& connection, const std::string& path, Error* error) {
  // Only an existing regular file at an absolute path, not through a final symbolic link; opened
  // without waiting, so a FIFO or device named in the index cannot hold the connection.
  int fd = -1;
  // A relative path is never opened and is reported as not found.
  int openError = ENOENT;
  if (path.starts_with('/')) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    openError = errno;
  }
  // Closes the descriptor on every return below, after the write has returned.
  ScopedFD file{fd};
  if (fd < 0) {
    // ENOENT and ENOTDIR count as not found. Other errors, including the one O_NOFOLLOW gives for
    // a final symbolic link, carry the system message. All of them answer 404.
    if (openError == ENOENT || openError == ENOTDIR) {
      return sendError(connection, 404, loomkit::strprintf("Image file %s not found", path.c_str()), error);
    }
    return sendError(connection, 404,
                     loomkit::strprintf("Error getting attributes of image file: %s: %s", path.c_str(),
                                        loomkit::systemErrorText(openError).c_str()),
                     error);
  }
  struct stat attributes {};
  // fstat on the opened descriptor, so the checks apply to the very file that will be sent.
  if (::fstat(fd, &attributes) != 0) {
    int errnum = errno;
    return sendError(connection, 404,
                     loomkit::strprintf("Error getting attributes of image file: %s: %s", path.c_str(),
                                        loomkit::systemErrorText(errnum).c_str()),
                     error);
  }
  // Directories, FIFOs and devices are refused here, before any response header is written.
  if (!S_ISREG(attributes.st_mode)) {
    return sendError(connection, 404,
                     loomkit::strprintf("Error getting attributes of image file: %s is not a regular file",
                                        path.c_str()),
                     error);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The length comes from this fstat, so the body announced and read is this many bytes even if
  // the file changes afterwards.
  const uint64_t length = static_cast<uint64_t>(attributes.st_size);

  auto response = connection.responseWithCode(200);
  response->setHeader(contentTypeForPath(path), "Content-Type");
  response->setHeader(std::to_string(length), "Content-Length");
  response->setKeepAliveHeader();
  // Unthrottled answers pass the descriptor to writeFullyWithFile from offset 0. Throttled ones
  // read it in pieces through OpenFileInputStream.
  if (loomkit::Streams::throttleType() == loomkit::Streams::kThrottleNone) {
    return response->writeFullyWithFile(fd, 0, length, error);
  }
  // Throttled transfers go through the pacing copy.
  OpenFileInputStream body(fd, path, length);
  return response->writeFullyWithBody(&body, error);
}

// Unlike the successful answers, error answers set no keep-alive header.
bool QVServerThread::sendError(ServerHTTPConnection& connection, int code, const std::string& message, Error* error) {
  auto response = connection.responseWithCode(code);
  response->setHeader("text/plain", "Content-Type");
  response->setHeader(std::to_string(message.size()), "Content-Length");
  return response->writeFullyWithBytes(bytesOf(message), error);
}

// Only ASCII letters are lower-cased, so the match ignores case: "IMG.JPG" gives "image/jpeg".
// Endings are tried in table order and the first match wins. An unknown ending, or none, gives
// "application/octet-stream".
std::string QVServerThread::contentTypeForPath(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},         {".avi", "video/x-msvideo"},
      {".m4u", "video/vnd.mpegurl"},  {".m4v", "video/x-m4v"},         {".mov", "video/quicktime"},
      {".movie", "video/x-sgi-movie"}, {".mp4", "video/mp4"},          {".mpe", "video/mpeg"},
      {".mpeg", "video/mpeg"},        {".mpg", "video/mpeg"},
  };
  for (const auto& [ending, type] : kTypes) {
    if (lower.ends_with(ending)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace fotello
