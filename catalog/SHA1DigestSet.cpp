/*
 * Keeps digests as sorted, distinct 20-byte arrays. Texts are encoded into records and the first
 * 20 bytes taken, and lookups use binary search. load and add append first and then restore the
 * order. save writes each digest back as a full record padded with zeros, gathering records into
 * batched writes.
 */
#include "catalog/SHA1DigestSet.h"

#include <algorithm>
#include <cstring>

#include "loomkit/io/FileSystem.h"
#include "loomkit/io/Streams.h"
#include "loomkit/shared/Log.h"

namespace fotello {

namespace {

std::optional<SHA1DigestSet::Digest> digestOf(std::string_view sha1) {
  SHA1Records::Record record;
  if (!SHA1Records::encode(sha1, record)) return std::nullopt;
  SHA1DigestSet::Digest digest;
  // Copies only the digest part of the record; the zero padding is dropped here and added back by
  // save.
  std::memcpy(digest.data(), record, digest.size());
  return digest;
}

void sortAndDropRepeats(std::vector<SHA1DigestSet::Digest>& digests) {
  std::sort(digests.begin(), digests.end());
  digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
}

}  // namespace

bool SHA1DigestSet::load(const std::string& path, loomkit::Error* error) {
  const bool read = SHA1Records::readDigests(
      path,
      [this](const uint8_t* bytes) {
        // Digests are appended unsorted; the sort below restores order for all of them, including
        // any held before the load.
        Digest& digest = digests_.emplace_back();
        std::memcpy(digest.data(), bytes, digest.size());
      },
      error);
  // This runs even when the read failed, so the digests read so far still leave the set sorted and
  // distinct.
  sortAndDropRepeats(digests_);
  digests_.shrink_to_fit();
  return read;
}

bool SHA1DigestSet::contains(std::string_view sha1) const {
  const std::optional<Digest> digest = digestOf(sha1);
  // Malformed text yields no digest and so is never found.
  return digest && std::binary_search(digests_.begin(), digests_.end(), *digest);
}

void SHA1DigestSet::add(const std::vector<std::string>& sha1s, const std::string& path) {
  const size_t before = digests_.size();
  for (const std::string& sha1 : sha1s) {
    if (std::optional<Digest> digest = digestOf(sha1)) {
      digests_.push_back(*digest);
    } else {
      LOG_WARN("leaving '%s' out of %s: sha1 must be 20 bytes", sha1.c_str(), path.c_str());
    }
  }
  if (digests_.size() == before) return;
  // The new ones sorted, then merged into the old ones in place.
  const auto middle = digests_.begin() + static_cast<std::ptrdiff_t>(before);
  // Only the new tail needs sorting, since the old part already is. Example: with [a,c] held and
  // c, b added, the tail becomes [b,c], the merge gives [a,b,c,c], and unique gives [a,b,c].
  std::sort(middle, digests_.end());
  std::inplace_merge(digests_.begin(), middle, digests_.end());
  digests_.erase(std::unique(digests_.begin(), digests_.end()), digests_.end());
}

bool SHA1DigestSet::save(const std::string& path, loomkit::Error* error) const {
  if (digests_.empty()) return true;
  // Written beside the file and renamed over it: a reader in the other program sees the old set or
  // the new one, and a failed write leaves the old one.
  return loomkit::FileSystem::replaceFileAtomically(
      path,
      [this](loomkit::OutputStream& out, loomkit::Error* e) {
        std::string chunk;
        // 4096 records of 32 bytes, so at most 128 KiB are gathered before each write.
        constexpr size_t kRecordsPerWrite = 4096;
        chunk.reserve(kRecordsPerWrite * SHA1Records::kRecordSize);
        for (size_t i = 0; i < digests_.size(); ++i) {
          chunk.append(reinterpret_cast<const char*>(digests_[i].data()), digests_[i].size());
          chunk.append(SHA1Records::kRecordSize - digests_[i].size(), '\0');
          // A chunk is written when it is full or at the last digest, so the final short chunk
          // still goes out.
          if (chunk.size() >= kRecordsPerWrite * SHA1Records::kRecordSize || i + 1 == digests_.size()) {
            if (!loomkit::Streams::writeFully(out, chunk.data(), chunk.size(), e)) return false;
            chunk.clear();
          }
        }
        return true;
      },
      nullptr, error, 0644);
}

}  // namespace fotello
