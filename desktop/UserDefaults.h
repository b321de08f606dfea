// The desktop application's per-user choices that are not part of the shared configuration
// ("don't show this again" and the like), kept by QSettings.
#pragma once

namespace fotello {

// Main thread (QSettings objects are made and dropped per call).
class UserDefaults {
 public:
  // False until set.
  static bool boolValue(const char* key);
  // Written to disk at once: the next start must see it even after a crash.
  static void setBoolValue(const char* key, bool value);
};

}  // namespace fotello
