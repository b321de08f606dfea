/*
 * Implements "peers", which lists or watches the agents advertised on DNS-SD, and also decodes a
 * TXT record copied from avahi-browse -p. run installs a PollMainLoop as main and browses through
 * an Avahi registry with PeerWatch as the delegate. PeerWatch resolves each service it finds,
 * decodes its TXT record into an IQVAgentStatus and keeps one formatted line per service name;
 * with --watch it prints each event as it happens. Without --watch the loop runs for the wait time
 * and the stored lines are printed in name order. The browser is dropped and every service's
 * delegate cleared before the registry and PeerWatch go away.
 */
#include "tools/fotelloctl/PeersCommand.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "loomkit/dnssd/NetService.h"
#include "loomkit/dnssd/NetServices.h"
#include "loomkit/dnssd/ServiceBrowser.h"
#include "loomkit/shared/PollMainLoop.h"
#include "loomkit/shared/SignalPipe.h"
#include "platform/AvahiServiceRegistry.h"
#include "platform/AvahiTXTRecord.h"
#include "protocol/IQVAgentStatus.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/JsonText.h"

namespace fotello {

namespace {

using loomkit::NetService;

// Browses, resolves every agent found and monitors its record. Main thread only.
class PeerWatch final : public loomkit::ServiceBrowserDelegate, public loomkit::NetServiceDelegate {
 public:
  // watch_ makes every change print at once; json_ selects JSON lines over tab-separated text.
  PeerWatch(bool watch, bool json) : watch_(watch), json_(json) {}

  struct Peer {
    std::string line;  // empty until resolved with a record that decodes
  };
  // Keyed by service name, so iterating the map prints the list sorted by name.
  std::map<std::string, Peer>& peers() { return peers_; }
  // Holding the shared pointers keeps every found service alive while its resolve and monitoring
  // callbacks can still arrive.
  std::vector<std::shared_ptr<NetService>> services;

  void serviceBrowserDidFindService(const std::shared_ptr<NetService>& service) override {
    services.push_back(service);
    service->setDelegate(this);
    service->resolveWithTimeout();
  }
  void serviceBrowserDidRemoveService(const std::shared_ptr<NetService>& service) override {
    service->setDelegate(nullptr);
    std::erase(services, service);
    // "removed" is printed only when the name had an entry, which exists only after update
    // accepted a record longer than one byte.
    if (peers_.erase(service->name()) && watch_) {
      if (json_) std::printf("{\"event\":\"removed\",\"name\":%s}\n", JsonText::string(service->name()).c_str());
      else std::printf("removed %s\n", service->name().c_str());
      std::fflush(stdout);
    }
  }
  void serviceBrowserDidNotSearch(const loomkit::Error& error) override {
    std::fprintf(stderr, "fotelloctl: DNS-SD search failed: %s\n", error.text().c_str());
    // Ends the non-watch wait early and makes the exit status 1.
    failed = true;
  }
  void netServiceDidResolveAddress(const std::shared_ptr<NetService>& service) override {
    update(*service, service->txtRecordData(), "added");
    // Monitoring starts after the first resolve, so later record changes arrive through
    // netServiceDidUpdateTXTRecordData.
    service->startMonitoring();
  }
  void netServiceDidNotResolve(const std::shared_ptr<NetService>& service, const loomkit::Error& error) override {
    if (watch_) std::fprintf(stderr, "fotelloctl: %s did not resolve: %s\n", service->name().c_str(), error.text().c_str());
  }
  void netServiceDidUpdateTXTRecordData(const std::shared_ptr<NetService>& service,
                                        const loomkit::Bytes& data) override {
    update(*service, data, "changed");
  }

  bool failed = false;

 private:
  void update(const NetService& service, const loomkit::Bytes& txt, const char* event) {
    // A record of at most one byte is the empty record: no status yet.
    if (txt.size() <= 1) return;
    loomkit::Error error;
    auto status = IQVAgentStatus::newWithTXTRecordData(txt, &error);
    // The count check short-circuits, so operator[] never adds an entry here. A name that already
    // has a line reports "changed", even when the event is a fresh resolve.
    bool known = peers_.count(service.name()) && !peers_[service.name()].line.empty();
    if (known) event = "changed";
    std::string line;
    // The "event" member appears only in watch mode. A record that does not decode still produces
    // a line, with "unreadable" holding the error.
    if (json_) {
      std::string addresses;
      for (const auto& a : service.addresses()) addresses += (addresses.empty() ? "" : ",") + JsonText::string(a.numericHost());
      line = "{" + (watch_ ? "\"event\":" + JsonText::string(event) + "," : std::string()) +
             "\"name\":" + JsonText::string(service.name()) + ",\"addresses\":[" + addresses +
             "],\"port\":" + std::to_string(service.port()) + "," +
             (status ? PeersCommand::describeJSON(*status) : "\"unreadable\":" + JsonText::string(error.description())) +
             "}";
    } else {
      std::string address;
      for (const auto& a : service.addresses()) address += (address.empty() ? "" : ",") + a.numericHost();
      // "-" stands in when the service has no resolved address.
      if (address.empty()) address = "-";
      line = service.name() + "\taddress=" + address + " port=" + std::to_string(service.port()) + " " +
             (status ? PeersCommand::describe(*status) : "unreadable=" + error.description());
    }
    // Any later update replaces the stored line.
    peers_[service.name()].line = line;
    if (watch_) {
      if (json_) std::printf("%s\n", line.c_str());
      else std::printf("%s %s\n", event, line.c_str());
      std::fflush(stdout);
    }
  }

  const bool watch_;
  const bool json_;
  std::map<std::string, Peer> peers_;
};

}  // namespace

void PeersCommand::printUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl peers [--watch] [--wait SECONDS] [--json]\n"
               "                                     list the agents on the network and their status\n"
               "  fotelloctl peers --decode TXT      decode a TXT record as avahi-browse -p prints it\n");
}

// The photo count shows only once a digest exists. With no digest and 0 photos, this gives
// "photos=- digest=- progress=0/0".
std::string PeersCommand::describe(const IQVAgentStatus& status) {
  std::string out = "computer=" + status.computerName();
  out += " photos=" + (status.albumDataSHA1() ? std::to_string(status.totalPhotos()) : std::string("-"));
  out += " digest=" + status.albumDataSHA1().value_or("-");
  out += " progress=" + std::to_string(status.currentPhoto()) + "/" + std::to_string(status.totalPhotos());
  if (status.scanError()) out += " error=" + status.scanError()->description();
  return out;
}

// Returns bare members without braces; callers add the braces and other fields.
std::string PeersCommand::describeJSON(const IQVAgentStatus& status) {
  std::string out = "\"uuid\":" + JsonText::string(status.uuid());
  out += ",\"computerName\":" + JsonText::string(status.computerName());
  out += ",\"userName\":" + JsonText::string(status.userName());
  out += ",\"photos\":" + (status.albumDataSHA1() ? std::to_string(status.totalPhotos()) : std::string("null"));
  out += ",\"albumDataSHA1\":" + JsonText::optional(status.albumDataSHA1());
  out += ",\"scanDate\":" + JsonText::date(status.scanDate());
  out += ",\"currentPhoto\":" + std::to_string(status.currentPhoto());
  out += ",\"totalPhotos\":" + std::to_string(status.totalPhotos());
  out += ",\"scanError\":" + (status.scanError() ? JsonText::string(status.scanError()->description()) : std::string("null"));
  return out;
}

// Items must be double-quoted and separated by spaces; any other character outside quotes fails. A
// backslash followed by three digits is a decimal byte ("\061" gives '='), and values above 255
// fail. A backslash followed by any other character gives that character, and a backslash at the
// very end fails.
std::optional<loomkit::Bytes> PeersCommand::txtRecordFromBrowseField(const std::string& field) {
  std::vector<loomkit::Bytes> items;
  size_t i = 0;
  while (i < field.size()) {
    if (field[i] == ' ') {
      ++i;
      continue;
    }
    if (field[i] != '"') return std::nullopt;
    ++i;
    loomkit::Bytes item;
    for (;;) {
      if (i >= field.size()) return std::nullopt;
      char c = field[i];
      if (c == '"') {
        ++i;
        break;
      }
      if (c == '\\') {
        if (i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
          int value = (field[i + 1] - '0') * 100 + (field[i + 2] - '0') * 10 + (field[i + 3] - '0');
          if (value > 255) return std::nullopt;
          item.push_back(static_cast<uint8_t>(value));
          i += 4;
          continue;
        }
        if (i + 1 >= field.size()) return std::nullopt;
        item.push_back(static_cast<uint8_t>(field[i + 1]));
        i += 2;
        continue;
      }
      item.push_back(static_cast<uint8_t>(c));
      ++i;
    }
    // The wire form stores each length in one byte, so longer items are refused.
    if (item.size() > 255) return std::nullopt;
    items.push_back(std::move(item));
  }
  // avahi-browse prints the items last first. The wire form: each item's length, then its bytes.
  loomkit::Bytes wire;
  // The items are reversed into wire order. Field "\"b=2\" \"a=1\"" becomes
  // 3,'a','=','1',3,'b','=','2'.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    wire.push_back(static_cast<uint8_t>(it->size()));
    wire.insert(wire.end(), it->begin(), it->end());
  }
  return AvahiTXTRecord::fromWireForm(wire.data(), wire.size());
}

int PeersCommand::run(const std::vector<std::string>& args) {
  CommandLine line(args, {{"--watch"}, {"--wait", true}, {"--decode", true}, {"--json"}});
  if (line.wantsHelp()) {
    return CommandLine::printHelp(printUsage,
                                  "Without --watch the agents found within --wait seconds (3 by default), sorted by\n"
                                  "name; with it a line per agent that is added, changed or removed, until\n"
                                  "interrupted. --json prints one JSON object per line.\n");
  }
  if (!line.error().empty()) return CommandLine::usageError("peers", line.error());
  if (!line.words().empty()) return CommandLine::usageError("peers", "unexpected " + line.words()[0]);
  const bool watch = line.has("--watch");
  const bool json = line.has("--json");
  double waitSeconds = 3;
  if (auto wait = line.value("--wait")) {
    char* end = nullptr;
    waitSeconds = std::strtod(wait->c_str(), &end);
    // Rejects an empty value, trailing characters such as "5s", NaN (both comparisons fail),
    // negatives and values above 3600. "2.5" is accepted.
    if (wait->empty() || !end || *end || !(waitSeconds >= 0 && waitSeconds <= 3600)) {
      return CommandLine::usageError("peers", "--wait takes 0 to 3600 seconds, not " + *wait);
    }
  }
  if (auto field = line.value("--decode")) {
    // --json may accompany --decode; --watch and --wait may not.
    if (watch || line.has("--wait")) return CommandLine::usageError("peers", "--decode goes alone");
    std::optional<loomkit::Bytes> record = txtRecordFromBrowseField(*field);
    loomkit::Error error;
    // With no record, status stays null, and the message says the field itself could not be
    // parsed.
    auto status = record ? IQVAgentStatus::newWithTXTRecordData(*record, &error) : nullptr;
    if (!status) {
      std::fprintf(stderr, "fotelloctl: %s\n", record ? error.description().c_str() : "not a TXT field of avahi-browse -p");
      return 1;
    }
    if (json) std::printf("{%s}\n", describeJSON(*status).c_str());
    else std::printf("%s\n", describe(*status).c_str());
    return 0;
  }

  loomkit::PollMainLoop loop;
  loomkit::MainLoop::setMain(&loop);
  int status = 0;
  {
    AvahiServiceRegistry registry;
    PeerWatch peers(watch, json);
    auto browser = registry.newBrowser(loomkit::NetServices::serviceType(), &peers);
    // Fractions below a millisecond are truncated, so 0.0005 seconds gives 0 ms.
    auto waitTime = std::chrono::milliseconds(static_cast<int64_t>(waitSeconds * 1000));
    if (watch) {
      // Ctrl-C and a stop end the watch through the loop, with status 0.
      loomkit::SignalPipe stop({SIGINT, SIGTERM}, [&loop](int) { loop.quit(0); });
      // Waits up to 5 seconds for the daemon only to print a warning; the watch starts either way.
      if (!loop.runUntil([&] { return registry.isConnected(); }, std::chrono::seconds(5))) {
        std::fprintf(stderr, "fotelloctl: waiting for avahi-daemon\n");
      }
      // Runs until the signal pipe calls quit(0), and that value becomes the exit status.
      status = loop.run();
    } else {
      // Ends at the wait time, or earlier on a search failure; the result depends on whether the
      // registry is connected at that point.
      loop.runUntil([&] { return peers.failed; }, waitTime);
      if (!registry.isConnected()) {
        std::fprintf(stderr, "fotelloctl: avahi-daemon is not running (or not on this system bus)\n");
        status = 1;
      } else {
        for (const auto& [name, peer] : peers.peers()) {
          // Only services that got past the size check have a line; unreadable records are listed
          // too.
          if (!peer.line.empty()) std::printf("%s\n", peer.line.c_str());
        }
        if (peers.failed) status = 1;
      }
    }
    // Dropped before PeerWatch and the registry leave scope, so no later callback is sent to a
    // destroyed PeerWatch.
    browser.reset();
    for (auto& service : peers.services) service->setDelegate(nullptr);
  }
  // Uninstalled only after the registry, browser and services' delegates are gone.
  loomkit::MainLoop::setMain(nullptr);
  return status;
}

}  // namespace fotello
