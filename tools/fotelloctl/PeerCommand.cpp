#include "tools/fotelloctl/PeerCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "loomkit/http/HTTPConnectionFactory.h"
#include "loomkit/io/FDOutputStream.h"
#include "loomkit/io/FileOutputStream.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/PollMainLoop.h"
#include "platform/AvahiServiceRegistry.h"
#include "protocol/AddressRemoteComputer.h"
#include "protocol/AppConfig.h"
#include "protocol/IQVAgentStatus.h"
#include "tools/fotelloctl/AgentAddress.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/JsonText.h"
#include "tools/fotelloctl/NetworkPeerLookup.h"

namespace fotello {

using namespace std::chrono_literals;

namespace {

// How long "status" without an address looks for this computer's agent on DNS-SD.
constexpr auto kOwnAgentLookupTimeout = 2s;

// Both options take a value; each command copies this list and adds its own options.
const std::vector<CommandLine::Option> kPeerOptions = {{"--password", true}, {"--uuid", true}};

// A missing --uuid becomes an empty string, while password stays optional so headers() can tell an
// absent --password from an empty one.
PeerCommand::PeerOptions peerOptions(const CommandLine& line, const std::string& address) {
  PeerCommand::PeerOptions options;
  options.address = AgentAddress::withDefaultPort(address);
  options.password = line.value("--password");
  options.uuid = line.value("--uuid").value_or("");
  return options;
}

std::unique_ptr<AddressRemoteComputer> peerFor(const PeerCommand::PeerOptions& options) {
  loomkit::Error error;
  // On failure the reason goes to standard error and null is returned; callers turn that into
  // kFailure.
  auto peer = AddressRemoteComputer::fromHostAndPort(options.address, options.uuid, &error);
  if (!peer) std::fprintf(stderr, "fotelloctl: %s\n", error.description().c_str());
  return peer;
}

std::string addressText(const loomkit::ServiceAddress& address) {
  const std::string host = address.numericHost();
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(address.port());
}

// This computer's own agent: found on DNS-SD by the configuration's identifier, else at
// 127.0.0.1 on the agent's port. Says on standard error which one is asked.
std::unique_ptr<AddressRemoteComputer> ownAgent() {
  const std::string fallback = "127.0.0.1:" + std::to_string(AgentAddress::kDefaultPort);
  auto atFallback = [&] { return AddressRemoteComputer::fromHostAndPort(fallback); };
  AppConfig config;
  loomkit::Error error;
  // Loads without creating a configuration, so a computer without one goes straight to the
  // fallback address.
  if (!config.loadWithCreateNew(false, &error)) {
    std::fprintf(stderr, "fotelloctl: no configuration to find this computer's agent by (%s); asking %s\n",
                 error.description().c_str(), fallback.c_str());
    return atFallback();
  }
  const std::string uuid = config.uuid();
  std::vector<NetworkPeerLookup::Peer> found;
  bool browsed = false;
  {
    loomkit::PollMainLoop loop;
    // NetworkPeerLookup must run on the installed main loop, so a loop is installed just for the
    // lookup. The inner scope destroys the registry and the lookup before the loop is uninstalled
    // and destroyed.
    loomkit::MainLoop::setMain(&loop);
    {
      AvahiServiceRegistry registry;
      NetworkPeerLookup lookup(registry, loop);
      found = lookup.find(uuid, kOwnAgentLookupTimeout);
      // Read while the registry is still alive, so the message below can tell a missing daemon
      // apart from an agent that is not announced.
      browsed = registry.isConnected();
    }
    loomkit::MainLoop::setMain(nullptr);
  }
  for (const NetworkPeerLookup::Peer& peer : found) {
    // find also matches by name, so only an entry whose uuid equals the configured one exactly and
    // that has addresses is used. The first such entry wins, and all of its addresses are passed
    // on.
    if (peer.uuid != uuid || peer.addresses.empty()) continue;
    std::fprintf(stderr, "fotelloctl: asking this computer's agent at %s (found by DNS-SD)\n",
                 addressText(peer.addresses.front()).c_str());
    return std::make_unique<AddressRemoteComputer>(peer.addresses, peer.uuid, peer.computerName);
  }
  if (browsed) {
    std::fprintf(stderr, "fotelloctl: DNS-SD does not show this computer's agent (%s); asking %s\n", uuid.c_str(),
                 fallback.c_str());
  } else {
    std::fprintf(stderr, "fotelloctl: DNS-SD is not available (no avahi-daemon); asking %s\n", fallback.c_str());
  }
  return atFallback();
}

// The JSON is built by hand; string values go through JsonText, and scanError is either null or an
// object with domain, code and description.
void printStatusJSON(const IQVAgentStatus& status) {
  std::string scanError = "null";
  if (status.scanError()) {
    scanError = loomkit::strprintf("{\"domain\": %s, \"code\": %lld, \"description\": %s}",
                                   JsonText::string(status.scanError()->domain()).c_str(),
                                   static_cast<long long>(status.scanError()->code()),
                                   JsonText::string(status.scanError()->description()).c_str());
  }
  std::printf("{\"scanDate\": %s, \"scanError\": %s, \"albumDataSHA1\": %s, \"currentPhoto\": %llu, "
              "\"totalPhotos\": %llu, \"uuid\": %s, \"computerName\": %s, \"userName\": %s}\n",
              JsonText::date(status.scanDate()).c_str(), scanError.c_str(),
              JsonText::optional(status.albumDataSHA1()).c_str(),
              static_cast<unsigned long long>(status.currentPhoto()),
              static_cast<unsigned long long>(status.totalPhotos()), JsonText::string(status.uuid()).c_str(),
              JsonText::string(status.computerName()).c_str(), JsonText::string(status.userName()).c_str());
}

// Text from a peer for a terminal: control characters (escape sequences among them) shown as "?".
std::string printable(std::string text) {
  for (char& c : text) {
    // Bytes below 0x20 and DEL become '?', while bytes 0x80 and above are kept so UTF-8 names
    // survive; the unsigned cast matters where char is signed. For example, "a\x1b[2J" prints as
    // "a?[2J".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

void printStatusText(const IQVAgentStatus& status) {
  std::printf("uuid         %s\n", printable(status.uuid()).c_str());
  std::printf("computer     %s\n", printable(status.computerName()).c_str());
  std::printf("user         %s\n", printable(status.userName()).c_str());
  std::printf("catalog      %s\n", printable(status.albumDataSHA1().value_or("none yet")).c_str());
  std::printf("scan date    %s\n", status.scanDate() ? JsonText::dateText(*status.scanDate()).c_str() : "none");
  std::printf("progress     %llu/%llu\n", static_cast<unsigned long long>(status.currentPhoto()),
              static_cast<unsigned long long>(status.totalPhotos()));
  if (status.scanError()) std::printf("scan error   %s\n", printable(status.scanError()->description()).c_str());
}

}  // namespace

// A given --password, even an empty one, takes precedence. Otherwise the headers come from an
// AddressRemoteComputer with no addresses that carries the uuid and the address.
IQVData::Headers PeerCommand::PeerOptions::headers() const {
  if (password) return IQVData::requestHeadersWithPassword(password);
  return IQVData::requestHeadersForRemoteComputer(AddressRemoteComputer({}, uuid, address));
}

void PeerCommand::printGetUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl get HOST[:PORT] PATH [--password P] [--uuid UUID] [-o FILE]\n"
               "                                            request PATH from an agent; prints the status\n"
               "                                            code and the body (to FILE with -o)\n");
}

void PeerCommand::printStatusUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl status [HOST[:PORT]] [--password P] [--uuid UUID] [--json]\n"
               "                                            an agent's status record (this computer's own\n"
               "                                            agent without HOST)\n");
}

namespace {

// Help text shared by get and status.
constexpr const char* kAddressNotes =
    "PORT is 17600 when left out. --password sends the digest of P; without it the password stored\n"
    "for --uuid (fotelloctl password set UUID), if any.\n";

}  // namespace

int PeerCommand::runGet(const std::vector<std::string>& args) {
  std::vector<CommandLine::Option> known = kPeerOptions;
  known.push_back({"-o", true});
  CommandLine line(args, known);
  if (line.wantsHelp()) return CommandLine::printHelp(printGetUsage, kAddressNotes);
  if (!line.error().empty()) return CommandLine::usageError("get", line.error());
  if (line.words().size() != 2) return CommandLine::usageError("get", "give HOST:PORT and PATH");
  const std::string& path = line.words()[1];
  // The path is sent as given, so it must be absolute.
  if (path.empty() || path[0] != '/') return CommandLine::usageError("get", "PATH starts with /: " + path);
  const PeerOptions options = peerOptions(line, line.words()[0]);
  const std::optional<std::string> outputPath = line.value("-o");
  auto peer = peerFor(options);
  if (!peer) return CommandLine::kFailure;
  AgentAddress::quietTransportWarnings();
  const IQVData::Headers headers = options.headers();
  loomkit::Error lastFailure;
  // The URLs are tried in order, and a transport failure only moves on to the next one. The first
  // URL that yields a body decides the result, even when its code is not 200.
  for (const std::string& url : IQVData::urlsForRemoteComputer(*peer, path)) {
    auto request = loomkit::HTTPConnectionFactory::theFactory().newHTTPConnectionToURL(url, "GET");
    // setRequestHeader takes the value first and the name second.
    for (const auto& [name, value] : headers) request->setRequestHeader(value, name);
    loomkit::Error error;
    std::unique_ptr<loomkit::InputStream> body = request->executeRequestStreamingBody(&error);
    if (!body) {
      lastFailure = error;
      continue;
    }
    std::printf("%d\n", request->responseCode());
    // The flush puts the code before body bytes, which the FD stream writes straight to the
    // descriptor, bypassing stdio's buffer.
    std::fflush(stdout);
    std::unique_ptr<loomkit::OutputStream> out;
    if (outputPath) out = std::make_unique<loomkit::FileOutputStream>(*outputPath);
    else out = std::make_unique<loomkit::FDOutputStream>(STDOUT_FILENO);
    uint64_t written = 0;
    // A failure in mid-transfer ends the command with failure, and part of the body may already be
    // written.
    if (!loomkit::Streams::transferFrom(*body, *out, written, &error)) {
      std::fprintf(stderr, "fotelloctl: %s: %s\n", url.c_str(), error.description().c_str());
      return CommandLine::kFailure;
    }
    if (outputPath) {
      std::fprintf(stderr, "%llu bytes written to %s\n", static_cast<unsigned long long>(written),
                   outputPath->c_str());
    }
    // A non-200 answer still has its body printed, but the exit status is 1.
    return request->responseCode() == 200 ? CommandLine::kSuccess : CommandLine::kFailure;
  }
  // Reached only when every URL failed; the last transport error is reported.
  return AgentAddress::reportFailure(options.address, lastFailure);
}

int PeerCommand::runStatus(const std::vector<std::string>& args) {
  std::vector<CommandLine::Option> known = kPeerOptions;
  known.push_back({"--json"});
  CommandLine line(args, known);
  if (line.wantsHelp()) return CommandLine::printHelp(printStatusUsage, kAddressNotes);
  if (!line.error().empty()) return CommandLine::usageError("status", line.error());
  if (line.words().size() > 1) return CommandLine::usageError("status", "give at most one HOST:PORT");
  PeerOptions options = peerOptions(line, line.words().empty() ? "" : line.words()[0]);
  std::unique_ptr<AddressRemoteComputer> peer;
  AgentAddress::quietTransportWarnings();
  if (line.words().empty()) {
    peer = ownAgent();
    if (!peer) return CommandLine::kFailure;
    // When no address is given, the address used in messages comes from the found agent. The uuid
    // comes from the agent unless --uuid was given, so the password stored for this computer's
    // agent is used.
    options.address = peer->addresses().empty() ? "127.0.0.1" : addressText(peer->addresses().front());
    if (options.uuid.empty()) options.uuid = peer->uuid();
  } else {
    peer = peerFor(options);
    if (!peer) return CommandLine::kFailure;
  }
  loomkit::Error error, transport;
  // Transport failures and record errors are kept apart, so reportFailure can describe each one.
  auto status = IQVAgentStatus::newFromRemoteComputer(*peer, options.headers(), &transport, &error);
  if (!status) return AgentAddress::reportFailure(options.address, error, transport);
  if (line.has("--json")) printStatusJSON(*status);
  else printStatusText(*status);
  return CommandLine::kSuccess;
}

}  // namespace fotello
