// Where the shared files of both programs live: the data directory every catalog, digest set,
// configuration and log file is below.
#pragma once

#include <string>

namespace fotello {

// Stateless; safe from any thread.
class ApplicationSupport {
 public:
  // The data directory every shared file lives below: $FOTELLO_HOME when set, else
  // $XDG_DATA_HOME/Fotello, else ~/.local/share/Fotello. Read from the environment at each call.
  static std::string path();
  // The user's home directory ($HOME, else the password database).
  static std::string homeDirectory();
};

}  // namespace fotello
