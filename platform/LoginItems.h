// The user's login items: the programs the desktop session starts at login, as XDG autostart
// entries ("*.desktop" files in the user's autostart folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fotello {

// Stateless; safe from any thread. Two changes at once may both write the entry; the last rename
// wins and the folder still holds one. Only the user's own autostart folder is read and changed,
// and only entries whose program is the given executable are ever changed or removed.
class LoginItems {
 public:
  // The file name of the entry setStartAtLogin writes ("-2", "-3", ... before ".desktop" when a
  // file of another program already has that name).
  static constexpr std::string_view kEntryFileName = "fotello-agent.desktop";

  // $XDG_CONFIG_HOME/autostart when that variable is an absolute path, else ~/.config/autostart.
  static std::string autostartFolder();

  // Whether an entry of the folder starts the executable: the "Exec" key of its "[Desktop Entry]"
  // group names a program that resolves (realpath, for a program given by its path; a bare name is
  // not looked up in PATH) to the same file as executablePath, and its "Hidden" is not "true". A
  // folder that cannot be read counts as none (a WARN line).
  static bool willStartAtLogin(const std::string& executablePath);

  // Enabled and no entry starts the executable: writes an entry (kEntryFileName) that does, by
  // atomic replacement, creating the folder when missing. Disabled: removes every entry that starts
  // it. Otherwise nothing changes. A folder that cannot be read, created or written changes nothing
  // (a WARN line).
  static void setStartAtLogin(const std::string& executablePath, bool enabled);

  // The value of an "Exec" key that runs the program at path without arguments: the path quoted
  // when it holds a reserved character, '"', '`', '$' and '\' escaped inside the quotes, '%'
  // doubled, then written as a desktop-entry string ("\\", "\n", "\t", "\r").
  static std::string execValueForProgram(std::string_view path);

  // The program an "Exec" value (as written in the file) runs: its first argument with the
  // escapes above undone. Nothing for an empty value or an unterminated quote.
  static std::optional<std::string> programOfExecValue(std::string_view value);
};

}  // namespace fotello
