// One picture of the photo library: the paths of its files, its metadata and the digests that
// identify it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "loomkit/io/BufferedInputStream.h"
#include "loomkit/io/BufferedOutputStream.h"
#include "loomkit/shared/Error.h"

namespace loomkit {
class DictNode;
class PListEntryValues;
}

namespace fotello {

// Domain of the photo record's own failures (code -1).
inline constexpr std::string_view kPhotoErrorDomain = "PhotoErrorDomain";

// A value. It is filled by one thread (the index parser) and then shared read-only between
// threads inside a catalog; no member locks anything.
//
// The eight text fields live back to back in one buffer, so a photo costs one allocation however
// many of its fields are set. Together they hold at most kMaxTextBytes: a value that would pass
// that is stored as absent, and a record that holds more does not load.
class Photo {
 public:
  // What a successful stat gives of a file: its size and modification time.
  struct FileStamp {
    uint64_t size = 0;
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
  };
  // The stamps of a photo's original and edited file taken ahead of updateSHA1s, for example on
  // another thread; absent where there is no such file or the stat failed.
  struct FileStamps {
    std::optional<FileStamp> original;
    std::optional<FileStamp> modified;
  };
  // The stamp of the file at path (links followed); absent when the stat fails.
  static std::optional<FileStamp> stampOfFile(const char* path);

  static constexpr size_t kMaxTextBytes = UINT32_MAX;

  // The file work of one of a photo's files in a digest refresh.
  struct FileWork {
    enum class Outcome { kNotDone, kUnchanged, kHashed, kFailed };
    // Taken from the photo.
    std::string path;
    bool emptyFails = false;              // the original: an empty file is an error
    std::optional<FileStamp> digestStamp;  // what the photo's digest of the file was made for
    std::optional<FileStamp> stamp;        // taken ahead, when it was
    // Found by the work.
    Outcome outcome = Outcome::kNotDone;
    bool hashing = false;  // the file was to be hashed (whether or not that worked)
    FileStamp hashedStamp;
    std::string digest;
    std::optional<uint16_t> unexpectedEndMarker;
    loomkit::Error error;
    // Where the work made its error, which is logged only when the work is applied, so that the
    // error's trace line comes on the photo's thread and in order. Absent for an error made (and
    // logged) by the digest itself.
    std::optional<loomkit::SourceLocation> errorWhere;
  };
  // The file work of a digest refresh, apart from the photo so that it can be done on another
  // thread: taken from the photo with digestWork on the photo's thread, done with doDigestWork on
  // any thread without the photo, and applied back with applyDigestWork on the photo's thread,
  // which also logs there what was done. The modified file is looked at only after the original
  // succeeded.
  struct DigestWork {
    bool hasOriginal = false;
    bool hasModified = false;
    FileWork original;
    FileWork modified;
  };
  // Whether every file the photo has is stamped with the size and time its digest was made for,
  // so that a refresh with these stamps needs no file.
  bool hasCurrentDigests(const FileStamps& stamps) const;
  // The work of updateSHA1s, with the stamps taken ahead when given.
  DigestWork digestWork(const FileStamps* stamps = nullptr) const;
  // Looks at and hashes the files as needed. A file with a digest is looked at without being
  // opened (its stamp taken ahead, else a stat) and opened only when it changed; a file without a
  // digest is opened at once and sized on its descriptor: one open, one fstat, reads sized to the
  // file, one close.
  static void doDigestWork(DigestWork& work);
  // Takes the work's digests and stamps into the photo and logs what was done, as updateSHA1s.
  [[nodiscard]] bool applyDigestWork(DigestWork& work, loomkit::Error* error = nullptr);

  // A photo with nothing set, not even a key.
  Photo() = default;
  // A photo with the given library key and nothing else.
  explicit Photo(std::string_view iPhotoKey);

  // Sets the key and its number: the value of the key's leading decimal digits, 0 without any,
  // clamped to the 32-bit range.
  void setIPhotoKey(std::optional<std::string_view> key);

  // Index values by key; an empty value is stored as absent. "ImagePath", "OriginalPath",
  // "ThumbPath", "Caption", "ImageType"; other keys are ignored. Changing an "ImagePath" or
  // "OriginalPath" that held a value clears both digests, so updateSHA1s hashes again.
  void setString(std::string_view value, std::string_view key);
  // "Aspect Ratio" and "DateAsTimerInterval" (seconds since 2001-01-01 UTC); others ignored.
  void setReal(double value, std::string_view key);
  // Accepted and ignored for every key: a photo takes no integer or boolean index values.
  void setInteger(int64_t, std::string_view) {}
  void setBoolean(bool, std::string_view) {}
  // The keys a photo's dictionary in the index is read for: the five string keys, "Aspect Ratio"
  // and "DateAsTimerInterval" (integer or real), and "Roll" (integer), in this order.
  static constexpr std::array<std::string_view, 8> kDictionaryKeys = {
      "ImagePath", "OriginalPath", "ThumbPath", "Caption", "ImageType", "Aspect Ratio", "DateAsTimerInterval", "Roll"};
  // A photo's dictionary of the whole-document index reader: its kDictionaryKeys, each when
  // present with a value of its type.
  void setFromPlist(const loomkit::DictNode& dict);
  // The same from the values such a dictionary holds, as read for kDictionaryKeys (values read for
  // other keys are looked up by name).
  void setFromPlist(const loomkit::PListEntryValues& values);

  // Refreshes the digests of the original and the edited file, hashing a file only when it has
  // no digest yet or its size or modification time changed. Fails with "missing originalPath for
  // photo %s", "%s is an empty file" (PhotoErrorDomain -1), "%s: %s" for a failed stat
  // (UnixErrorDomain), or the digest's error; a failed digest is left absent.
  [[nodiscard]] bool updateSHA1s(loomkit::Error* error = nullptr);
  // The same, given the files' stamps taken earlier: a file stamped with the size and time its
  // digest was made for is not looked at again, one stamped otherwise is opened without a stat.
  [[nodiscard]] bool updateSHA1s(const FileStamps& stamps, loomkit::Error* error = nullptr);

  // Gives the file at path the original's modification time (microseconds, truncated) as its
  // access and modification times. Fails with "utimes(%s): %s" (UnixErrorDomain).
  [[nodiscard]] bool applyOriginalMTimeToFile(const std::string& path, loomkit::Error* error = nullptr) const;

  // Equal digests (absent equals absent), key, thumbnail path, original path, modified path
  // (absent equals absent), caption, image type, date taken and roll. An absent key, thumbnail
  // path, original path, caption or image type equals nothing, not even another absent one.
  bool isEqualToPhoto(const Photo& other) const;
  bool operator==(const Photo& other) const { return isEqualToPhoto(other); }
  // Agrees with isEqualToPhoto: the hash of the original digest.
  size_t hash() const;
  // Ascending by key number: negative, 0 or positive. Equal numbers compare equal.
  int compareByIPhotoKey(const Photo& other) const;

  // The record's seventeen values in the typed encoding; stops at the first failed value.
  [[nodiscard]] bool writeToStream(loomkit::BufferedOutputStream& to, loomkit::Error* error = nullptr) const;
  // Reads one record; nothing when any value fails (the stream's or the encoder's error) or the
  // texts hold more than kMaxTextBytes ("photo texts of %llu bytes", kPhotoErrorDomain -1).
  [[nodiscard]] static std::optional<Photo> initFromStream(loomkit::BufferedInputStream& from,
                                                           loomkit::Error* error = nullptr);
  // The fewest bytes one record occupies: every string absent, both doubles empty texts.
  static constexpr uint64_t kMinimumRecordSize = 8 * 1 + 2 * 9 + 7 * 8;

  std::optional<std::string_view> originalSHA1() const { return text(kOriginalSHA1); }
  std::optional<std::string_view> modifiedSHA1() const { return text(kModifiedSHA1); }
  std::optional<std::string_view> iPhotoKey() const { return text(kIPhotoKey); }
  int32_t iPhotoKeyNumber() const { return iPhotoKeyNumber_; }
  std::optional<std::string_view> imagePath() const { return text(kImagePath); }
  // The "OriginalPath" value itself: present only for edited photos.
  std::optional<std::string_view> originalPathValue() const { return text(kOriginalPath); }
  std::optional<std::string_view> thumbPath() const { return text(kThumbPath); }
  std::optional<std::string_view> caption() const { return text(kCaption); }
  std::optional<std::string_view> imageType() const { return text(kImageType); }
  double aspectRatio() const { return aspectRatio_; }
  // Seconds since 2001-01-01 00:00:00 UTC.
  double dateTaken() const { return dateTaken_; }
  uint64_t rollId() const { return rollId_; }
  uint64_t originalFileSize() const { return originalFileSize_; }
  int64_t originalMtimeSec() const { return originalMtimeSec_; }
  int64_t originalMtimeNsec() const { return originalMtimeNsec_; }
  uint64_t modifiedFileSize() const { return modifiedFileSize_; }
  int64_t modifiedMtimeSec() const { return modifiedMtimeSec_; }
  int64_t modifiedMtimeNsec() const { return modifiedMtimeNsec_; }

  // The unedited file: "OriginalPath" when set, else "ImagePath".
  std::optional<std::string_view> originalPath() const;
  // The edited file: "ImagePath" when "OriginalPath" is set, else absent.
  std::optional<std::string_view> modifiedPath() const;
  // The last path component of originalPath(), or absent.
  std::optional<std::string_view> originalFileName() const;

  // "<Photo: key=%s originalPath=%s modifiedPath=%s originalSHA1=%s modifiedSHA1=%s>", "(null)"
  // for absent values.
  std::string description() const;

 private:
  enum TextField : int {
    kOriginalSHA1,
    kModifiedSHA1,
    kIPhotoKey,
    kImagePath,
    kOriginalPath,
    kThumbPath,
    kCaption,
    kImageType,
    kTextFieldCount
  };

  std::optional<std::string_view> text(TextField field) const;
  void setText(TextField field, std::optional<std::string_view> value);
  // Sets a path and clears the digests when it replaces a different value.
  void setPath(TextField field, std::optional<std::string_view> value);
  // setFromPlist's work on either form of the dictionary.
  template <class Values>
  void setFromValues(const Values& values);
  void clearModifiedState();

  std::string text_;                    // the present text fields, back to back, in TextField order
  uint32_t ends_[kTextFieldCount] = {}; // end of each field in text_; it starts where the previous ends
  uint8_t present_ = 0;                 // bit i set when field i is present
  int32_t iPhotoKeyNumber_ = 0;
  double aspectRatio_ = 0;
  double dateTaken_ = 0;
  uint64_t rollId_ = 0;
  uint64_t originalFileSize_ = 0;
  int64_t originalMtimeSec_ = 0;
  int64_t originalMtimeNsec_ = 0;
  uint64_t modifiedFileSize_ = 0;
  int64_t modifiedMtimeSec_ = 0;
  int64_t modifiedMtimeNsec_ = 0;
};

}  // namespace fotello
