// The peer request client: fetches one resource from another computer's agent, with the protocol
// headers, trying the peer's addresses in turn and turning error answers into errors.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loomkit/io/Bytes.h"
#include "loomkit/io/InputStream.h"
#include "loomkit/shared/Error.h"
#include "protocol/RemoteComputer.h"

namespace fotello {

class AlbumData;

// Stateless; callable from any thread. Each call blocks its thread until it returns; requests run
// on the calling thread through its pool of the HTTP client.
class IQVData {
 public:
  // "NSDataIQVErrorDomain": -1 for every failure but the 403 and 404 answers.
  static std::string_view errorDomain() { return "NSDataIQVErrorDomain"; }
  // "HTTPErrorDomain", with the status as the code, for 403 and 404 answers.
  static std::string_view httpErrorDomain() { return "HTTPErrorDomain"; }
  // The three protocol headers.
  static constexpr const char* kComputerNameHeader = "X-QV-ComputerName";
  static constexpr const char* kVersionHeader = "X-QV-Version";
  static constexpr const char* kPasswordMD5Header = "X-QV-PasswordMD5";

  using Headers = std::vector<std::pair<std::string, std::string>>;

  // "X-QV-ComputerName" (this computer's name), "X-QV-Version" ("2") and, when a password is
  // stored for the peer's identifier, "X-QV-PasswordMD5" with its MD5 digest in lower-case
  // hexadecimal. No password stored adds nothing and logs nothing; another store failure adds
  // nothing and is logged at DEBUG as "error reading password for %s: %s".
  static Headers requestHeadersForRemoteComputer(const RemoteComputer& peer);
  // The same with the password given (none: no digest), for the tools.
  static Headers requestHeadersWithPassword(const std::optional<std::string>& password);

  // One URL per usable address of the peer, in the order listed: "http://%s:%d%s" for IPv4,
  // "http://[%s]:%d%s" for IPv6. Addresses of other families, without a numeric form or with
  // port 0 are skipped.
  static std::vector<std::string> urlsForRemoteComputer(const RemoteComputer& peer, const std::string& path);

  // The body of path ("/status", "/albumdata", ...) from the first address that answers,
  // decoded. A transport failure is logged at WARN as "%s failed: %s" (URL, description) and the
  // next address is tried; the first answer is final: 200 gives the body; 403 fails with
  // httpErrorDomain() 403 "Access denied"; any other status with the body as description when
  // the "Content-Type" begins with "text" (else "HTTP error %d"), in httpErrorDomain() 404 for a
  // 404 and errorDomain() -1 otherwise. No answer at all: errorDomain() -1 "failed to get %s".
  // The body always arrives decoded. It is held in memory, so it may be at most maxBodyLength
  // bytes (kMaxDataBodyLength unless given): a 200 answer with a longer body, announced or not,
  // is final and fails with the client's URLConnection::kBodyTooLongCode "response body of %s
  // exceeds %llu bytes" once one byte past the bound has arrived; nothing of it is kept and the
  // peer's other addresses are not tried. A catalog comes through streamFromRemoteComputer
  // instead.
  static constexpr uint64_t kMaxDataBodyLength = 16ull * 1024 * 1024;
  static std::optional<loomkit::Bytes> dataFromRemoteComputer(const RemoteComputer& peer, const std::string& uri,
                                                              loomkit::Error* error = nullptr);
  // The same with a bound of the caller's on the body (a thumbnail's is smaller).
  static std::optional<loomkit::Bytes> dataFromRemoteComputer(const RemoteComputer& peer, const std::string& uri,
                                                              uint64_t maxBodyLength, loomkit::Error* error = nullptr);
  // The same with the request headers given. When no address answered, lastTransportError (if
  // given) receives the transport failure of the last address tried, which the "failed to get"
  // error does not show: the status fetch retries on a reset connection by it.
  static std::optional<loomkit::Bytes> dataFromRemoteComputer(const RemoteComputer& peer, const std::string& uri,
                                                              const Headers& headers,
                                                              loomkit::Error* lastTransportError,
                                                              loomkit::Error* error = nullptr,
                                                              uint64_t maxBodyLength = kMaxDataBodyLength);

  // Reads a 200 answer's body (decoded, as it arrives); true when it took all it wanted.
  using BodyConsumer = std::function<bool(loomkit::InputStream& body, loomkit::Error* error)>;
  // The same request as dataFromRemoteComputer, with the body of a 200 answer handed to consume
  // as it arrives instead of collected in memory. A failed read of that body is a transport
  // failure ("%s failed: %s" at WARN, next address, lastTransportError); any other failure of
  // consume is final and fails the call with consume's error. The bodies of other answers are
  // read for their description up to kMaxErrorBodyLength (a longer one is "HTTP error %d").
  static bool streamFromRemoteComputer(const RemoteComputer& peer, const std::string& uri, const Headers& headers,
                                       const BodyConsumer& consume, loomkit::Error* lastTransportError,
                                       loomkit::Error* error = nullptr);
  static constexpr uint64_t kMaxErrorBodyLength = 1024 * 1024;

  // The peer's catalog: "/albumdata" streamed from the HTTP body through its decompression into
  // AlbumData::newFromStream within AlbumData::peerLoadLimits(), so that no copy of the body or
  // of the inflated catalog is ever held. Logs "getting /albumdata from %s" at DEBUG. Fails as
  // streamFromRemoteComputer does; a catalog beyond the limits fails with kAlbumDataErrorDomain
  // AlbumData::kTooLargeCode at once, without trying the peer's other addresses.
  static std::unique_ptr<AlbumData> albumDataFromRemoteComputer(const RemoteComputer& peer,
                                                                loomkit::Error* error = nullptr);
  // The same with the request headers given (the tools' --password).
  static std::unique_ptr<AlbumData> albumDataFromRemoteComputer(const RemoteComputer& peer, const Headers& headers,
                                                                loomkit::Error* error = nullptr);
  // The same, with lastTransportError as streamFromRemoteComputer fills it.
  static std::unique_ptr<AlbumData> albumDataFromRemoteComputer(const RemoteComputer& peer, const Headers& headers,
                                                                loomkit::Error* lastTransportError,
                                                                loomkit::Error* error);

  // True for the failure of a request of uri that no address of the peer answered: errorDomain()
  // -1 "failed to get URI". The lastTransportError of that request says why.
  static bool isNoAnswerError(const loomkit::Error& error, const std::string& uri);
};

}  // namespace fotello
