/*
 * Models one catalog photo. Its text fields are packed into a single string, with running end
 * offsets and a presence bitmask; its numbers (aspect ratio, date, roll, file sizes and
 * modification times) are kept beside them. Values arrive from a plist dictionary or from a stream
 * record, and changing a present original or image path drops both digests. Digests are refreshed
 * in three steps. digestWork copies the paths and stored stamps out of the photo, doDigestWork
 * stats and hashes using only the work, and applyDigestWork writes the results back and logs
 * failures. A file whose size and modification time match the stamp recorded with its digest is
 * not hashed again.
 */
#include "catalog/Photo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>

#include "loomkit/crypto/BlockReader.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/DoubleIO.h"
#include "loomkit/io/IntegerIO.h"
#include "loomkit/io/StringIO.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/plist/PListEntryValues.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

// The value of the leading decimal digits after blanks and an optional sign, clamped to 32 bits.
int32_t keyNumber(std::string_view key) {
  // For ' -42abc' the scan skips the blank, takes the sign, reads 42 and stops at 'a', giving -42.
  // A key with no digits gives 0.
  size_t i = 0;
  while (i < key.size() && (key[i] == ' ' || key[i] == '\t' || key[i] == '\n')) ++i;
  bool negative = false;
  if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
  int64_t value = 0;
  for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
    value = value * 10 + (key[i] - '0');
    // Stopping just past INT32_MAX+1 keeps the int64 from overflowing on long digit runs, yet
    // still lets '-2147483648' reach INT32_MIN exactly.
    if (value > int64_t{INT32_MAX} + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::optional<std::string_view> nonEmpty(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// Both present and equal: the rule of the fields where an absent value equals nothing.
bool presentAndEqual(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  return a && b && *a == *b;
}

// An absent value prints as '(null)'. Otherwise the value is copied into storage, so the pointer
// is NUL-terminated and lives as long as storage does.
const char* orNull(const std::optional<std::string_view>& value, std::string& storage) {
  if (!value) return "(null)";
  storage.assign(*value);
  return storage.c_str();
}

}  // namespace

Photo::Photo(std::string_view iPhotoKey) { setIPhotoKey(iPhotoKey); }

// Field i runs from the end of field i-1 (or from 0) to ends_[i]. An absent field has zero length
// and its bit clear in present_.
std::optional<std::string_view> Photo::text(TextField field) const {
  if (!(present_ & (1u << field))) return std::nullopt;
  size_t start = field == 0 ? 0 : ends_[field - 1];
  return std::string_view(text_.data() + start, ends_[field] - start);
}

void Photo::setText(TextField field, std::optional<std::string_view> value) {
  size_t start = field == 0 ? 0 : ends_[field - 1];
  size_t oldLength = ends_[field] - start;
  std::string copy;  // the value may be a view into text_ itself
  // std::less gives a total order on pointers, so testing whether value points into text_ is
  // defined even for unrelated buffers. Such a value is copied first because replace moves the
  // bytes under it.
  const std::less<const char*> before;
  if (value && !before(value->data(), text_.data()) && before(value->data(), text_.data() + text_.size())) {
    copy.assign(*value);
    value = copy;
  }
  size_t newLength = value ? value->size() : 0;
  // A value that would push the packed text past kMaxTextBytes is stored as absent instead. The
  // limit minus the other fields' bytes is compared, so no sum can overflow.
  if (newLength > kMaxTextBytes - (text_.size() - oldLength)) {
    value = std::nullopt;
    newLength = 0;
  }
  text_.replace(start, oldLength, value ? value->data() : "", newLength);
  // Every end from this field on shifts by the change in length. For example, replacing a 3-byte
  // field with 5 bytes adds 2 to this end and to each following one.
  for (int i = field; i < kTextFieldCount; ++i) ends_[i] = static_cast<uint32_t>(ends_[i] - oldLength + newLength);
  if (value) present_ |= static_cast<uint8_t>(1u << field);
  else present_ &= static_cast<uint8_t>(~(1u << field));
}

void Photo::setIPhotoKey(std::optional<std::string_view> key) {
  setText(kIPhotoKey, key);
  // The key's leading number is cached for compareByIPhotoKey, and an absent key counts as 0.
  iPhotoKeyNumber_ = key ? keyNumber(*key) : 0;
}

void Photo::setPath(TextField field, std::optional<std::string_view> value) {
  std::optional<std::string_view> old = text(field);
  // Only a change away from a present value drops the digests. Setting a first path, or the same
  // path again, keeps them, while clearing a present path drops them.
  const bool replaced = old && old != value;
  setText(field, value);
  if (replaced) {
    setText(kOriginalSHA1, std::nullopt);
    setText(kModifiedSHA1, std::nullopt);
  }
}

void Photo::setString(std::string_view value, std::string_view key) {
  // An empty plist string counts as absent and clears the field. Keys other than the five below
  // are ignored.
  std::optional<std::string_view> v = nonEmpty(value);
  if (key == "ImagePath") setPath(kImagePath, v);
  else if (key == "OriginalPath") setPath(kOriginalPath, v);
  else if (key == "ThumbPath") setText(kThumbPath, v);
  else if (key == "Caption") setText(kCaption, v);
  else if (key == "ImageType") setText(kImageType, v);
}

void Photo::setReal(double value, std::string_view key) {
  if (key == "Aspect Ratio") aspectRatio_ = value;
  else if (key == "DateAsTimerInterval") dateTaken_ = value;
}

namespace {

// A photo's dictionary as a tree, its values found by place in Photo::kDictionaryKeys.
struct DictionaryValues {
  const loomkit::DictNode& dict;
  // A missing node leaves the field untouched. A string node without a value gives an empty view,
  // which setString turns into clearing the field.
  std::optional<std::string_view> string(size_t i) const {
    const loomkit::StringNode* node = dict.stringNodeForKey(Photo::kDictionaryKeys[i]);
    if (!node) return std::nullopt;
    const std::optional<std::string>& value = node->stringValue();
    return value ? std::string_view(*value) : std::string_view();
  }
  std::optional<int64_t> integer(size_t i) const {
    const loomkit::IntegerNode* node = dict.integerNodeForKey(Photo::kDictionaryKeys[i]);
    return node ? std::optional<int64_t>(node->longlongValue()) : std::nullopt;
  }
  std::optional<double> real(size_t i) const {
    const loomkit::RealNode* node = dict.realNodeForKey(Photo::kDictionaryKeys[i]);
    return node ? std::optional<double>(node->doubleValue()) : std::nullopt;
  }
};

}  // namespace

template <class Values>
void Photo::setFromValues(const Values& values) {
  // By place in kDictionaryKeys: five strings (the text fields from kImagePath on, in the same
  // order), two numbers, the roll. The text grows at most once, to the size it will have; a photo
  // taken over with the same values keeps its text as it is.
  size_t textBytes = text_.size();
  for (size_t i = 0; i < 5; ++i) {
    if (std::optional<std::string_view> value = values.string(i)) {
      // Only fields about to receive a value count, each as its new size minus its current size.
      // For example, a 10-byte text replacing a 4-byte path in a 100-byte text gives 106.
      textBytes = textBytes + value->size() - text(static_cast<TextField>(kImagePath + i)).value_or("").size();
    }
  }
  // The reserve is capped at kMaxTextBytes, since setText refuses anything beyond it.
  if (textBytes > text_.capacity()) text_.reserve(std::min(textBytes, kMaxTextBytes));
  for (size_t i = 0; i < 5; ++i) {
    if (std::optional<std::string_view> text = values.string(i)) setString(*text, kDictionaryKeys[i]);
  }
  for (size_t i = 5; i < 7; ++i) {
    // A number written as an integer in the plist is taken as a real.
    if (std::optional<double> real = values.real(i)) setReal(*real, kDictionaryKeys[i]);
    else if (std::optional<int64_t> integer = values.integer(i)) setReal(static_cast<double>(*integer), kDictionaryKeys[i]);
  }
  if (std::optional<int64_t> roll = values.integer(7)) rollId_ = static_cast<uint64_t>(*roll);
}

void Photo::setFromPlist(const loomkit::DictNode& dict) { setFromValues(DictionaryValues{dict}); }

void Photo::setFromPlist(const loomkit::PListEntryValues& values) {
  // Values read for exactly kDictionaryKeys (the same array, compared by address) are used by
  // place, with no search by name.
  if (values.keys().data() == kDictionaryKeys.data() && values.keys().size() == kDictionaryKeys.size()) {
    return setFromValues(values);
  }
  // Values read for other keys: each of ours found by name.
  struct ByName {
    const loomkit::PListEntryValues& values;
    std::optional<size_t> place(size_t i) const {
      // A negative index means the key was not read, and that field is then left untouched.
      int at = values.indexOf(kDictionaryKeys[i]);
      return at < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(at));
    }
    std::optional<std::string_view> string(size_t i) const { return place(i) ? values.string(*place(i)) : std::nullopt; }
    std::optional<int64_t> integer(size_t i) const { return place(i) ? values.integer(*place(i)) : std::nullopt; }
    std::optional<double> real(size_t i) const { return place(i) ? values.real(*place(i)) : std::nullopt; }
  };
  setFromValues(ByName{values});
}

void Photo::clearModifiedState() {
  // Digest and stamp are cleared together; digestWork only offers a stamp when its digest is
  // present.
  setText(kModifiedSHA1, std::nullopt);
  modifiedFileSize_ = 0;
  modifiedMtimeSec_ = 0;
  modifiedMtimeNsec_ = 0;
}

std::optional<Photo::FileStamp> Photo::stampOfFile(const char* path) {
  struct stat st;
  // stat follows symbolic links, and st_mtim is the POSIX modification time with nanoseconds.
  if (::stat(path, &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

namespace {

bool sameStamp(const Photo::FileStamp& a, const Photo::FileStamp& b) {
  return a.size == b.size && a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec;
}

Photo::FileStamp stampOf(const struct stat& st) {
  return Photo::FileStamp{static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Marks the work failed and returns false, so callers can return its result directly.
bool failWork(Photo::FileWork& work) {
  work.outcome = Photo::FileWork::Outcome::kFailed;
  return false;
}

// Fails the work with an error that is logged when the work is applied.
bool failWith(Photo::FileWork& work, std::string_view domain, int64_t code, std::string description,
              loomkit::SourceLocation where = loomkit::SourceLocation::current()) {
  work.error = Error(std::string(domain), code, std::move(description));
  work.errorWhere = where;
  return failWork(work);
}

bool failWithErrno(Photo::FileWork& work, int errnum, std::string description,
                   loomkit::SourceLocation where = loomkit::SourceLocation::current()) {
  return failWith(work, loomkit::kUnixErrorDomain, errnum, std::move(description), where);
}

bool failEmpty(Photo::FileWork& work) {
  return failWith(work, kPhotoErrorDomain, -1, strprintf("%s is an empty file", work.path.c_str()));
}

// The status of the work's file, following links; on failure "%s: %s" (UnixErrorDomain).
bool statForWork(Photo::FileWork& work, struct stat& st) {
  if (::stat(work.path.c_str(), &st) == 0) return true;
  const int e = errno;
  return failWithErrno(work, e, strprintf("%s: %s", work.path.c_str(), loomkit::systemErrorText(e).c_str()));
}

// Looks at the file by its stamp taken ahead or a stat: an unchanged file keeps its digest.
// Returns false when the work is over (unchanged, or failed).
bool needsHashing(Photo::FileWork& work) {
  // A stamp taken ahead by the caller saves a stat; without one, the file is stat'ed here.
  std::optional<Photo::FileStamp> stamp = work.stamp;
  if (!stamp) {
    struct stat st;
    if (!statForWork(work, st)) return false;
    stamp = stampOf(st);
  }
  // An empty file whose work has emptyFails set fails before the stamp check, even if its digest
  // was recorded against size 0.
  if (work.emptyFails && stamp->size == 0) return failEmpty(work);
  // doFileWork calls this only with digestStamp set.
  if (sameStamp(*stamp, *work.digestStamp)) {
    work.outcome = Photo::FileWork::Outcome::kUnchanged;
    return false;
  }
  return true;
}

// Opens, sizes and hashes the file. When it cannot be opened, a stat tells a missing or empty
// file (or one back to its digest's stamp) from one that cannot be read.
void hashFile(Photo::FileWork& work) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open of a
  // FIFO or device from blocking.
  const int fd = ::open(work.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int openErrno = errno;
    struct stat st;
    if (!statForWork(work, st)) return;
    if (work.emptyFails && st.st_size == 0) return void(failEmpty(work));
    if (work.digestStamp && sameStamp(stampOf(st), *work.digestStamp)) {
      work.outcome = Photo::FileWork::Outcome::kUnchanged;
      return;
    }
    // hashing is set so that applyDigestWork clears the stored digest for this open failure and
    // logs it as a hashing failure.
    work.hashing = true;
    return void(failWithErrno(work, openErrno, loomkit::systemErrorText(openErrno)));
  }
  struct stat st;
  // fstat on the open descriptor stamps exactly the bytes about to be hashed; that stamp is
  // recorded even if the path changes later.
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return void(failWithErrno(work, e, strprintf("%s: %s", work.path.c_str(), loomkit::systemErrorText(e).c_str())));
  }
  work.hashedStamp = stampOf(st);
  if (work.emptyFails && st.st_size == 0) {
    ::close(fd);
    return void(failEmpty(work));
  }
  work.hashing = true;
  const uint64_t size = work.hashedStamp.size;
  // Read-ahead for files of more than one read; small files are one read of their size.
  if (size > loomkit::BlockReader::kBlockSize) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The hasher may set unexpectedEndMarker, which applyDigestWork later logs as a warning.
  std::optional<std::string> digest =
      loomkit::SHA1Hash::hashPhotoDescriptor(fd, size, work.path, &work.unexpectedEndMarker, &work.error);
  ::close(fd);
  if (!digest) return void(failWork(work));
  work.digest = std::move(*digest);
  work.outcome = Photo::FileWork::Outcome::kHashed;
}

void doFileWork(Photo::FileWork& work) {
  // A file with no recorded digest is always hashed; one with a digest is hashed only when its
  // stamp differs.
  if (work.digestStamp && !needsHashing(work)) return;
  hashFile(work);
}

}  // namespace

Photo::DigestWork Photo::digestWork(const FileStamps* stamps) const {
  DigestWork work;
  std::optional<std::string_view> original = originalPath();
  // A photo with neither an original nor an image path gives an empty work, which applyDigestWork
  // rejects.
  if (!original) return work;
  work.hasOriginal = true;
  work.original.path.assign(*original);
  // Only the original fails when empty; an empty modified file is hashed like any other.
  work.original.emptyFails = true;
  // The stored stamp is offered only together with a digest, so a missing digest always forces
  // hashing.
  if (originalSHA1()) work.original.digestStamp = FileStamp{originalFileSize_, originalMtimeSec_, originalMtimeNsec_};
  if (stamps) work.original.stamp = stamps->original;
  std::optional<std::string_view> modified = modifiedPath();
  if (!modified) return work;
  work.hasModified = true;
  work.modified.path.assign(*modified);
  if (modifiedSHA1()) work.modified.digestStamp = FileStamp{modifiedFileSize_, modifiedMtimeSec_, modifiedMtimeNsec_};
  if (stamps) work.modified.stamp = stamps->modified;
  return work;
}

void Photo::doDigestWork(DigestWork& work) {
  if (!work.hasOriginal) return;
  doFileWork(work.original);
  // A failed original stops the modified file from being looked at; an unchanged or hashed
  // original lets it go on.
  if (work.original.outcome == FileWork::Outcome::kFailed || !work.hasModified) return;
  doFileWork(work.modified);
}

bool Photo::applyDigestWork(DigestWork& work, Error* error) {
  if (!work.hasOriginal) {
    return loomkit::setError(error, kPhotoErrorDomain, -1,
                             strprintf("missing originalPath for photo %s", description().c_str()));
  }
  // Returns false with the file's error. On success it stores the new digest along with the stamp
  // of the bytes hashed.
  auto apply = [&](FileWork& file, const char* which, TextField field, uint64_t& size, int64_t& sec,
                   int64_t& nsec) {
    if (file.outcome == FileWork::Outcome::kUnchanged) {
      LOG_TRACE("NOT re-hashing %s %s", which, file.path.c_str());
      return true;
    }
    auto logError = [&] {
      if (file.errorWhere && loomkit::Log::enabled(loomkit::Log::kTrace)) {
        loomkit::Log::write(loomkit::Log::kTrace, nullptr, file.errorWhere->file_name(),
                            static_cast<int>(file.errorWhere->line()), file.error.description());
      }
    };
    // When the failure's source place is known, it is logged at trace level. A failure during
    // hashing also clears the stored digest, while a failed stat or empty file before hashing
    // keeps it.
    if (!file.hashing) logError();  // a stat or an empty file failed before any hashing
    if (file.hashing) LOG_DEBUG("re-hashing %s %s", which, file.path.c_str());
    if (file.outcome != FileWork::Outcome::kHashed) {
      if (file.hashing) logError();
      if (file.hashing) setText(field, std::nullopt);  // a failed digest is left absent
      return loomkit::passError(error, file.error);
    }
    if (file.unexpectedEndMarker) LOG_WARN("unexpected end marker in JPEG: 0x%04x", *file.unexpectedEndMarker);
    // Only a fresh hash overwrites the digest and stamp; an unchanged outcome leaves both as they
    // were.
    setText(field, file.digest);
    size = file.hashedStamp.size;
    sec = file.hashedStamp.mtimeSec;
    nsec = file.hashedStamp.mtimeNsec;
    return true;
  };
  // A failed original returns before the modified work is applied, leaving the modified state as
  // it was.
  if (!apply(work.original, "original", kOriginalSHA1, originalFileSize_, originalMtimeSec_, originalMtimeNsec_)) {
    return false;
  }
  if (!work.hasModified) {
    // Without a modified path, any stale modified digest and stamp are dropped.
    clearModifiedState();
    return true;
  }
  return apply(work.modified, "modified", kModifiedSHA1, modifiedFileSize_, modifiedMtimeSec_, modifiedMtimeNsec_);
}

bool Photo::hasCurrentDigests(const FileStamps& stamps) const {
  auto current = [](const std::optional<FileStamp>& stamp, uint64_t size, int64_t sec, int64_t nsec) {
    return stamp && sameStamp(*stamp, FileStamp{size, sec, nsec});
  };
  // A recorded original size of 0 never counts as current, so such a photo always goes through the
  // full work.
  if (!originalPath() || !originalSHA1() || originalFileSize_ == 0 ||
      !current(stamps.original, originalFileSize_, originalMtimeSec_, originalMtimeNsec_)) {
    return false;
  }
  // With no modified path, the original alone decides; with one, the modified digest and stamp
  // must match as well.
  return !modifiedPath() ||
         (modifiedSHA1() && current(stamps.modified, modifiedFileSize_, modifiedMtimeSec_, modifiedMtimeNsec_));
}

bool Photo::updateSHA1s(const FileStamps& stamps, Error* error) {
  if (hasCurrentDigests(stamps)) {
    // The common case of a rescan, without copying the paths into a DigestWork.
    auto notRehashing = [](const char* which, std::string_view path) {
      LOG_TRACE("NOT re-hashing %s %.*s", which, static_cast<int>(path.size()), path.data());
    };
    notRehashing("original", *originalPath());
    if (std::optional<std::string_view> modified = modifiedPath()) notRehashing("modified", *modified);
    else clearModifiedState();
    return true;
  }
  // The stamps taken ahead spare needsHashing one stat per file.
  DigestWork work = digestWork(&stamps);
  doDigestWork(work);
  return applyDigestWork(work, error);
}

bool Photo::updateSHA1s(Error* error) {
  // Without stamps, each file that has a digest is stat'ed before deciding whether to hash it.
  DigestWork work = digestWork();
  doDigestWork(work);
  return applyDigestWork(work, error);
}

bool Photo::applyOriginalMTimeToFile(const std::string& path, Error* error) const {
  struct timeval times[2];
  // Access and modification times are both set to the original's stored time, cut from nanoseconds
  // to microseconds: 123456789 ns becomes 123456 µs.
  times[0].tv_sec = static_cast<time_t>(originalMtimeSec_);
  times[0].tv_usec = static_cast<suseconds_t>(originalMtimeNsec_ / 1000);
  times[1] = times[0];
  if (::utimes(path.c_str(), times) == 0) return true;
  int e = errno;
  return loomkit::setUnixError(error, e,
                               strprintf("utimes(%s): %s", path.c_str(), loomkit::systemErrorText(e).c_str()));
}

std::optional<std::string_view> Photo::originalPath() const {
  // With only an image path, that path is the original. With both paths, the image path is the
  // modified version.
  if (auto value = originalPathValue()) return value;
  return imagePath();
}

std::optional<std::string_view> Photo::modifiedPath() const {
  if (originalPathValue()) return imagePath();
  return std::nullopt;
}

std::optional<std::string_view> Photo::originalFileName() const {
  std::optional<std::string_view> path = originalPath();
  if (!path) return std::nullopt;
  std::string_view p = *path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

bool Photo::isEqualToPhoto(const Photo& other) const {
  // Digests and modifiedPath compare as optionals, so two absent values match. The other texts
  // must be present on both sides, so two photos without a caption are never equal.
  return originalSHA1() == other.originalSHA1() && modifiedSHA1() == other.modifiedSHA1() &&
         presentAndEqual(iPhotoKey(), other.iPhotoKey()) && presentAndEqual(thumbPath(), other.thumbPath()) &&
         presentAndEqual(originalPath(), other.originalPath()) && modifiedPath() == other.modifiedPath() &&
         presentAndEqual(caption(), other.caption()) && presentAndEqual(imageType(), other.imageType()) &&
         dateTaken_ == other.dateTaken_ && rollId_ == other.rollId_;
}

// Hashing only the original digest keeps equal photos at equal hashes, since isEqualToPhoto
// requires equal original digests.
size_t Photo::hash() const { return std::hash<std::string_view>()(originalSHA1().value_or(std::string_view())); }

int Photo::compareByIPhotoKey(const Photo& other) const {
  // Only the cached leading numbers are compared, so the keys '7' and '7b' compare equal.
  if (iPhotoKeyNumber_ < other.iPhotoKeyNumber_) return -1;
  return iPhotoKeyNumber_ > other.iPhotoKeyNumber_ ? 1 : 0;
}

bool Photo::writeToStream(loomkit::BufferedOutputStream& to, Error* error) const {
  using loomkit::DoubleIO;
  using loomkit::IntegerIO;
  using loomkit::StringIO;
  // The field order must match initFromStream exactly. originalPathValue is written, not
  // originalPath, so a fallback to the image path is not stored twice.
  return StringIO::write(originalSHA1(), to, error) && StringIO::write(modifiedSHA1(), to, error) &&
         StringIO::write(iPhotoKey(), to, error) && StringIO::write(imagePath(), to, error) &&
         StringIO::write(originalPathValue(), to, error) && StringIO::write(thumbPath(), to, error) &&
         DoubleIO::write(aspectRatio_, to, error) && StringIO::write(caption(), to, error) &&
         StringIO::write(imageType(), to, error) && IntegerIO::writeUInt64(originalFileSize_, to, error) &&
         IntegerIO::writeInt64(originalMtimeSec_, to, error) && IntegerIO::writeInt64(originalMtimeNsec_, to, error) &&
         IntegerIO::writeUInt64(modifiedFileSize_, to, error) && IntegerIO::writeInt64(modifiedMtimeSec_, to, error) &&
         IntegerIO::writeInt64(modifiedMtimeNsec_, to, error) && DoubleIO::write(dateTaken_, to, error) &&
         IntegerIO::writeUInt64(rollId_, to, error);
}

std::optional<Photo> Photo::initFromStream(loomkit::BufferedInputStream& from, Error* error) {
  using loomkit::DoubleIO;
  using loomkit::IntegerIO;
  using loomkit::StringIO;
  // Read buffers kept per thread, so that loading a catalog reuses them from record to record
  // instead of allocating for every text field.
  thread_local std::optional<std::string> texts[kTextFieldCount];
  auto readText = [&](TextField field) { return StringIO::read(texts[field], from, error); };

  Photo photo;
  bool ok = readText(kOriginalSHA1) && readText(kModifiedSHA1) && readText(kIPhotoKey) && readText(kImagePath) &&
            readText(kOriginalPath) && readText(kThumbPath) && DoubleIO::read(photo.aspectRatio_, from, error) &&
            readText(kCaption) && readText(kImageType) && IntegerIO::readUInt64(photo.originalFileSize_, from, error) &&
            IntegerIO::readInt64(photo.originalMtimeSec_, from, error) &&
            IntegerIO::readInt64(photo.originalMtimeNsec_, from, error) &&
            IntegerIO::readUInt64(photo.modifiedFileSize_, from, error) &&
            IntegerIO::readInt64(photo.modifiedMtimeSec_, from, error) &&
            IntegerIO::readInt64(photo.modifiedMtimeNsec_, from, error) &&
            DoubleIO::read(photo.dateTaken_, from, error) && IntegerIO::readUInt64(photo.rollId_, from, error);
  if (!ok) return std::nullopt;

  // The total is checked before packing, so a record over kMaxTextBytes fails with an error
  // instead of losing fields.
  size_t total = 0;
  for (const auto& t : texts) total += t ? t->size() : 0;
  if (total > kMaxTextBytes) {
    loomkit::setError(error, kPhotoErrorDomain, -1,
                      strprintf("photo texts of %llu bytes", static_cast<unsigned long long>(total)));
    return std::nullopt;
  }
  photo.text_.reserve(total);
  // Absent fields take no bytes, so each end is the running size: texts of 40 bytes, absent and 3
  // bytes give ends 40, 40 and 43.
  for (int i = 0; i < kTextFieldCount; ++i) {
    if (texts[i]) {
      photo.text_.append(*texts[i]);
      photo.present_ |= static_cast<uint8_t>(1u << i);
    }
    photo.ends_[i] = static_cast<uint32_t>(photo.text_.size());
  }
  // The cached key number is computed here because this path does not go through setIPhotoKey.
  photo.iPhotoKeyNumber_ = texts[kIPhotoKey] ? keyNumber(*texts[kIPhotoKey]) : 0;
  return photo;
}

std::string Photo::description() const {
  std::string key, original, modified, originalDigest, modifiedDigest;
  // The storage strings keep each copied value alive until strprintf has formatted them.
  return strprintf("<Photo: key=%s originalPath=%s modifiedPath=%s originalSHA1=%s modifiedSHA1=%s>",
                   orNull(iPhotoKey(), key), orNull(originalPath(), original), orNull(modifiedPath(), modified),
                   orNull(originalSHA1(), originalDigest), orNull(modifiedSHA1(), modifiedDigest));
}

}  // namespace fotello
