/*
 * Loads, saves, lists and deletes the per-peer record files, each an XML property list with an
 * optional icon file beside it. Every path is built by pathForUUID from a checked uuid, which is
 * what keeps file names tied to the identifier form. Reads go through readRecordFile, which caps
 * the size and accepts only regular files. storedRecords calls initFromFile on each matching
 * directory entry. initFromFile checks the data version before reading the fields, and saveToFile
 * writes XMLData atomically before writing the icon.
 */
#include "protocol/SyncComputerRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "catalog/ApplicationSupport.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/plist/ArrayNode.h"
#include "loomkit/plist/BooleanNode.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/plist/IntegerNode.h"
#include "loomkit/plist/StringNode.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

using loomkit::Bytes;
using loomkit::Error;
using loomkit::strprintf;
using loomkit::systemErrorText;

namespace {

// Icon files end in ".iconImage" rather than this suffix, so listing the directory skips them.
constexpr std::string_view kRecordSuffix = ".synccomputer";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An identifier for a log line: printable ASCII kept, anything else as "\xNN", at most 64 bytes
// shown. Identifiers come from the network.
std::string printable(std::string_view text) {
  std::string out;
  // At most 64 bytes are shown. A 70-byte identifier prints 64 bytes followed by "...".
  for (size_t i = 0; i < text.size() && i < 64; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A backslash is escaped too ("\x5c"), so in the log a real backslash can be told apart from
    // an escape.
    if (c >= 0x20 && c < 0x7f && c != '\\') out += static_cast<char>(c);
    else out += strprintf("\\x%02x", c);
  }
  if (text.size() > 64) out += "...";
  return out;
}

bool refuseIdentifier(std::string_view uuid, Error* error) {
  std::string shown = printable(uuid);
  // Only the escaped form reaches the log and the error text, never the raw identifier.
  LOG_ERROR("refusing '%s' as the name of a peer record: not a computer identifier", shown.c_str());
  return loomkit::setError(error, kSyncComputerRecordErrorDomain, SyncComputerRecord::kInvalidIdentifier,
                           strprintf("invalid computer identifier '%s'", shown.c_str()));
}

// The contents of a regular file of at most kMaxFileSize bytes (a larger one fails with
// kFileTooLarge); a FIFO, device or directory fails at once.
std::optional<Bytes> readRecordFile(const std::string& path, Error* error) {
  Error readError;
  // A symlink in the last path component is followed, but the file it leads to must still be
  // regular and within kMaxFileSize.
  auto contents = loomkit::FileSystem::readRegularFileBytes(path, SyncComputerRecord::kMaxFileSize, &readError,
                                                            loomkit::FileSystem::FinalLink::kFollow);
  // An EFBIG from the reader is turned into this domain's kFileTooLarge. Every other read error is
  // passed on unchanged.
  if (!contents && readError.is(loomkit::kUnixErrorDomain, EFBIG)) {
    loomkit::setError(error, kSyncComputerRecordErrorDomain, SyncComputerRecord::kFileTooLarge,
                      strprintf("%s is larger than %zu bytes", path.c_str(), SyncComputerRecord::kMaxFileSize));
  } else if (!contents && error) {
    *error = readError;
  }
  return contents;
}

std::optional<std::string> stringFor(const loomkit::DictNode& dict, std::string_view key) {
  const auto* node = dict.stringNodeForKey(key);
  // A key that is missing, or that holds a value that is not a string, gives nothing.
  return node ? node->stringValue() : std::nullopt;
}

}  // namespace

std::string SyncComputerRecord::configuredSyncComputersDir() {
  return ApplicationSupport::path() + "/synccomputers";
}

bool SyncComputerRecord::isValidUUID(std::string_view uuid) {
  // 36 is 32 hex digits plus 4 dashes. The dashes must sit at offsets 8, 13, 18 and 23, so
  // "12345678-1234-1234-1234-123456789abc" passes.
  if (uuid.size() != 36) return false;
  for (size_t i = 0; i < uuid.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? uuid[i] != '-' : !isHex(uuid[i])) return false;
  }
  return true;
}

std::optional<std::string> SyncComputerRecord::pathForUUID(std::string_view uuid) {
  // Because only hex digits and dashes pass, a uuid can never carry '/' or ".." into the path.
  if (!isValidUUID(uuid)) return std::nullopt;
  return configuredSyncComputersDir() + "/" + std::string(uuid) + std::string(kRecordSuffix);
}

std::string SyncComputerRecord::iconPathForPath(const std::string& recordPath) { return recordPath + ".iconImage"; }

std::optional<std::vector<SyncComputerRecord>> SyncComputerRecord::storedRecords(Error* error) {
  const std::string dir = configuredSyncComputersDir();
  std::vector<SyncComputerRecord> records;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) {
    int e = errno;
    // A directory that does not exist simply has no records, so this is not an error.
    if (e == ENOENT) return records;
    loomkit::setUnixError(error, e, strprintf("opendir(%s): %s", dir.c_str(), systemErrorText(e).c_str()));
    return std::nullopt;
  }
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    // The name must be longer than the suffix, so an entry named just ".synccomputer" is skipped.
    if (name.size() <= kRecordSuffix.size() || !name.ends_with(kRecordSuffix)) continue;
    const std::string path = dir + "/" + std::string(name);
    Error loadError;
    // Each file gets its own error, so one bad file is logged and the rest of the listing still
    // loads.
    if (auto record = initFromFile(path, &loadError)) {
      records.push_back(std::move(*record));
    } else {
      LOG_ERROR("error loading from %s: %s", path.c_str(), loadError.description().c_str());
    }
  }
  ::closedir(listing);
  return records;
}

bool SyncComputerRecord::deleteFileForUUID(std::string_view uuid, Error* error) {
  auto path = pathForUUID(uuid);
  if (!path) return refuseIdentifier(uuid, error);
  // A record file that is already gone counts as deleted. If removing it fails for any other
  // reason, the call returns before touching the icon.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    int e = errno;
    return loomkit::setUnixError(error, e, strprintf("unlink(%s): %s", path->c_str(), systemErrorText(e).c_str()));
  }
  const std::string iconPath = iconPathForPath(*path);
  // Failing to remove the icon is only logged, because the record itself is already gone.
  if (::unlink(iconPath.c_str()) != 0 && errno != ENOENT) {
    LOG_ERROR("error deleting %s: %s", iconPath.c_str(), systemErrorText(errno).c_str());
  }
  return true;
}

std::optional<SyncComputerRecord> SyncComputerRecord::initFromFile(const std::string& path, Error* error) {
  auto contents = readRecordFile(path, error);
  if (!contents) return std::nullopt;
  auto dict = loomkit::DictNode::dictNodeWithXMLData(*contents, error);
  if (!dict) return std::nullopt;

  // The version is a 32-bit number; a missing one counts as 0.
  const auto* version = dict->integerNodeForKey("dataVersion");
  // A record without "dataVersion" reads as 0 and is refused by the check below.
  const int32_t found = version ? version->intValue() : 0;
  if (found != kDataVersion) {
    loomkit::setError(error, kSyncComputerRecordErrorDomain, kInvalidDataVersion,
                      strprintf("invalid data version %d (expected %d)", found, static_cast<int>(kDataVersion)));
    return std::nullopt;
  }

  // Keys that are missing or of the wrong node type leave the record's defaults in place.
  SyncComputerRecord record;
  record.computerName_ = stringFor(*dict, "computerName");
  record.uuid_ = stringFor(*dict, "uuid");
  record.userName_ = stringFor(*dict, "userName");
  if (const auto* node = dict->booleanNodeForKey("automatic")) record.automatic_ = node->booleanValue();
  if (const auto* node = dict->integerNodeForKey("autoImportSelectionIndex")) {
    record.autoImportSelectionIndex_ = node->intValue();
  }
  if (const auto* albums = dict->arrayNodeForKey("checkedAlbumIds")) {
    for (size_t i = 0; i < albums->size(); ++i) {
      // Entries that are not integers are skipped, and duplicate ids collapse in the set.
      if (const auto* id = albums->integerNodeAtIndex(i)) record.checkedAlbumIPhotoIds_.insert(id->intValue());
    }
  }

  const std::string iconPath = iconPathForPath(path);
  // The existence check keeps a peer with no icon from logging a read error.
  if (loomkit::FileSystem::exists(iconPath)) {
    Error iconError;
    if (auto icon = readRecordFile(iconPath, &iconError)) {
      record.iconImage_ = std::make_shared<const Bytes>(std::move(*icon));
    } else {
      LOG_ERROR("error reading iconImage %s: %s", iconPath.c_str(), iconError.description().c_str());
    }
  }
  return record;
}

Bytes SyncComputerRecord::XMLData() const {
  loomkit::DictNode dict;
  // The put methods take the value first and the key second.
  dict.putLongLong(kDataVersion, "dataVersion");
  if (computerName_) dict.putString(computerName_, "computerName");
  // Absent names are left out of the dictionary, and the reader then leaves them unset.
  if (uuid_) dict.putString(uuid_, "uuid");
  if (userName_) dict.putString(userName_, "userName");
  dict.putBoolean(automatic_, "automatic");
  dict.putInt(autoImportSelectionIndex_, "autoImportSelectionIndex");
  auto albums = std::make_unique<loomkit::ArrayNode>();
  for (int32_t id : checkedAlbumIPhotoIds_) albums->add(std::make_unique<loomkit::IntegerNode>(id));
  // The albums array is always written, even when empty, so the file always has the key.
  dict.put(std::move(albums), "checkedAlbumIds");
  return dict.XMLData();
}

bool SyncComputerRecord::saveToFile(Error* error) const {
  auto path = uuid_ ? pathForUUID(*uuid_) : std::nullopt;
  // A record with no uuid is refused just like a malformed one, and is shown in the error as an
  // empty identifier.
  if (!path) return refuseIdentifier(uuid_.value_or(""), error);
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(*path, error)) return false;
  Bytes data = XMLData();
  // The icon is written only after the record file has been written successfully.
  if (!loomkit::FileSystem::writeFileAtomically(*path, data.data(), data.size(), error)) return false;
  if (iconImage_) {
    const std::string iconPath = iconPathForPath(*path);
    Error iconError;
    if (!loomkit::FileSystem::writeFileAtomically(iconPath, iconImage_->data(), iconImage_->size(), &iconError)) {
      LOG_ERROR("error writing icon image to %s: %s", iconPath.c_str(), iconError.description().c_str());
    }
  }
  LOG_DEBUG("SyncComputer %s saved to file", computerName_.value_or("(null)").c_str());
  return true;
}

std::string SyncComputerRecord::description() const {
  // The path is shown only for a uuid that passes the check; any other uuid shows "(null)".
  auto path = uuid_ ? pathForUUID(*uuid_) : std::nullopt;
  return "<SyncComputerRecord: path=" + path.value_or("(null)") + ">";
}

}  // namespace fotello
