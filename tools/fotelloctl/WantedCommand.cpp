/*
 * Implements the wanted command. run adds a default port to the HOST:PORT word, checks it and
 * resolves it into addresses, then wraps them in an AddressedPeer with an empty uuid. It also
 * requires a readable configuration with a photo library. show asks the peer for its status to
 * learn its uuid and name, and reads the SyncComputerRecord saved for that uuid as a
 * SavedComputer. It then lets AgentMissingPhotoFinder list the photos that would be pulled. Text
 * from the peer passes through printable before reaching a terminal, or through JsonText for
 * --json.
 */
#include "tools/fotelloctl/WantedCommand.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>

#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "protocol/AgentMissingPhotoFinder.h"
#include "protocol/AppConfig.h"
#include "protocol/SyncComputerRecord.h"
#include "tools/fotelloctl/AgentAddress.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/JsonText.h"
#include "tools/fotelloctl/SelectionText.h"

namespace fotello {

namespace {

// A peer known only by its addresses, as given on the command line.
class AddressedPeer final : public RemoteComputer {
 public:
  // netService is always null, so this peer is reached only through the addresses given here.
  AddressedPeer(std::vector<loomkit::ServiceAddress> addresses, std::string uuid, std::string computerName)
      : addresses_(std::move(addresses)), uuid_(std::move(uuid)), computerName_(std::move(computerName)) {}
  std::string uuid() const override { return uuid_; }
  std::string computerName() const override { return computerName_; }
  std::shared_ptr<loomkit::NetService> netService() const override { return nullptr; }
  std::vector<loomkit::ServiceAddress> addresses() const override { return addresses_; }

 private:
  std::vector<loomkit::ServiceAddress> addresses_;
  std::string uuid_;
  std::string computerName_;
};

// The addresses of "HOST:PORT" ("[v6]:PORT" for a numeric IPv6 address); nothing after saying why.
std::optional<std::vector<loomkit::ServiceAddress>> parseHostPort(const std::string& text) {
  // The last colon splits host from port, so a bracketed IPv6 address keeps its inner colons.
  // "[::1]:17600" gives host "[::1]", then "::1", and port "17600". With no colon, both parts are
  // empty and the text is refused.
  size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  // strtol must consume the whole port. "80x" leaves end at 'x' and is refused, and so are 0 and
  // 65536.
  long number = std::strtol(port.c_str(), &end, 10);
  if (host.empty() || port.empty() || *end != '\0' || number < 1 || number > 65535) {
    std::fprintf(stderr, "fotelloctl: %s is not HOST:PORT\n", text.c_str());
    return std::nullopt;
  }
  // AF_UNSPEC asks for both IPv4 and IPv6 results. SOCK_STREAM keeps one entry per address rather
  // than one per socket type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    std::fprintf(stderr, "fotelloctl: %s: %s\n", host.c_str(), ::gai_strerror(rc));
    return std::nullopt;
  }
  std::vector<loomkit::ServiceAddress> addresses;
  // Only IPv4 and IPv6 entries are copied. If the name resolved to neither, the result is an empty
  // vector, not nullopt.
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) addresses.emplace_back(*reinterpret_cast<sockaddr_in*>(a->ai_addr));
    if (a->ai_family == AF_INET6) addresses.emplace_back(*reinterpret_cast<sockaddr_in6*>(a->ai_addr));
  }
  ::freeaddrinfo(found);
  return addresses;
}

// Text from a peer for a terminal: control characters (escape sequences among them) shown as "?".
std::string printable(std::string_view text) {
  // Bytes 0x00 to 0x1f and 0x7f become '?'. Bytes from 0x80 up are kept, so UTF-8 text passes
  // unchanged.
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// The std::set yields the ids in ascending order. The first id gets no comma because text is still
// just "[". An empty set gives "[]".
std::string albumsJSON(const std::set<int32_t>& ids) {
  std::string text = "[";
  for (int32_t id : ids) text += (text.size() > 1 ? "," : "") + std::to_string(id);
  return text + "]";
}

}  // namespace

void WantedCommand::printUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl wanted HOST[:PORT] [--json]    the photos this computer would pull from the\n"
               "                                            agent at HOST:PORT under its saved settings\n");
}

int WantedCommand::run(const std::vector<std::string>& args) {
  CommandLine line(args, {{"--json"}});
  if (line.wantsHelp()) {
    return CommandLine::printHelp(printUsage,
                                  "PORT is 17600 when left out. The peer's saved settings are those of\n"
                                  "'fotelloctl auto add'; a peer without them gets nothing pulled.\n");
  }
  if (!line.error().empty()) return CommandLine::usageError("wanted", line.error());
  if (line.words().size() != 1) return CommandLine::usageError("wanted", "give one HOST:PORT");
  const bool json = line.has("--json");
  // Until the status is known, address also serves as the peer's computer name, which is the name
  // used in show's first error message.
  const std::string address = AgentAddress::withDefaultPort(line.words()[0]);
  auto addresses = parseHostPort(address);
  // A malformed or unresolvable address counts as bad usage, status 2. parseHostPort has already
  // printed why.
  if (!addresses) return 2;

  AppConfig config;
  loomkit::Error error;
  if (!config.loadWithCreateNew(false, &error)) {
    std::fprintf(stderr, "fotelloctl: cannot read the configuration %s: %s\n", config.appConfigPath().c_str(),
                 error.description().c_str());
    return 1;
  }
  if (!config.iPhotoLibraryPath()) {
    std::fprintf(stderr, "fotelloctl: no photo library is configured\n");
    return 1;
  }
  AgentAddress::quietTransportWarnings();
  // The uuid starts empty. show learns it from the peer's status.
  AddressedPeer peer(std::move(*addresses), "", address);
  return show(PeerDataSource::peerRequestSource(), peer, *config.iPhotoLibraryPath(), json, stdout);
}

int WantedCommand::show(PeerDataSource& source, const RemoteComputer& peer, const std::string& iPhotoLibraryPath,
                        bool json, std::FILE* out) {
  loomkit::Error error;
  // The status comes first because its uuid picks the saved record, and its uuid and name identify
  // the peer given to the finder.
  auto status = source.statusFromRemoteComputer(peer, &error);
  if (!status) {
    std::fprintf(stderr, "fotelloctl: cannot read the status of %s: %s\n", peer.computerName().c_str(),
                 error.description().c_str());
    return 1;
  }
  // A new peer with the given peer's addresses but with the uuid and computer name the status
  // announced. It is held by shared_ptr because the finder takes it that way.
  auto identified = std::make_shared<AddressedPeer>(peer.addresses(), status->uuid(), status->computerName());
  const std::string uuid = JsonText::string(status->uuid());
  const std::string name = JsonText::string(status->computerName());

  std::optional<SyncComputerRecord> record;
  // When pathForUUID gives no path, or the file does not exist, the peer simply has no record. A
  // file that exists but cannot be read is an error, status 1.
  if (auto path = SyncComputerRecord::pathForUUID(status->uuid())) {
    if (loomkit::FileSystem::exists(*path)) {
      record = SyncComputerRecord::initFromFile(*path, &error);
      if (!record) {
        std::fprintf(stderr, "fotelloctl: cannot read %s: %s\n", path->c_str(), error.description().c_str());
        return 1;
      }
    }
  }
  // A record that SavedComputer::fromRecord cannot turn into settings is treated like no record.
  // The output says not automatic with an empty photo list, and the status is 0.
  std::optional<SavedComputer> saved = record ? SavedComputer::fromRecord(*record) : std::nullopt;
  if (!saved) {
    if (json) {
      std::fprintf(out, "{\"uuid\":%s,\"computerName\":%s,\"automatic\":false,\"photos\":[]}\n", uuid.c_str(),
                   name.c_str());
    } else {
      std::fprintf(out, "%s (%s) is not an automatic peer: nothing would be pulled\n",
                   printable(status->computerName()).c_str(), printable(status->uuid()).c_str());
    }
    return 0;
  }

  AgentMissingPhotoFinder finder(iPhotoLibraryPath, identified, *saved, source);
  // The finder compares the peer's photos against the library at iPhotoLibraryPath under the saved
  // settings. The sorted order is kept in both outputs below.
  auto wanted = finder.sortedWantedRemotePhotos(&error);
  if (!wanted) {
    std::fprintf(stderr, "fotelloctl: cannot work out the wanted photos of %s: %s\n",
                 printable(status->computerName()).c_str(), error.description().c_str());
    return 1;
  }

  const int32_t selection = saved->autoImportSelectionIndex();
  if (json) {
    std::fprintf(out, "{\"uuid\":%s,\"computerName\":%s,\"automatic\":true,\"selection\":%d,\"albums\":%s,\"photos\":[",
                 uuid.c_str(), name.c_str(), selection, albumsJSON(saved->iPhotoIdsOfCheckedAlbums()).c_str());
    // The first photo is preceded by a newline and each later one by a comma and newline. This
    // keeps the array valid JSON with one photo per line. With no photos the output ends in
    // "\"photos\":[]}".
    const char* separator = "\n";
    for (const Photo* p : *wanted) {
      std::fprintf(out, "%s{\"key\":%s,\"originalSHA1\":%s,\"modifiedSHA1\":%s,\"dateTaken\":%s,\"caption\":%s,"
                   "\"rollId\":%llu}",
                   separator, JsonText::optional(p->iPhotoKey()).c_str(), JsonText::optional(p->originalSHA1()).c_str(),
                   JsonText::optional(p->modifiedSHA1()).c_str(), JsonText::date(p->dateTaken()).c_str(),
                   JsonText::optional(p->caption()).c_str(), static_cast<unsigned long long>(p->rollId()));
      separator = ",\n";
    }
    std::fprintf(out, "]}\n");
    return 0;
  }
  std::string albums;
  // The same ids as albumsJSON, comma-joined without brackets. "none" is printed when no album is
  // checked.
  for (int32_t id : saved->iPhotoIdsOfCheckedAlbums()) albums += (albums.empty() ? "" : ",") + std::to_string(id);
  std::fprintf(out, "%s (%s): selection %d (%s), albums %s\n", printable(status->computerName()).c_str(),
               printable(status->uuid()).c_str(), selection, selectionText(selection),
               albums.empty() ? "none" : albums.c_str());
  // pluralSuffix gives the ending that matches the count, as in "1 photo" against "3 photos".
  std::fprintf(out, "%zu photo%s would be pulled\n", wanted->size(),
               loomkit::pluralSuffix(static_cast<long long>(wanted->size())));
  for (const Photo* p : *wanted) {
    // One line per photo: the date taken, the original SHA-1 or "-", the key or "(no key)", and
    // the caption or nothing.
    std::fprintf(out, "  %s  %s  %s  %s\n", JsonText::dateText(p->dateTaken()).c_str(),
                 printable(p->originalSHA1().value_or("-")).c_str(), printable(p->iPhotoKey().value_or("(no key)")).c_str(),
                 printable(p->caption().value_or("")).c_str());
  }
  return 0;
}

}  // namespace fotello
