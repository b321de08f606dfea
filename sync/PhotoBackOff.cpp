/*
 * Keeps the per-photo back-off table in memory as a hash map from digest text to failure count and
 * retry time, and mirrors it to a text file. load rebuilds the map from the file and drops
 * malformed, zero-failure and long-expired lines. recordFailure and recordSuccess change one entry
 * and then rewrite the whole file through save, so after each change the file matches the map.
 * waitingUntil only reads the map.
 */
#include "sync/PhotoBackOff.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "catalog/LibraryDataDirectory.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

namespace {

// A line is at most 40 + 1 + 10 + 1 + 20 + 1 bytes.
constexpr size_t kMaxFileLength = PhotoBackOff::kMaxEntries * 96;

// Succeeds only when the whole text is one number of T's type: an empty text, a value that
// from_chars rejects or that overflows T, or trailing characters such as "12x" all fail.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string PhotoBackOff::pathForIPhotoLibraryPath(std::string_view iPhotoLibraryPath) {
  return LibraryDataDirectory::filePath(iPhotoLibraryPath, "photo_backoff.txt");
}

PhotoBackOff::PhotoBackOff(std::string path) : path_(std::move(path)) {}

bool PhotoBackOff::load(std::time_t now, loomkit::Error* error) {
  // Cleared first, so a failed read leaves an empty table; a missing file (ENOENT) counts as
  // success with no entries.
  entries_.clear();
  loomkit::Error readError;
  std::optional<std::string> text = loomkit::FileSystem::readRegularFile(path_, kMaxFileLength, &readError);
  if (!text) {
    if (readError.is(loomkit::kUnixErrorDomain, ENOENT)) return true;
    return loomkit::passError(error, readError);
  }
  std::string_view rest(*text);
  // The limit counts accepted entries only; skipped lines do not use it up.
  while (!rest.empty() && entries_.size() < kMaxEntries) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline gets npos, so substr takes the rest and the loop then ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t first = line.find(' ');
    // Example: for "d 3 500", first is 1 and second is 3, giving the digest "d", failures "3" and
    // time "500"; a line with fewer than two spaces is skipped.
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view sha1 = line.substr(0, first);
    Entry entry;
    int64_t notBefore = 0;
    // A zero count is rejected because recordFailure never writes one; a further space after the
    // time makes the last field fail to parse.
    if (!loomkit::SHA1Hash::isDigestText(sha1) || !parseNumber(line.substr(first + 1, second - first - 1), entry.failures) ||
        !parseNumber(line.substr(second + 1), notBefore) || entry.failures == 0) {
      continue;
    }
    entry.notBefore = static_cast<std::time_t>(notBefore);
    // Long-expired entries are dropped only here, at load time.
    if (entry.notBefore + kForgetAfterSeconds < now) continue;
    // A digest that appears twice keeps its last valid line.
    entries_[std::string(sha1)] = entry;
  }
  return true;
}

std::optional<std::time_t> PhotoBackOff::waitingUntil(std::string_view sha1, std::time_t now) const {
  auto it = entries_.find(std::string(sha1));
  // A wait that ends exactly at now is already over.
  if (it == entries_.end() || it->second.notBefore <= now) return std::nullopt;
  return it->second.notBefore;
}

uint32_t PhotoBackOff::recordFailure(std::string_view sha1, std::time_t now) {
  if (!loomkit::SHA1Hash::isDigestText(sha1)) return 0;
  auto it = entries_.find(std::string(sha1));
  if (it == entries_.end()) {
    // Eviction is a linear scan, done only when a new digest arrives while the table is full.
    if (entries_.size() >= kMaxEntries) {
      // Full: the entry whose wait ends first makes room.
      auto soonest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.notBefore < b.second.notBefore;
      });
      entries_.erase(soonest);
    }
    it = entries_.emplace(std::string(sha1), Entry()).first;
  }
  Entry& entry = it->second;
  entry.failures = entry.failures == UINT32_MAX ? UINT32_MAX : entry.failures + 1;
  int64_t delay = kFirstDelaySeconds;
  // The delay is 60 * 2^(failures-1), and the loop stops doubling once the cap is passed, so a
  // large count cannot overflow: 1 failure gives 60 s, 3 give 240 s, and 12 reach 122880, which
  // the min cuts to one day.
  for (uint32_t i = 1; i < entry.failures && delay < kMaxDelaySeconds; ++i) delay *= 2;
  entry.notBefore = now + std::min(delay, kMaxDelaySeconds);
  save();
  return entry.failures;
}

void PhotoBackOff::recordSuccess(std::string_view sha1) {
  // Only a digest that had an entry triggers a write; successes of photos never set aside write
  // nothing.
  if (entries_.erase(std::string(sha1)) > 0) save();
}

void PhotoBackOff::save() const {
  std::string text;
  text.reserve(entries_.size() * 64);
  for (const auto& [sha1, entry] : entries_) {
    text += loomkit::strprintf("%s %u %lld\n", sha1.c_str(), entry.failures, static_cast<long long>(entry.notBefore));
  }
  loomkit::Error error;
  // A failure of either step is only logged; the map keeps the change and the next save writes it
  // again.
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(path_, &error) ||
      !loomkit::FileSystem::writeFileAtomically(path_, text.data(), text.size(), &error)) {
    LOG_ERROR("error saving %s: %s", path_.c_str(), error.description().c_str());
  }
}

}  // namespace fotello
