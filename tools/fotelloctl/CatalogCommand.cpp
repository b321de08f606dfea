/*
 * Implements "catalog show" and "catalog fetch". A catalog is decoded into AlbumData from a file,
 * from standard input or from an agent over the network, then printed either as one JSON document
 * or as a text summary. run checks the words and options, picks load or fetch, and passes the
 * result to printJSON or printSummary. Network failures are reported through
 * AgentAddress::reportFailure, while load failures are printed here with the file name.
 */
#include "tools/fotelloctl/CatalogCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "catalog/AlbumData.h"
#include "protocol/AddressRemoteComputer.h"
#include "protocol/IQVData.h"
#include "tools/fotelloctl/AgentAddress.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/JsonText.h"
#include "tools/fotelloctl/PeerCommand.h"
#include "loomkit/io/Utf8.h"
#include "loomkit/shared/Format.h"

namespace fotello {

namespace {

// Short names for the JSON texts of the values printed below.
std::string json(std::string_view text) { return JsonText::string(text); }
// The overloads let printJSON write json(x) whatever x's type is.
std::string json(const std::optional<std::string_view>& text) { return JsonText::optional(text); }
std::string json(const std::optional<std::string>& text) { return JsonText::optional(text); }
std::string json(double value) { return JsonText::number(value); }
std::string dateText(double since2001) { return JsonText::dateText(since2001); }
std::string jsonDate(std::optional<double> since2001) { return JsonText::date(since2001); }

// The output is one JSON object holding photos, albums (with their photo keys) and rolls. The
// first element of each array gets a "\n" before it and each later one ",\n", so no trailing comma
// appears.
void printJSON(const AlbumData& catalog) {
  std::printf("{\"version\":%u,\"scanDate\":%s,\"photos\":[", AlbumData::kVersion, jsonDate(catalog.scanDate()).c_str());
  const char* separator = "\n";
  for (const Photo& p : catalog.allPhotos()) {
    std::printf(
        "%s{\"key\":%s,\"originalSHA1\":%s,\"modifiedSHA1\":%s,\"imagePath\":%s,\"originalPath\":%s,"
        "\"thumbPath\":%s,\"caption\":%s,\"imageType\":%s,\"aspectRatio\":%s,\"dateTaken\":%s,\"rollId\":%llu,"
        "\"originalFileSize\":%llu,\"originalMtimeSec\":%lld,\"originalMtimeNsec\":%lld,"
        "\"modifiedFileSize\":%llu,\"modifiedMtimeSec\":%lld,\"modifiedMtimeNsec\":%lld}",
        separator, json(p.iPhotoKey()).c_str(), json(p.originalSHA1()).c_str(), json(p.modifiedSHA1()).c_str(),
        json(p.imagePath()).c_str(), json(p.originalPathValue()).c_str(), json(p.thumbPath()).c_str(),
        json(p.caption()).c_str(), json(p.imageType()).c_str(), json(p.aspectRatio()).c_str(),
        jsonDate(p.dateTaken()).c_str(), static_cast<unsigned long long>(p.rollId()),
        static_cast<unsigned long long>(p.originalFileSize()), static_cast<long long>(p.originalMtimeSec()),
        static_cast<long long>(p.originalMtimeNsec()), static_cast<unsigned long long>(p.modifiedFileSize()),
        static_cast<long long>(p.modifiedMtimeSec()), static_cast<long long>(p.modifiedMtimeNsec()));
    separator = ",\n";
  }
  std::printf("],\"albums\":[");
  separator = "\n";
  for (const auto& [id, album] : catalog.albumsByIPhotoId()) {
    std::printf("%s{\"id\":%d,\"name\":%s,\"master\":%s,\"keys\":[", separator, id, json(album.name()).c_str(),
                album.isMaster() ? "true" : "false");
    const char* comma = "";
    for (const std::string_view key : album.photoKeys()) {
      std::printf("%s%s", comma, json(std::string_view(key)).c_str());
      comma = ",";
    }
    std::printf("]}");
    separator = ",\n";
  }
  std::printf("],\"rolls\":[");
  separator = "\n";
  for (const auto& [id, roll] : catalog.rollsByIPhotoId()) {
    std::printf("%s{\"id\":%d,\"name\":%s,\"date\":%s,\"keyPhotoId\":%d,\"photoCount\":%d}", separator, id,
                json(roll.name()).c_str(), jsonDate(roll.date()).c_str(), roll.keyIPhotoId(), roll.photoCount());
    separator = ",\n";
  }
  std::printf("]}\n");
}

void printSummary(const AlbumData& catalog) {
  std::printf("version    %u\n", AlbumData::kVersion);
  // The digest line is printed only when a scan date exists; without one, the catalog is called
  // incomplete.
  if (catalog.scanDate()) {
    std::printf("scan date  %s\n", dateText(*catalog.scanDate()).c_str());
    std::printf("digest     %s\n", catalog.sha1()->c_str());
  } else {
    std::printf("scan date  none (an incomplete catalog)\n");
  }
  // The second count is the number of distinct digest groups, so it can be lower than the photo
  // count when photos share a digest.
  std::printf("photos     %zu under %zu digests\n", catalog.photoCount(), catalog.photoArraysBySHA1().size());
  for (const Photo& p : catalog.allPhotos()) {
    // The key sits in a left-aligned column eight wide, and each absent digest shows as "-".
    std::printf("  %-8s %s %s %s\n", std::string(p.iPhotoKey().value_or("(none)")).c_str(),
                std::string(p.originalSHA1().value_or("-")).c_str(),
                std::string(p.modifiedSHA1().value_or("-")).c_str(),
                std::string(p.originalPath().value_or("(no path)")).c_str());
  }
  std::printf("albums     %zu\n", catalog.albumsByIPhotoId().size());
  for (const auto& [id, album] : catalog.albumsByIPhotoId()) {
    std::printf("  %-8d %s%s, %zu photo%s\n", id, album.name().value_or("(no name)").c_str(),
                album.isMaster() ? " (master)" : "", album.photoKeys().size(),
                loomkit::pluralSuffix(static_cast<long long>(album.photoKeys().size())));
  }
  std::printf("rolls      %zu\n", catalog.rollsByIPhotoId().size());
  for (const auto& [id, roll] : catalog.rollsByIPhotoId()) {
    // A roll without a date prints "no date" instead of a formatted time.
    std::printf("  %-8d %s, %s, %d photo%s\n", id, roll.name().value_or("(no name)").c_str(),
                roll.date() ? dateText(*roll.date()).c_str() : "no date", roll.photoCount(),
                loomkit::pluralSuffix(roll.photoCount()));
  }
}

// Everything on standard input, or nothing with the read error.
std::optional<loomkit::Bytes> readStandardInput(loomkit::Error* error) {
  loomkit::Bytes bytes;
  uint8_t buffer[65536];
  for (;;) {
    // The read goes in 64 KiB chunks until read returns 0 at end of input.
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return bytes;
    // An interrupted read is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved at once, before any other call can change it.
      int e = errno;
      loomkit::setUnixError(error, e, loomkit::systemErrorText(e));
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

std::unique_ptr<AlbumData> load(const std::string& file, loomkit::Error* error) {
  // "-" selects standard input; the bytes are moved into shared ownership for newFromData.
  if (file == "-") {
    std::optional<loomkit::Bytes> bytes = readStandardInput(error);
    if (!bytes) return nullptr;
    return AlbumData::newFromData(std::make_shared<const loomkit::Bytes>(std::move(*bytes)), error);
  }
  // A catalog store reads a missing file as an empty catalog; here it is an error.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(file.c_str(), nullptr), &std::free);
  if (!real) {
    int e = errno;
    loomkit::setUnixError(error, e, loomkit::systemErrorText(e));
    return nullptr;
  }
  return AlbumData::newFromCacheFile(real.get(), std::nullopt, error);
}

}  // namespace

void CatalogCommand::printUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl catalog show [--json] FILE     decode a catalog file (albumData.dat or a peer's\n"
               "                                            /albumdata body; - reads standard input)\n"
               "  fotelloctl catalog fetch [--json] HOST[:PORT] [--password P] [--uuid UUID]\n"
               "                                            load an agent's catalog and show it\n");
}

namespace {

// A peer's catalog: with the stored password of --uuid, or with the digest of --password.
std::unique_ptr<AlbumData> fetch(const PeerCommand::PeerOptions& options, loomkit::Error* transport,
                                 loomkit::Error* error) {
  // A bad address fails here, with only error set and transport left empty.
  auto peer = AddressRemoteComputer::fromHostAndPort(options.address, options.uuid, error);
  if (!peer) return nullptr;
  // Quieted before the request, so a failure is reported only once, by reportFailure.
  AgentAddress::quietTransportWarnings();
  // transport receives the underlying connection failure, and error receives the overall one.
  return IQVData::albumDataFromRemoteComputer(*peer, options.headers(), transport, error);
}

}  // namespace

int CatalogCommand::run(const std::vector<std::string>& args) {
  // --password and --uuid take values; --json applies to both show and fetch.
  CommandLine line(args, {{"--json"}, {"--password", true}, {"--uuid", true}});
  if (line.wantsHelp()) {
    return CommandLine::printHelp(printUsage,
                                  "PORT is 17600 when left out. --password sends the digest of P; without it the\n"
                                  "password stored for --uuid (fotelloctl password set UUID), if any.\n");
  }
  if (!line.error().empty()) return CommandLine::usageError("catalog", line.error());
  const std::vector<std::string>& words = line.words();
  if (words.empty() || (words[0] != "show" && words[0] != "fetch")) {
    return CommandLine::usageError("catalog", words.empty() ? "show or fetch?" : "unknown catalog command " + words[0]);
  }
  const bool fetching = words[0] == "fetch";
  // Both verbs take exactly one operand after the verb.
  if (words.size() != 2) return CommandLine::usageError("catalog", fetching ? "give one HOST:PORT" : "give one FILE");
  if (!fetching && (line.has("--password") || line.has("--uuid"))) {
    return CommandLine::usageError("catalog", "--password and --uuid are for catalog fetch");
  }
  loomkit::Error error;
  std::unique_ptr<AlbumData> catalog;
  if (fetching) {
    PeerCommand::PeerOptions options;
    // The default port is applied first, so "nas" is both fetched and reported as "nas:17600".
    options.address = AgentAddress::withDefaultPort(words[1]);
    options.password = line.value("--password");
    // An empty identifier is passed when --uuid is absent.
    options.uuid = line.value("--uuid").value_or("");
    loomkit::Error transport;
    catalog = fetch(options, &transport, &error);
    // reportFailure prints the message and returns the exit status 1.
    if (!catalog) return AgentAddress::reportFailure(options.address, error, transport);
  } else {
    catalog = load(words[1], &error);
    if (!catalog) {
      std::fprintf(stderr, "fotelloctl: %s: %s\n", words[1].c_str(), error.description().c_str());
      return 1;
    }
  }
  // Either form of output follows only after a catalog was loaded; every failure has returned
  // before this point.
  if (line.has("--json")) printJSON(*catalog);
  else printSummary(*catalog);
  return 0;
}

}  // namespace fotello
