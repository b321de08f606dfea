/*
 * Keeps the settings in memory behind mutex_, mirrors them to a property-list file and reloads
 * them from it. Every setter goes through set, which writes under the lock and then calls each
 * observer outside it. The constructor's own observer saves the whole file on each change except
 * during a load or for the uuid. loadWithCreateNew parses the file, warns about unknown or
 * mistyped keys through KeyChecker, applies only the values that differ through the setters, and
 * saves once at the end when needed. replaceUnreadableFile sets a damaged file aside, salvaging
 * its uuid from the raw text, and the directory watcher reloads through pathChanged.
 */
#include "protocol/AppConfig.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

#include "catalog/ApplicationSupport.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/shared/DirectoryWatcher.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MutexLock.h"
#include "protocol/Defaults.h"
#include "protocol/SyncComputerRecord.h"

namespace fotello {

using loomkit::DictNode;
using loomkit::Error;
using loomkit::strprintf;

namespace {

// A version-4 UUID in the canonical upper-case form, e.g. "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B".
std::string newUuid() {
  // Each draw gives 32 random bits; four draws fill the 16 bytes, and each value is split low byte
  // first.
  std::random_device random;
  uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    uint32_t r = random();
    for (int j = 0; j < 4; ++j) b[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  // Forces the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to binary
  // 10 (the variant), as a version-4 UUID requires; the other 122 bits stay random.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // %02X gives two upper-case hex digits per byte, grouped 4-2-2-2-6 bytes into 36 characters.
  return strprintf("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3],
                   b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// The keys of the file and the node type of each.
struct KeyType {
  const char* key;
  int type;
};
// Both the unknown-key test and wrongType's expected type come from this table, so a key that is
// saved and loaded but missing here is warned about as unknown on every load.
constexpr KeyType kKeyTypes[] = {
    {"iPhotoLibraryPath", loomkit::PListNode::kStringType}, {"uuid", loomkit::PListNode::kStringType},
    {"tzLogLevel", loomkit::PListNode::kIntegerType},       {"statusItemVisible", loomkit::PListNode::kBooleanType},
    {"autoLaunchIPhoto", loomkit::PListNode::kBooleanType}, {"minFreeDiskSpaceGB", loomkit::PListNode::kIntegerType},
    {"passwordRequired", loomkit::PListNode::kBooleanType}, {"readTimeoutSeconds", loomkit::PListNode::kIntegerType},
    {"useSAXParser", loomkit::PListNode::kBooleanType},
};

const char* typeName(int type) {
  switch (type) {
    case loomkit::PListNode::kIntegerType: return "an integer";
    case loomkit::PListNode::kStringType: return "a string";
    case loomkit::PListNode::kBooleanType: return "a boolean";
    case loomkit::PListNode::kRealType: return "a real number";
    case loomkit::PListNode::kArrayType: return "an array";
    case loomkit::PListNode::kDictType: return "a dictionary";
    default: return "of no known type";
  }
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// Says on construction which keys of a loaded file are unknown; wrongType then says, for a known
// key whose node has another type, what is used instead.
class KeyChecker {
 public:
  // path and dict are held by reference, so the checker must not outlive them; every key of the
  // file is compared with every entry of the table, and each unknown key gets one warning.
  KeyChecker(const std::string& path, const DictNode& dict) : path_(path), dict_(dict) {
    for (const std::string& key : dict.orderedKeySet()) {
      bool known = false;
      for (const KeyType& k : kKeyTypes) known = known || key == k.key;
      if (!known) LOG_WARN("%s: unknown setting %s is ignored", path_.c_str(), key.c_str());
    }
  }
  // When key is there with another type than its own: one WARN line ending in "using <instead>",
  // and true.
  bool wrongType(const char* key, const std::string& instead) const {
    // A key absent from the table leaves expected at 0.
    int expected = 0;
    for (const KeyType& k : kKeyTypes) {
      if (std::string_view(key) == k.key) expected = k.type;
    }
    const int found = dict_.nodeTypeForKey(key);
    // A found type of 0 is taken as no node for the key, so a missing key is silent here; only a
    // present node of another type warns, e.g. a string tzLogLevel gives "is a string, not an
    // integer".
    if (found == 0 || found == expected) return false;
    LOG_WARN("%s: %s is %s, not %s; using %s", path_.c_str(), key, typeName(found), typeName(expected),
             instead.c_str());
    return true;
  }

 private:
  const std::string& path_;
  const DictNode& dict_;
};

}  // namespace

AppConfig::AppConfig() : AppConfig(ApplicationSupport::path() + "/config/app_config.plist") {}

// iPhotoLibraryPath_ starts as whatever Defaults finds, which may be nothing.
AppConfig::AppConfig(std::string appConfigPath)
    : appConfigPath_(std::move(appConfigPath)), uuid_(newUuid()), iPhotoLibraryPath_(Defaults::iPhotoRootDirectory()) {
  // The object observes its own keys, all but the uuid, and saves on every change outside a load.
  addObserver([this](Key key) {
    // Uuid changes never save on their own; a load that must write a new uuid sets mustSave, and
    // replaceUnreadableFile saves through the load that follows it.
    if (key == Key::kUuid) return;
    {
      // save takes mutex_ itself, so loading_ is read in its own short scope and the lock is
      // dropped before saving.
      loomkit::MutexLock lock(mutex_);
      if (loading_) return;
    }
    Error error;
    if (!save(&error)) LOG_ERROR("failed to save %s: %s", appConfigPath_.c_str(), error.description().c_str());
  });
}

AppConfig::~AppConfig() = default;

#define FOTELLO_GETTER(type, name, field)        \
  type AppConfig::name() const {                 \
    loomkit::MutexLock lock(mutex_);    \
    return field;                                \
  }
// Each getter copies the field under the lock, so callers get a snapshot and never a reference
// into guarded state.
FOTELLO_GETTER(std::string, uuid, uuid_)
FOTELLO_GETTER(std::optional<std::string>, iPhotoLibraryPath, iPhotoLibraryPath_)
FOTELLO_GETTER(int32_t, tzLogLevel, tzLogLevel_)
FOTELLO_GETTER(bool, statusItemVisible, statusItemVisible_)
FOTELLO_GETTER(bool, autoLaunchIPhoto, autoLaunchIPhoto_)
FOTELLO_GETTER(int32_t, minFreeDiskSpaceGB, static_cast<int32_t>(minFreeDiskSpaceGB_))
FOTELLO_GETTER(bool, passwordRequired, passwordRequired_)
FOTELLO_GETTER(int32_t, readTimeoutSeconds, readTimeoutSeconds_)
FOTELLO_GETTER(bool, useSAXParser, useSAXParser_)
#undef FOTELLO_GETTER

template <typename T>
void AppConfig::set(T AppConfig::*field, const T& value, Key key) {
  {
    // The field is written under the lock and observers are called only after it is released,
    // because the saving observer and the getters lock mutex_ again; observers are notified even
    // when the value did not change.
    loomkit::MutexLock lock(mutex_);
    this->*field = value;
  }
  notify(key);
}

void AppConfig::setUuid(const std::string& uuid) { set(&AppConfig::uuid_, uuid, Key::kUuid); }
void AppConfig::setIPhotoLibraryPath(const std::optional<std::string>& path) {
  set(&AppConfig::iPhotoLibraryPath_, path, Key::kIPhotoLibraryPath);
}
void AppConfig::setTzLogLevel(int32_t level) { set(&AppConfig::tzLogLevel_, level, Key::kTzLogLevel); }
void AppConfig::setStatusItemVisible(bool visible) {
  set(&AppConfig::statusItemVisible_, visible, Key::kStatusItemVisible);
}
void AppConfig::setAutoLaunchIPhoto(bool launch) { set(&AppConfig::autoLaunchIPhoto_, launch, Key::kAutoLaunchIPhoto); }
void AppConfig::setMinFreeDiskSpaceGB(int32_t gigabytes) {
  // Stored unsigned, handed out as a signed count: the bit pattern round-trips.
  set(&AppConfig::minFreeDiskSpaceGB_, static_cast<uint64_t>(static_cast<int64_t>(gigabytes)),
      Key::kMinFreeDiskSpaceGB);
}
void AppConfig::setPasswordRequired(bool required) {
  set(&AppConfig::passwordRequired_, required, Key::kPasswordRequired);
}
void AppConfig::setReadTimeoutSeconds(int32_t seconds) {
  set(&AppConfig::readTimeoutSeconds_, seconds, Key::kReadTimeoutSeconds);
}
void AppConfig::setUseSAXParser(bool use) { set(&AppConfig::useSAXParser_, use, Key::kUseSAXParser); }

// Tokens start at 1 and only grow, so a removed token is never handed out again; the constructor's
// saving observer takes the first one.
AppConfig::ObserverToken AppConfig::addObserver(Observer observer) {
  loomkit::MutexLock lock(mutex_);
  ObserverToken token = nextToken_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void AppConfig::removeObserver(ObserverToken token) {
  loomkit::MutexLock lock(mutex_);
  // A token that is not registered leaves the list unchanged.
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void AppConfig::notify(Key key) {
  // Observers are copied under the lock and called without it, so an observer may call setters or
  // getters or add or remove observers; one removed meanwhile can still receive this call.
  std::vector<Observer> targets;
  {
    loomkit::MutexLock lock(mutex_);
    for (const auto& entry : observers_) targets.push_back(entry.second);
  }
  for (const Observer& observer : targets) observer(key);
}

bool AppConfig::loadWithCreateNew(bool createNew, Error* error) {
  struct stat st;
  // Any stat failure counts as a missing file.
  bool exists = ::stat(appConfigPath_.c_str(), &st) == 0;
  if (!createNew && !exists) {
    return loomkit::setError(error, kAppConfigErrorDomain, -1, strprintf("%s not found", appConfigPath_.c_str()));
  }
  // With createNew an existing file is still loaded before the save, so the values it holds
  // survive.
  bool mustSave = createNew;
  if (exists) {
    Error readError;
    std::unique_ptr<DictNode> dict = DictNode::dictNodeWithContentsOfXMLFile(appConfigPath_, &readError);
    // A Unix-domain error means the bytes could not be read at all and passes through as it is;
    // any other failure means they are no configuration dictionary.
    if (!dict && readError.domain() == loomkit::kUnixErrorDomain) {
      return loomkit::setError(error, readError.domain(), readError.code(),
                               strprintf("cannot read %s: %s", appConfigPath_.c_str(), readError.description().c_str()));
    }
    if (!dict) {
      return loomkit::setError(
          error, kAppConfigErrorDomain, kAppConfigUnreadableCode,
          strprintf("%s is not a readable configuration (%s); 'fotelloctl config init --force' sets it aside and "
                    "writes a new one",
                    appConfigPath_.c_str(), readError.description().c_str()));
    }
    const KeyChecker check(appConfigPath_, *dict);
    {
      loomkit::MutexLock lock(mutex_);
      // Until loading_ is cleared, setters still notify observers but the saving observer returns
      // early, so a load writes the file at most once, at the end.
      loading_ = true;
    }
    if (const auto* node = dict->stringNodeForKey("uuid"); node && node->stringValue()) {
      LOG_DEBUG("my uuid: %s", node->stringValue()->c_str());
      // Setters run only for values that differ, so observers hear only of real changes.
      if (*node->stringValue() != uuid()) setUuid(*node->stringValue());
    } else {
      // A missing or mistyped uuid keeps the random one from the constructor, and mustSave writes
      // it so that it stays the same on later loads.
      check.wrongType("uuid", uuid());
      LOG_DEBUG("no uuid found in config file; using a new one: %s", uuid().c_str());
      mustSave = true;
    }
    if (const auto* node = dict->stringNodeForKey("iPhotoLibraryPath")) {
      // A present node without a string value clears the path; a missing key keeps the current
      // one.
      if (node->stringValue() != iPhotoLibraryPath()) setIPhotoLibraryPath(node->stringValue());
    } else {
      check.wrongType("iPhotoLibraryPath", iPhotoLibraryPath().value_or("none"));
    }
    // These two are read without a presence test: a missing key reads as 0. A level of 0 turns
    // logging off, so it is said while a warning still shows.
    const auto* level = dict->integerNodeForKey("tzLogLevel");
    // An absent tzLogLevel logs exactly one warning: wrongType's line when the node has another
    // type, otherwise the "no tzLogLevel" line.
    int32_t newLevel = level ? level->intValue() : 0;
    if (!level && !check.wrongType("tzLogLevel", "0: logging is off")) {
      LOG_WARN("%s: no tzLogLevel; using 0: logging is off", appConfigPath_.c_str());
    }
    if (newLevel != tzLogLevel()) setTzLogLevel(newLevel);
    if (const auto* node = dict->booleanNodeForKey("statusItemVisible")) {
      if (node->booleanValue() != statusItemVisible()) setStatusItemVisible(node->booleanValue());
    } else {
      check.wrongType("statusItemVisible", boolText(statusItemVisible()));
    }
    if (const auto* node = dict->booleanNodeForKey("autoLaunchIPhoto")) {
      if (node->booleanValue() != autoLaunchIPhoto()) setAutoLaunchIPhoto(node->booleanValue());
    } else {
      check.wrongType("autoLaunchIPhoto", boolText(autoLaunchIPhoto()));
    }
    const auto* minFree = dict->integerNodeForKey("minFreeDiskSpaceGB");
    // A missing or mistyped minFreeDiskSpaceGB reads as 0 but does not set mustSave, unlike the
    // two keys below.
    int32_t newMinFree = minFree ? minFree->intValue() : 0;
    if (!minFree) check.wrongType("minFreeDiskSpaceGB", "0");
    if (newMinFree != minFreeDiskSpaceGB()) setMinFreeDiskSpaceGB(newMinFree);
    if (const auto* node = dict->booleanNodeForKey("passwordRequired")) {
      if (node->booleanValue() != passwordRequired()) setPasswordRequired(node->booleanValue());
    } else {
      check.wrongType("passwordRequired", boolText(passwordRequired()));
    }
    if (const auto* node = dict->integerNodeForKey("readTimeoutSeconds")) {
      if (node->intValue() != readTimeoutSeconds()) setReadTimeoutSeconds(node->intValue());
    } else {
      check.wrongType("readTimeoutSeconds", std::to_string(readTimeoutSeconds()));
      // The save at the end then adds the missing key with its current value.
      mustSave = true;
    }
    if (const auto* node = dict->booleanNodeForKey("useSAXParser")) {
      if (node->booleanValue() != useSAXParser()) setUseSAXParser(node->booleanValue());
    } else {
      check.wrongType("useSAXParser", boolText(useSAXParser()));
      mustSave = true;
    }
    // This lock lasts only to the end of the block, so it is released before save locks mutex_
    // again.
    loomkit::MutexLock lock(mutex_);
    loading_ = false;
  }
  // Without createNew and with the uuid and both newer keys present, the file is not rewritten.
  return mustSave ? save(error) : true;
}

// Only the first "<key>uuid</key>" counts; after optional whitespace the very next text must be
// "<string>", and the value runs to the next "</string>".
std::optional<std::string> AppConfig::uuidInText(std::string_view text) {
  const std::string_view key = "<key>uuid</key>";
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + key.size();
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  const std::string_view open = "<string>";
  if (text.substr(i, open.size()) != open) return std::nullopt;
  i += open.size();
  const size_t end = text.find("</string>", i);
  if (end == std::string_view::npos) return std::nullopt;
  std::string uuid(text.substr(i, end - i));
  if (!SyncComputerRecord::isValidUUID(uuid)) return std::nullopt;
  for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return uuid;
}

bool AppConfig::replaceUnreadableFile(std::string* movedTo, Error* error) {
  // At most the size a configuration could sensibly have: enough to find the identifier.
  constexpr size_t kMaxRead = 1 << 20;
  std::string text;
  // If the file cannot be opened, the text stays empty, so no uuid is kept, but the move below is
  // still tried.
  if (std::FILE* file = std::fopen(appConfigPath_.c_str(), "rb")) {
    text.resize(kMaxRead);
    // Shrinks the buffer to the bytes actually read; a larger file is searched only in its first 1
    // MiB.
    text.resize(std::fread(text.data(), 1, kMaxRead, file));
    std::fclose(file);
  }
  char stamp[32];
  const time_t now = std::time(nullptr);
  struct tm parts;
  // The stamp uses local time; when conversion fails or the text does not fit, seconds since the
  // epoch are used instead.
  if (!localtime_r(&now, &parts) || std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts) == 0) {
    std::snprintf(stamp, sizeof stamp, "%lld", static_cast<long long>(now));
  }
  std::string aside = appConfigPath_ + ".broken-" + stamp;
  for (int n = 1; loomkit::FileSystem::exists(aside); ++n) {
    aside = appConfigPath_ + ".broken-" + stamp + "." + std::to_string(n);
  }
  if (::rename(appConfigPath_.c_str(), aside.c_str()) != 0) {
    const int e = errno;
    return loomkit::setUnixError(error, e,
                                 strprintf("cannot move %s aside: %s", appConfigPath_.c_str(),
                                           loomkit::systemErrorText(e).c_str()));
  }
  if (movedTo) *movedTo = aside;
  // The file is gone now, so loadWithCreateNew(true) finds nothing to read and saves the in-memory
  // values, including the uuid kept here.
  if (auto kept = uuidInText(text)) setUuid(*kept);
  return loadWithCreateNew(true, error);
}

bool AppConfig::save(Error* error) {
  // The lock covers both building and writing, so no setter changes a field mid-save; an empty
  // path writes no iPhotoLibraryPath key, and minFreeDiskSpaceGB is truncated to 32 bits as in its
  // getter.
  loomkit::MutexLock lock(mutex_);
  DictNode dict;
  if (iPhotoLibraryPath_) dict.putString(*iPhotoLibraryPath_, "iPhotoLibraryPath");
  dict.putString(uuid_, "uuid");
  dict.putInt(tzLogLevel_, "tzLogLevel");
  dict.putBoolean(statusItemVisible_, "statusItemVisible");
  dict.putBoolean(autoLaunchIPhoto_, "autoLaunchIPhoto");
  dict.putInt(static_cast<int32_t>(minFreeDiskSpaceGB_), "minFreeDiskSpaceGB");
  dict.putBoolean(passwordRequired_, "passwordRequired");
  dict.putInt(readTimeoutSeconds_, "readTimeoutSeconds");
  dict.putBoolean(useSAXParser_, "useSAXParser");
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(appConfigPath_, error)) return false;
  return dict.writeXMLToFile(appConfigPath_, error);
}

void AppConfig::monitorForChanges() {
  std::string directory = loomkit::FileSystem::parentPath(appConfigPath_);
  // The whole directory is watched, so a change to any file in it triggers a reload, with changes
  // batched at a one-second interval.
  watcher_ = std::make_unique<loomkit::DirectoryWatcher>(
      directory, std::chrono::seconds(1), [this](const std::vector<std::string>& paths) {
        // Every reload reads the whole file, so one per batch of changed paths is enough.
        pathChanged(paths.front());
      });
  Error error;
  // A failed start is only logged; the configuration keeps working without reloads.
  if (!watcher_->start(&error)) LOG_ERROR("cannot watch %s: %s", directory.c_str(), error.description().c_str());
}

void AppConfig::pathChanged(const std::string& path) {
  Error error;
  // createNew is false, so a deleted file makes the reload fail and log instead of being
  // recreated.
  if (!loadWithCreateNew(false, &error)) LOG_ERROR("error loading app config: %s", error.description().c_str());
}

}  // namespace fotello
