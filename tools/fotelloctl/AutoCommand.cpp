/*
 * Handles "auto list", "auto add" and "auto remove" over the saved SyncComputerRecord files. run
 * parses and cross-checks the options, then dispatches on the first word. add checks its options,
 * refuses this computer's own identifier both before and after resolving the peer, and resolves a
 * name through a network lookup on a temporary poll main loop. It then merges into any existing
 * record for that identifier and saves it. remove matches saved records by identifier or computer
 * name, without regard to case, and deletes a file only when exactly one record matches.
 */
#include "tools/fotelloctl/AutoCommand.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "loomkit/shared/Log.h"
#include "loomkit/shared/PollMainLoop.h"
#include "platform/AvahiServiceRegistry.h"
#include "protocol/AppConfig.h"
#include "protocol/SyncComputerRecord.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/JsonText.h"
#include "tools/fotelloctl/NetworkPeerLookup.h"
#include "tools/fotelloctl/SelectionText.h"

namespace fotello {

using namespace std::chrono_literals;

namespace {

// How long "auto add" looks for a peer given by name.
constexpr auto kLookupTimeout = 5s;

// errno is cleared first because strtoll sets it only on failure. Text is rejected when it is
// empty, has trailing characters ("12x" leaves end at 'x'), overflows long long (ERANGE), or lies
// outside int32 ("3000000000" exceeds INT32_MAX).
bool parseInt32(const std::string& text, int32_t* value) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// Ids come out in ascending order because they are in a std::set, so {7, 3} prints as "3,7"; an
// empty set prints "none".
std::string albumsText(const std::set<int32_t>& ids) {
  if (ids.empty()) return "none";
  std::string text;
  for (int32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

// An empty set gives "[]", so the JSON stays valid where albumsText would say "none".
std::string albumsJSON(const std::set<int32_t>& ids) {
  std::string text;
  for (int32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return "[" + text + "]";
}

int list(bool json) {
  loomkit::Error error;
  auto records = SyncComputerRecord::storedRecords(&error);
  if (!records) {
    std::fprintf(stderr, "fotelloctl: cannot list %s: %s\n", SyncComputerRecord::configuredSyncComputersDir().c_str(),
                 error.description().c_str());
    return 1;
  }
  // JSON mode prints one object per line rather than one array, and prints nothing at all when
  // there are no records.
  if (json) {
    for (const SyncComputerRecord& r : *records) {
      std::printf("{\"uuid\":%s,\"computerName\":%s,\"userName\":%s,\"automatic\":%s,\"selection\":%d,"
                  "\"selectionText\":%s,\"albums\":%s}\n",
                  JsonText::optional(r.uuid()).c_str(), JsonText::optional(r.computerName()).c_str(),
                  JsonText::optional(r.userName()).c_str(), r.automatic() ? "true" : "false",
                  r.autoImportSelectionIndex(), JsonText::string(selectionText(r.autoImportSelectionIndex())).c_str(),
                  albumsJSON(r.checkedAlbumIPhotoIds()).c_str());
    }
    return 0;
  }
  if (records->empty()) std::printf("no automatic peers\n");
  for (const SyncComputerRecord& r : *records) {
    // Each missing optional field is replaced by a placeholder, so every record fills one line.
    std::printf("%s  %s  user %s  selection %d (%s)  albums %s\n", r.uuid().value_or("(no uuid)").c_str(),
                r.computerName().value_or("(no name)").c_str(), r.userName().value_or("(unknown)").c_str(),
                r.autoImportSelectionIndex(), selectionText(r.autoImportSelectionIndex()),
                albumsText(r.checkedAlbumIPhotoIds()).c_str());
  }
  return 0;
}

// The saved records whose identifier or computer name is peer (without regard to case).
std::vector<SyncComputerRecord> savedRecordsNamed(const std::string& peer) {
  std::vector<SyncComputerRecord> found;
  auto records = SyncComputerRecord::storedRecords();
  // When the records cannot be read, nothing matches, and remove then reports "no automatic peer".
  if (!records) return found;
  for (SyncComputerRecord& r : *records) {
    auto same = [&](const std::optional<std::string>& s) {
      // The lengths are compared first, then the characters without regard to case.
      return s && s->size() == peer.size() && ::strcasecmp(s->c_str(), peer.c_str()) == 0;
    };
    // Moving r out is fine because the loaded records are not used after this loop.
    if (same(r.uuid()) || same(r.computerName())) found.push_back(std::move(r));
  }
  return found;
}

// Who peer is: an identifier is taken as it stands; anything else is looked up on the network.
std::optional<NetworkPeerLookup::Peer> resolvePeer(const std::string& peer) {
  // A valid identifier skips the network entirely.
  if (SyncComputerRecord::isValidUUID(peer)) {
    // Agents announce their identifiers in upper case, and the agent matches them exactly.
    std::string uuid = peer;
    for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Name and user stay empty, so add keeps whatever names an existing record already has.
    return NetworkPeerLookup::Peer{uuid, "", "", "", {}};
  }
  loomkit::PollMainLoop loop;
  // The lookup runs on this loop, which is installed as the main loop only for the lookup and
  // cleared afterwards so it does not outlive this function.
  loomkit::MainLoop::setMain(&loop);
  std::vector<NetworkPeerLookup::Peer> found;
  {
    // The block makes the registry and the lookup go out of scope while the loop is still the main
    // loop.
    AvahiServiceRegistry registry;
    NetworkPeerLookup lookup(registry, loop);
    found = lookup.find(peer, kLookupTimeout);
  }
  loomkit::MainLoop::setMain(nullptr);
  if (found.empty()) {
    std::fprintf(stderr, "fotelloctl: no Fotello agent named %s found on the network within %lld seconds\n",
                 peer.c_str(), static_cast<long long>(kLookupTimeout.count()));
    return std::nullopt;
  }
  // An ambiguous name lists every match so the user can pick one by identifier.
  if (found.size() > 1) {
    std::fprintf(stderr, "fotelloctl: %s names more than one computer; give its identifier instead:\n", peer.c_str());
    for (const auto& p : found) std::fprintf(stderr, "  %s  %s\n", p.uuid.c_str(), p.computerName.c_str());
    return std::nullopt;
  }
  // The announced identifier is checked because add builds the record's file path from it.
  if (!SyncComputerRecord::isValidUUID(found[0].uuid)) {
    std::fprintf(stderr, "fotelloctl: %s announces an invalid computer identifier\n", peer.c_str());
    return std::nullopt;
  }
  return found[0];
}

// True (after saying so) when uuid is this computer's own identifier.
bool isOwnIdentifier(const std::string& uuid) {
  AppConfig config;
  // Without a loaded configuration (loading does not create one here), nothing counts as this
  // computer's own identifier, and nothing is printed.
  if (!config.loadWithCreateNew(false)) return false;
  const std::string own = config.uuid();
  if (own.size() != uuid.size() || ::strcasecmp(own.c_str(), uuid.c_str()) != 0) return false;
  std::fprintf(stderr, "fotelloctl: %s is this computer's own identifier; its agent does not pull from itself\n",
               uuid.c_str());
  return true;
}

int add(const CommandLine& line) {
  std::optional<int32_t> selection;
  std::optional<std::set<int32_t>> albums;
  // words[0] is "add" and words[1] is the peer, so the count must be exactly two.
  if (line.words().size() != 2) return CommandLine::usageError("auto", "give one PEER to add");
  const std::string& peer = line.words()[1];
  if (auto text = line.value("--selection")) {
    int32_t n = 0;
    // The range 0..6 matches the selection meanings listed in printUsage.
    if (!parseInt32(*text, &n) || n < 0 || n > 6) {
      return CommandLine::usageError("auto", "--selection takes 0 to 6, not " + *text);
    }
    selection = n;
  }
  for (const std::string& text : line.values("--album")) {
    int32_t n = 0;
    if (!parseInt32(text, &n)) return CommandLine::usageError("auto", "--album takes an album id, not " + text);
    // albums stays empty-optional when no --album is given, so the existing record keeps its
    // albums. Any --album replaces the whole set instead of adding to it.
    if (!albums) albums.emplace();
    albums->insert(n);
  }
  // The typed identifier is checked before any network lookup, and again after it, because a name
  // can resolve to this computer's own identifier.
  if (isOwnIdentifier(peer)) return 1;
  auto found = resolvePeer(peer);
  if (!found) return 1;
  if (isOwnIdentifier(found->uuid)) return 1;

  // An existing record keeps what this call does not set.
  SyncComputerRecord record;
  const std::string path = *SyncComputerRecord::pathForUUID(found->uuid);
  loomkit::Error error;
  // If the file cannot be read (for example, a new peer), the default record is used and the error
  // is simply reused by the save below.
  if (auto existing = SyncComputerRecord::initFromFile(path, &error)) record = std::move(*existing);
  record.setUuid(found->uuid);
  if (!found->computerName.empty()) record.setComputerName(found->computerName);
  if (!found->userName.empty()) record.setUserName(found->userName);
  record.setAutomatic(true);
  if (selection) record.setAutoImportSelectionIndex(*selection);
  if (albums) record.setCheckedAlbumIPhotoIds(*albums);
  if (!record.saveToFile(&error)) {
    std::fprintf(stderr, "fotelloctl: cannot save %s: %s\n", path.c_str(), error.description().c_str());
    return 1;
  }
  // The merged record's values are printed, so the fields this call left untouched show their kept
  // values.
  std::printf("%s  %s  selection %d (%s)  albums %s\n", found->uuid.c_str(),
              record.computerName().value_or("(no name)").c_str(), record.autoImportSelectionIndex(),
              selectionText(record.autoImportSelectionIndex()), albumsText(record.checkedAlbumIPhotoIds()).c_str());
  return 0;
}

int remove(const std::string& peer) {
  // Matching on name as well as identifier is why more than one record can match.
  std::vector<SyncComputerRecord> found = savedRecordsNamed(peer);
  if (found.empty()) {
    std::fprintf(stderr, "fotelloctl: no automatic peer %s\n", peer.c_str());
    return 1;
  }
  if (found.size() > 1) {
    std::fprintf(stderr, "fotelloctl: %s names more than one saved peer; give its identifier instead\n", peer.c_str());
    return 1;
  }
  loomkit::Error error;
  if (!SyncComputerRecord::deleteFileForUUID(found[0].uuid().value_or(""), &error)) {
    std::fprintf(stderr, "fotelloctl: cannot remove %s: %s\n", peer.c_str(), error.description().c_str());
    return 1;
  }
  std::printf("removed %s  %s\n", found[0].uuid()->c_str(), found[0].computerName().value_or("(no name)").c_str());
  return 0;
}

}  // namespace

void AutoCommand::printUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl auto list [--json]             the peers the agent pulls from automatically\n"
               "  fotelloctl auto add PEER [--selection N] [--album ID]...\n"
               "                                            pull from PEER (its identifier, or its computer\n"
               "                                            name as seen on the network): N 0 all photos,\n"
               "                                            1 checked albums only, 2..6 taken in the last\n"
               "                                            30/60/90/180/365 days or in a checked album\n"
               "  fotelloctl auto remove PEER               stop pulling from PEER\n");
}

int AutoCommand::run(const std::vector<std::string>& args) {
  // Options marked true take a value; --json is a plain flag.
  CommandLine line(args, {{"--json"}, {"--selection", true}, {"--album", true}});
  if (line.wantsHelp()) {
    return CommandLine::printHelp(printUsage,
                                  "The records are the desktop application's own; the running agent follows them\n"
                                  "within about a second. This computer's own identifier is refused.\n"
                                  "auto list --json prints one JSON object per peer and line.\n");
  }
  if (!line.error().empty()) return CommandLine::usageError("auto", line.error());
  const std::vector<std::string>& words = line.words();
  const std::string verb = words.empty() ? "" : words[0];
  // Misplaced options are rejected before dispatch, so they are reported even when the word count
  // is also wrong.
  if (verb != "add" && (line.has("--selection") || line.has("--album"))) {
    return CommandLine::usageError("auto", "--selection and --album are for auto add");
  }
  if (verb != "list" && line.has("--json")) return CommandLine::usageError("auto", "--json is for auto list");
  if (verb == "list" && words.size() == 1) return list(line.has("--json"));
  // add checks its own word count and gives a message of its own.
  if (verb == "add") return add(line);
  if (verb == "remove" && words.size() == 2) return remove(words[1]);
  if (verb == "list" || verb == "remove") return CommandLine::usageError("auto", "wrong number of words for auto " + verb);
  // For example, a bare "auto" gives "list, add or remove?".
  return CommandLine::usageError("auto", verb.empty() ? "list, add or remove?" : "unknown auto command " + verb);
}

}  // namespace fotello
