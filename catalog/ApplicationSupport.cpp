/*
 * Resolves the shared data directory and the home directory from the environment, falling back to
 * the password database and then to the root directory.
 */
#include "catalog/ApplicationSupport.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace fotello {

std::string ApplicationSupport::homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string ApplicationSupport::path() {
  if (const char* home = std::getenv("FOTELLO_HOME"); home && *home) return home;
  // A relative XDG_DATA_HOME is passed over, and the home-directory default is used.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data && data[0] == '/') {
    return std::string(data) + "/Fotello";
  }
  return homeDirectory() + "/.local/share/Fotello";
}

}  // namespace fotello
