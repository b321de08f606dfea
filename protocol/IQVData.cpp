/*
 * Performs the peer GET requests. It builds one URL per usable peer address and sends the protocol
 * headers: computer name, version and, when one is stored, the password digest read through
 * IQVKeyChain. It then walks the URLs in order until one answers. dataFromRemoteComputer collects
 * a bounded body in memory, while streamFromRemoteComputer hands a 200 body to a consumer, with
 * WatchedBody telling a failed read apart from a refusal by the consumer;
 * albumDataFromRemoteComputer is such a consumer around AlbumData::newFromStream. A transport
 * failure moves on to the next URL, any HTTP answer ends the walk, and running out of URLs gives
 * the "failed to get" error that isNoAnswerError recognises.
 */
#include "protocol/IQVData.h"

#include "catalog/AlbumData.h"
#include "loomkit/crypto/MD5Hash.h"
#include "loomkit/http/HTTPConnectionFactory.h"
#include "loomkit/http/URLConnection.h"
#include "loomkit/io/Utf8.h"
#include "loomkit/shared/Computer.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/FotelloApp.h"
#include "protocol/IQVKeyChain.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

// Passes a body's bytes on and remembers whether reading them failed: such a failure is the
// transport's, whatever the reader makes of it. Used by the requesting thread only, like the body.
class WatchedBody final : public loomkit::InputStream {
 public:
  explicit WatchedBody(loomkit::InputStream& body) : body_(body) {}
  int64_t read(void* buffer, uint64_t capacity, Error* error) override {
    // The inner error lands in failure_ first, so it survives whatever the consumer does with the
    // error it is handed. Only a negative count marks a failure; 0, the end of the body, is passed
    // through unchanged.
    int64_t n = body_.read(buffer, capacity, &failure_);
    if (n < 0) {
      failed_ = true;
      loomkit::passError(error, failure_);
    }
    return n;
  }
  std::string description() const override { return body_.description(); }
  bool failed() const { return failed_; }
  const Error& failure() const { return failure_; }

 private:
  loomkit::InputStream& body_;
  Error failure_;
  bool failed_ = false;
};

// Up to limit + 1 bytes of body: enough to see that it is longer than limit.
std::optional<loomkit::Bytes> readAtMost(loomkit::InputStream& body, uint64_t limit, Error* error) {
  loomkit::Bytes data;
  uint8_t scrap[8192];
  // Reading stops as soon as more than limit bytes are held, and a read error drops everything
  // read so far.
  while (data.size() <= limit) {
    int64_t n = body.read(scrap, sizeof scrap, error);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.insert(data.end(), scrap, scrap + n);
  }
  return data;
}

// The description of the failure of a request that no address answered.
std::string noAnswerDescription(const std::string& uri) { return strprintf("failed to get %s", uri.c_str()); }

}  // namespace

// Recognised by domain, code and exact text together: "failed to get /status" matches only for uri
// "/status". An HTTP 500 answer in the same domain and code -1 carries a different description and
// does not match.
bool IQVData::isNoAnswerError(const Error& error, const std::string& uri) {
  return error.is(errorDomain(), -1) && error.description() == noAnswerDescription(uri);
}

// Headers go out in the order name, version, digest. With std::nullopt the digest header is left
// out entirely.
IQVData::Headers IQVData::requestHeadersWithPassword(const std::optional<std::string>& password) {
  Headers headers{{kComputerNameHeader, loomkit::Computer::name()}, {kVersionHeader, FotelloApp::httpVersionString()}};
  if (password) headers.emplace_back(kPasswordMD5Header, loomkit::MD5Hash::hashString(*password));
  return headers;
}

// A peer with an empty uuid gets no keychain lookup and so no password header. Not-found is the
// ordinary case of a peer without a password and is not logged; any other store failure is logged,
// and the request still goes out without the digest.
IQVData::Headers IQVData::requestHeadersForRemoteComputer(const RemoteComputer& peer) {
  std::optional<std::string> password;
  const std::string uuid = peer.uuid();
  if (!uuid.empty()) {
    Error error;
    password = IQVKeyChain::passwordForUUID(uuid, &error);
    if (!password && !error.is(PasswordStore::errorDomain(), PasswordStore::kNotFoundCode)) {
      LOG_DEBUG("error reading password for %s: %s", uuid.c_str(), error.description().c_str());
    }
  }
  return requestHeadersWithPassword(password);
}

std::vector<std::string> IQVData::urlsForRemoteComputer(const RemoteComputer& peer, const std::string& path) {
  std::vector<std::string> urls;
  for (const loomkit::ServiceAddress& address : peer.addresses()) {
    if (address.family() != AF_INET && address.family() != AF_INET6) continue;
    if (address.port() == 0) continue;
    std::string host = address.numericHost();
    if (host.empty()) continue;
    const char* format = address.family() == AF_INET ? "http://%s:%d%s" : "http://[%s]:%d%s";
    urls.push_back(strprintf(format, host.c_str(), static_cast<int>(address.port()), path.c_str()));
  }
  return urls;
}

// Uses the peer's own headers, discards the last transport failure and takes the default bound
// kMaxDataBodyLength.
std::optional<loomkit::Bytes> IQVData::dataFromRemoteComputer(const RemoteComputer& peer, const std::string& uri,
                                                              Error* error) {
  return dataFromRemoteComputer(peer, uri, requestHeadersForRemoteComputer(peer), nullptr, error);
}

// The caller's bound goes through as the last argument; everything else is as in the overload
// above.
std::optional<loomkit::Bytes> IQVData::dataFromRemoteComputer(const RemoteComputer& peer, const std::string& uri,
                                                              uint64_t maxBodyLength, Error* error) {
  return dataFromRemoteComputer(peer, uri, requestHeadersForRemoteComputer(peer), nullptr, error, maxBodyLength);
}

std::optional<loomkit::Bytes> IQVData::dataFromRemoteComputer(const RemoteComputer& peer, const std::string& uri,
                                                              const Headers& headers, Error* lastTransportError,
                                                              Error* error, uint64_t maxBodyLength) {
  // Each address gets a fresh connection, and the headers are set on every one.
  for (const std::string& url : urlsForRemoteComputer(peer, uri)) {
    std::shared_ptr<loomkit::URLConnection> request =
        loomkit::HTTPConnectionFactory::theFactory().newHTTPConnectionToURL(url, "GET");
    for (const auto& [name, value] : headers) request->setRequestHeader(value, name);
    // A status record or a thumbnail is small; a peer does not get to make us hold more.
    request->setMaxBodyLength(maxBodyLength);
    // Collects the error of both sending the request and reading its body, so a failure at either
    // step takes the same path below.
    Error failure;
    std::unique_ptr<loomkit::InputStream> body = request->executeRequest(&failure);
    std::optional<loomkit::Bytes> data;
    // No body, or a failed read, leaves data empty.
    if (body) data = body->slurp(&failure);
    // Checked before the empty-data case, because a too-long body also leaves data empty. Catching
    // it here keeps it from moving on to the next address.
    if (failure.is(loomkit::URLConnection::errorDomain(), loomkit::URLConnection::kBodyTooLongCode)) {
      // The peer answered, with too much: its other addresses would send the same.
      LOG_WARN("%s failed: %s", url.c_str(), failure.description().c_str());
      loomkit::passError(error, failure);
      return std::nullopt;
    }
    if (!data) {
      LOG_WARN("%s failed: %s", url.c_str(), failure.description().c_str());
      if (lastTransportError) *lastTransportError = failure;
      continue;
    }
    // Reached only with a complete body, so the status comes from an actual answer and ends the
    // walk whatever it is.
    const int code = request->responseCode();
    if (code == 200) return data;
    if (code == 403) {
      loomkit::setError(error, httpErrorDomain(), 403, "Access denied");
      return std::nullopt;
    }
    std::string description = strprintf("HTTP error %d", code);
    std::optional<std::string> contentType = request->responseHeaderForKey("Content-Type");
    // The body replaces "HTTP error %d" only when its type starts with "text" and its bytes are
    // valid UTF-8. For example, a 500 with a "text/plain" body "disk full" fails with
    // errorDomain() -1 "disk full"; the same body as "application/json" gives "HTTP error 500".
    if (contentType && contentType->rfind("text", 0) == 0 && loomkit::Utf8::isValid(data->data(), data->size())) {
      description.assign(data->begin(), data->end());
    }
    if (code == 404) loomkit::setError(error, httpErrorDomain(), 404, description);
    else loomkit::setError(error, errorDomain(), -1, description);
    return std::nullopt;
  }
  // Reached only when every URL failed in transport, or when there were no URLs at all.
  loomkit::setError(error, errorDomain(), -1, noAnswerDescription(uri));
  return std::nullopt;
}

bool IQVData::streamFromRemoteComputer(const RemoteComputer& peer, const std::string& uri, const Headers& headers,
                                       const BodyConsumer& consume, Error* lastTransportError, Error* error) {
  for (const std::string& url : urlsForRemoteComputer(peer, uri)) {
    std::shared_ptr<loomkit::URLConnection> request =
        loomkit::HTTPConnectionFactory::theFactory().newHTTPConnectionToURL(url, "GET");
    for (const auto& [name, value] : headers) request->setRequestHeader(value, name);
    Error failure;
    std::unique_ptr<loomkit::InputStream> body = request->executeRequestStreamingBody(&failure);
    // No body means the request itself failed. Code 0 then skips readAtMost, so data stays empty
    // and the failure is treated as a transport failure.
    const int code = body ? request->responseCode() : 0;
    if (code == 200) {
      WatchedBody watched(*body);
      Error consumeError;
      // consume reads through WatchedBody, so that afterwards a failed read can be told apart from
      // a refusal of the content.
      if (consume(watched, &consumeError)) return true;
      // A consumer failure with no read failure underneath is about the content and would repeat
      // on another address, so it is final.
      if (!watched.failed()) return loomkit::passError(error, consumeError);
      // The read failure replaces whatever the request set. Since code is 200 the body is not read
      // again below, so data stays empty and the next address is tried.
      failure = watched.failure();
    }
    std::optional<loomkit::Bytes> data;
    // Error bodies are read only to about kMaxErrorBodyLength, so a peer cannot make this hold an
    // unbounded answer just to describe it.
    if (body && code != 200) data = readAtMost(*body, kMaxErrorBodyLength, &failure);
    if (!data) {
      LOG_WARN("%s failed: %s", url.c_str(), failure.description().c_str());
      if (lastTransportError) *lastTransportError = failure;
      continue;
    }
    if (code == 403) return loomkit::setError(error, httpErrorDomain(), 403, "Access denied");
    std::string description = strprintf("HTTP error %d", code);
    std::optional<std::string> contentType = request->responseHeaderForKey("Content-Type");
    // The size test drops a body longer than the bound, so only a body within it becomes the
    // description.
    if (contentType && contentType->rfind("text", 0) == 0 && data->size() <= kMaxErrorBodyLength &&
        loomkit::Utf8::isValid(data->data(), data->size())) {
      description.assign(data->begin(), data->end());
    }
    if (code == 404) return loomkit::setError(error, httpErrorDomain(), 404, description);
    return loomkit::setError(error, errorDomain(), -1, description);
  }
  return loomkit::setError(error, errorDomain(), -1, noAnswerDescription(uri));
}

std::unique_ptr<AlbumData> IQVData::albumDataFromRemoteComputer(const RemoteComputer& peer, Error* error) {
  return albumDataFromRemoteComputer(peer, requestHeadersForRemoteComputer(peer), error);
}

std::unique_ptr<AlbumData> IQVData::albumDataFromRemoteComputer(const RemoteComputer& peer, const Headers& headers,
                                                                Error* error) {
  return albumDataFromRemoteComputer(peer, headers, nullptr, error);
}

std::unique_ptr<AlbumData> IQVData::albumDataFromRemoteComputer(const RemoteComputer& peer, const Headers& headers,
                                                                Error* lastTransportError, Error* error) {
  LOG_DEBUG("getting /albumdata from %s", peer.computerName().c_str());
  std::unique_ptr<AlbumData> catalog;
  // Called once per address that answers 200, each call overwriting catalog, so on success it
  // holds the catalog of the address that succeeded.
  auto load = [&](loomkit::InputStream& body, Error* loadError) {
    catalog = AlbumData::newFromStream(body, AlbumData::peerLoadLimits(), loadError);
    return catalog != nullptr;
  };
  Error failure;
  if (streamFromRemoteComputer(peer, "/albumdata", headers, load, lastTransportError, &failure)) return catalog;
  // Only the too-large refusal is logged here; other failures are left to the caller. Either way
  // the failure is passed up unchanged.
  if (failure.is(kAlbumDataErrorDomain, AlbumData::kTooLargeCode)) {
    LOG_WARN("refusing the catalog of %s: %s", peer.computerName().c_str(), failure.description().c_str());
  }
  loomkit::passError(error, failure);
  return nullptr;
}

}  // namespace fotello
