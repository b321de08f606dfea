// One attempt at one original photo of a peer, shared by the agent's automatic passes and the
// desktop application's imports: the request to each of the peer's addresses in turn, the file
// claimed under a safe name in a download folder of its own, its bytes checked against the
// announced digest as they arrive and bounded by the free space and the announced size, and the
// original's modification time given to it. Retries, progress and imports are the caller's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/AlbumData.h"
#include "catalog/Photo.h"
#include "loomkit/shared/Error.h"
#include "protocol/RemoteComputer.h"

namespace fotello {

// Used on one retrieval thread; holds only its settings. The peer (which must outlive it) is read
// through its own lock: its service at every attempt, so a peer that went away fails the next one.
class PhotoDownloader {
 public:
  static constexpr uint64_t kBytesPerGB = 1000000000;

  // The caller's error domain and the codes it reports these failures with.
  struct Errors {
    std::string_view domain;
    // Free space below the minimum (before a photo, or a file that would take it below).
    int64_t freeSpace;
    // A photo without a valid digest, or bytes that are not the announced photo.
    int64_t digestMismatch;
    // The peer's service is gone.
    int64_t serviceGone;
    // The caller abandoned the download (through the flag given to the constructor).
    int64_t abandoned = 0;
  };
  // The free bytes of the file system holding a path; nothing with the error.
  using FreeBytes = std::function<std::optional<uint64_t>(const std::string& path, loomkit::Error* error)>;
  // What the free-space check before a photo leaves: the most its file may take.
  struct SpaceBudget {
    uint64_t aboveMinimum = 0;
    uint64_t minFreeDiskSpaceGB = 0;
  };
  // Where a photo's file goes: root is the retrieval's download folder, folder the roll's folder
  // in it (or root), fileName one safe path component.
  struct Destination {
    std::string root;
    std::string folder;
    std::string fileName;
  };

  // abandon, when given (it must outlive the downloader), may be set from any thread: the file
  // under way then fails at its next bytes, with errors.abandoned.
  PhotoDownloader(const RemoteComputer& peer, Errors errors, const std::atomic<bool>* abandon = nullptr);

  // statvfs: the bytes available to unprivileged users.
  static std::optional<uint64_t> fileSystemFreeBytes(const std::string& path, loomkit::Error* error);
  // The check made before each photo: fails with errors.freeSpace and "Free disk space is below
  // the minimum %luGB" when the free bytes, in decimal gigabytes rounded down, are below the
  // minimum (or with the error of freeBytes).
  std::optional<SpaceBudget> checkFreeSpace(const FreeBytes& freeBytes, const std::string& folder,
                                            uint64_t minFreeDiskSpaceGB, loomkit::Error* error) const;

  // The root of the download folders: "Data.noindex/incoming" in the data directory, on the
  // library's disk rather than a RAM-backed /tmp.
  static std::string defaultDownloadRoot();
  // Makes root and its missing parents (0700), removes the folders in root whose names start with
  // prefix and that isStale accepts (given their paths; logged as "removing the unfinished
  // downloads %s"), and makes a new folder prefix + six random characters (0700) there.
  static std::optional<std::string> makeDownloadFolder(const std::string& root, std::string_view prefix,
                                                       const std::function<bool(const std::string& path)>& isStale,
                                                       loomkit::Error* error);
  // Removes a download folder and everything in it; failures are logged.
  static void removeDownloadFolder(const std::string& path);
  // Makes each missing folder of path with mode 0700; an existing one must be a folder.
  static bool makePrivateFolders(const std::string& path, loomkit::Error* error);

  // A folder per roll the catalog knows (its name, else "Roll N"), the photo's original file name
  // (else its digest, with its type's extension), each reduced to one safe component.
  static Destination destinationFor(const std::string& root, const Photo& photo, const AlbumData::RollMap& rolls);
  // path made unique among existing files: "NAME_2.EXT", "NAME_3.EXT", ... (the extension being
  // the last dot and the word characters after it; without one the number goes at the end).
  static std::string uniquePath(const std::string& path);

  // One attempt: GET /photos/DIGEST/fullsize from each address of the peer until one answers,
  // into a new file of the destination (made unique, claimed with O_EXCL|O_NOFOLLOW, mode 0644
  // once complete). Returns the file's path. A failed attempt leaves no file behind: an address
  // that does not answer is logged at WARN ("%s failed: %s") and the next one tried, the last
  // such error failing the attempt; a status other than 200 fails with "HTTP error %d" in
  // IQVData::httpErrorDomain(); bytes beyond the budget fail with errors.freeSpace, beyond the
  // announced size or with another digest with errors.digestMismatch; a peer without service with
  // errors.serviceGone and "The Fotello service went away".
  std::optional<std::string> downloadOnce(const Photo& photo, const Destination& destination,
                                          const SpaceBudget& budget, loomkit::Error* error) const;

 private:
  enum class Outcome { kWritten, kNoAnswer, kFailed };
  // The password stored for the peer, if any; a failing store is logged.
  std::optional<std::string> peerPassword() const;
  Outcome downloadFrom(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                       Destination& where, const Photo& photo, const std::string& sha1, const SpaceBudget& budget,
                       std::string* writtenPath, loomkit::Error* transportFailure, loomkit::Error* error) const;

  const RemoteComputer& peer_;
  const Errors errors_;
  const std::atomic<bool>* const abandon_;
};

}  // namespace fotello
