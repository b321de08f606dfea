// The shared configuration file config/app_config.plist: in memory, with locked accessors,
// a save on every change, and a reload whenever the file changes on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loomkit/shared/Error.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"

namespace loomkit {
class DirectoryWatcher;
}

namespace fotello {

inline constexpr const char* kAppConfigErrorDomain = "AppConfigErrorDomain";
// The code of a file that exists but is no configuration (not a property list, or not a
// dictionary): AppConfig::replaceUnreadableFile is the way out.
inline constexpr int kAppConfigUnreadableCode = -2;

// Any thread may call the getters and setters: "AppConfig lock" (mutex_) guards every field and is
// held for each single access. Observers run on the thread that called the setter, after the lock
// is released. Loads run on the calling thread; the file watch reloads on the main thread.
class AppConfig {
 public:
  enum class Key {
    kUuid,
    kIPhotoLibraryPath,
    kTzLogLevel,
    kStatusItemVisible,
    kAutoLaunchIPhoto,
    kMinFreeDiskSpaceGB,
    kPasswordRequired,
    kReadTimeoutSeconds,
    kUseSAXParser,
  };
  using Observer = std::function<void(Key key)>;
  using ObserverToken = uint64_t;

  // Defaults: a new random uuid, the photo library tool's current library, log level 3, status
  // item visible, 10 GB minimum free space, no password, 60-second read time-out. The file is
  // applicationSupportPath + "/config/app_config.plist".
  AppConfig();
  // The same with the file at an explicit path (tests, tools).
  explicit AppConfig(std::string appConfigPath);
  ~AppConfig();
  AppConfig(const AppConfig&) = delete;
  AppConfig& operator=(const AppConfig&) = delete;

  const std::string& appConfigPath() const { return appConfigPath_; }

  std::string uuid() const EXCLUDES(mutex_);
  std::optional<std::string> iPhotoLibraryPath() const EXCLUDES(mutex_);
  int32_t tzLogLevel() const EXCLUDES(mutex_);
  bool statusItemVisible() const EXCLUDES(mutex_);
  bool autoLaunchIPhoto() const EXCLUDES(mutex_);
  int32_t minFreeDiskSpaceGB() const EXCLUDES(mutex_);
  bool passwordRequired() const EXCLUDES(mutex_);
  int32_t readTimeoutSeconds() const EXCLUDES(mutex_);
  bool useSAXParser() const EXCLUDES(mutex_);

  // Every setter call notifies the observers of its key; a change of any key but the uuid saves
  // the file at once (outside a load), logging "failed to save %s: %s" when that fails.
  void setUuid(const std::string& uuid) EXCLUDES(mutex_);
  void setIPhotoLibraryPath(const std::optional<std::string>& path) EXCLUDES(mutex_);
  void setTzLogLevel(int32_t level) EXCLUDES(mutex_);
  void setStatusItemVisible(bool visible) EXCLUDES(mutex_);
  void setAutoLaunchIPhoto(bool launch) EXCLUDES(mutex_);
  void setMinFreeDiskSpaceGB(int32_t gigabytes) EXCLUDES(mutex_);
  void setPasswordRequired(bool required) EXCLUDES(mutex_);
  void setReadTimeoutSeconds(int32_t seconds) EXCLUDES(mutex_);
  void setUseSAXParser(bool use) EXCLUDES(mutex_);

  ObserverToken addObserver(Observer observer) EXCLUDES(mutex_);
  void removeObserver(ObserverToken token) EXCLUDES(mutex_);

  // Reads the file and applies the values that differ from the current ones. With createNew
  // false a missing file fails with "%s not found" (AppConfigErrorDomain -1). A file that does
  // not parse fails with kAppConfigUnreadableCode, naming the file, the reader's error and the way
  // out; one that cannot be read at all with the system's error, naming the file. Saves at the end
  // when createNew is true or "uuid", "readTimeoutSeconds" or "useSAXParser" was missing.
  // Logs one WARN line per unknown key and per value of the wrong type, naming the file, the key
  // and the value used instead (a missing "tzLogLevel" too, since it turns logging off).
  [[nodiscard]] bool loadWithCreateNew(bool createNew, loomkit::Error* error = nullptr) EXCLUDES(mutex_);
  // For a file that fails to load with kAppConfigUnreadableCode: moves it aside to
  // "<file>.broken-YYYYMMDD-HHMMSS" (".1", ".2"... appended when taken), then writes a new file
  // with the defaults and the identifier the old text still shows, if it shows a valid one.
  // movedTo receives the old file's new path.
  [[nodiscard]] bool replaceUnreadableFile(std::string* movedTo, loomkit::Error* error = nullptr) EXCLUDES(mutex_);
  // The identifier in a configuration text that may not parse: the string after the "uuid" key,
  // when it is a valid identifier (upper-cased).
  static std::optional<std::string> uuidInText(std::string_view text);
  // Writes every field to the file atomically, creating its directory when needed.
  [[nodiscard]] bool save(loomkit::Error* error = nullptr) EXCLUDES(mutex_);

  // Watches the file's directory (main thread, MainLoop::main()) and reloads on every change,
  // logging "error loading app config: %s" when a reload fails. Call once.
  void monitorForChanges();
  // The watch's reaction: reloads with createNew false.
  void pathChanged(const std::string& path);

 private:
  template <typename T>
  void set(T AppConfig::*field, const T& value, Key key) EXCLUDES(mutex_);
  void notify(Key key) EXCLUDES(mutex_);

  // Constant after construction.
  const std::string appConfigPath_;

  mutable loomkit::Mutex mutex_;  // "AppConfig lock"
  bool loading_ GUARDED_BY(mutex_) = false;
  std::string uuid_ GUARDED_BY(mutex_);
  std::optional<std::string> iPhotoLibraryPath_ GUARDED_BY(mutex_);
  int32_t tzLogLevel_ GUARDED_BY(mutex_) = 3;
  bool statusItemVisible_ GUARDED_BY(mutex_) = true;
  bool autoLaunchIPhoto_ GUARDED_BY(mutex_) = false;
  uint64_t minFreeDiskSpaceGB_ GUARDED_BY(mutex_) = 10;
  bool passwordRequired_ GUARDED_BY(mutex_) = false;
  int32_t readTimeoutSeconds_ GUARDED_BY(mutex_) = 60;
  bool useSAXParser_ GUARDED_BY(mutex_) = false;
  ObserverToken nextToken_ GUARDED_BY(mutex_) = 1;
  std::vector<std::pair<ObserverToken, Observer>> observers_ GUARDED_BY(mutex_);

  // Main thread only.
  std::unique_ptr<loomkit::DirectoryWatcher> watcher_;
};

}  // namespace fotello
