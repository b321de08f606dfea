#include "platform/LoginItems.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "catalog/ApplicationSupport.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

namespace {

// A desktop entry is a small text file; anything longer is not one of ours to judge.
constexpr size_t kMaxEntryBytes = 64 * 1024;

struct Entry {
  std::string fileName;
  bool readable = false;
  std::optional<std::string> program;  // of the "Exec" key
  bool hidden = false;
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The "Exec" and "Hidden" keys of the "[Desktop Entry]" group (the last of each, if repeated).
void parseEntry(std::string_view text, Entry* entry) {
  bool inGroup = false;
  std::optional<std::string_view> exec;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, equals));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (key == "Exec") exec = value;
    else if (key == "Hidden") entry->hidden = value == "true";
  }
  if (exec) entry->program = LoginItems::programOfExecValue(*exec);
}

// The file a program path stands for, or the path as given when it names no file.
std::string resolved(const std::string& path) { return loomkit::FileSystem::realPath(path).value_or(path); }

bool startsProgram(const Entry& entry, const std::string& resolvedExecutable) {
  if (!entry.program || entry.program->find('/') == std::string::npos) return false;
  return resolved(*entry.program) == resolvedExecutable;
}

// The "*.desktop" entries of the folder; a missing folder has none. False, with a WARN line, when
// the folder cannot be read.
bool readEntries(const std::string& folder, std::vector<Entry>* entries) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    int e = errno;
    if (e == ENOENT) return true;
    LOG_WARN("cannot read the login items in %s: %s", folder.c_str(), loomkit::systemErrorText(e).c_str());
    return false;
  }
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    constexpr std::string_view kSuffix = ".desktop";
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
    Entry entry;
    entry.fileName = name;
    loomkit::Error error;
    // Entries are often links to an application's own file: those are followed.
    auto text = loomkit::FileSystem::readRegularFile(folder + "/" + entry.fileName, kMaxEntryBytes, &error,
                                                     loomkit::FileSystem::FinalLink::kFollow);
    if (text) {
      entry.readable = true;
      parseEntry(*text, &entry);
    } else {
      LOG_DEBUG("skipping login item %s: %s", entry.fileName.c_str(), error.description().c_str());
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

// The first of kEntryFileName, "fotello-agent-2.desktop", ... that no entry of another program
// takes: free, or an entry of this program (a hidden one, since no visible one exists).
std::optional<std::string> freeEntryFileName(const std::vector<Entry>& entries, const std::string& resolvedExecutable) {
  const std::string_view base = LoginItems::kEntryFileName.substr(0, LoginItems::kEntryFileName.rfind('.'));
  for (int n = 1; n <= 100; ++n) {
    std::string name = std::string(base) + (n == 1 ? "" : "-" + std::to_string(n)) + ".desktop";
    bool taken = false;
    for (const Entry& entry : entries) {
      if (entry.fileName == name) taken = !(entry.readable && startsProgram(entry, resolvedExecutable));
    }
    if (!taken) return name;
  }
  return std::nullopt;
}

bool isReserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

}  // namespace

std::string LoginItems::autostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base = config && config[0] == '/' ? config : ApplicationSupport::homeDirectory() + "/.config";
  return base + "/autostart";
}

bool LoginItems::willStartAtLogin(const std::string& executablePath) {
  std::vector<Entry> entries;
  if (!readEntries(autostartFolder(), &entries)) return false;
  const std::string executable = resolved(executablePath);
  for (const Entry& entry : entries) {
    if (!entry.hidden && startsProgram(entry, executable)) return true;
  }
  return false;
}

void LoginItems::setStartAtLogin(const std::string& executablePath, bool enabled) {
  const std::string folder = autostartFolder();
  std::vector<Entry> entries;
  if (!readEntries(folder, &entries)) return;
  const std::string executable = resolved(executablePath);
  std::vector<std::string> starting;
  for (const Entry& entry : entries) {
    if (!entry.hidden && startsProgram(entry, executable)) starting.push_back(entry.fileName);
  }
  if (!enabled) {
    for (const std::string& name : starting) {
      const std::string path = folder + "/" + name;
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        LOG_WARN("cannot remove the login item %s: %s", path.c_str(), loomkit::systemErrorText(errno).c_str());
      }
    }
    return;
  }
  if (!starting.empty()) return;
  std::optional<std::string> name = freeEntryFileName(entries, executable);
  if (!name) {
    LOG_WARN("no free name for a login item in %s", folder.c_str());
    return;
  }
  // The path as the caller gave it (a link keeps working when its target moves); made absolute.
  const std::string program = executablePath.empty() || executablePath.front() != '/' ? executable : executablePath;
  const std::string contents = "[Desktop Entry]\nType=Application\nName=Fotello Agent\nExec=" +
                               execValueForProgram(program) + "\nTerminal=false\nNoDisplay=true\n";
  const std::string path = folder + "/" + *name;
  loomkit::Error error;
  if (!loomkit::FileSystem::ensureParentPathExistsForPath(path, &error) ||
      !loomkit::FileSystem::writeFileAtomically(path, contents.data(), contents.size(), &error)) {
    LOG_WARN("cannot add the login item %s: %s", path.c_str(), error.description().c_str());
  }
}

std::string LoginItems::execValueForProgram(std::string_view path) {
  bool quote = false;
  for (char c : path) quote = quote || isReserved(c);
  std::string argument;
  if (quote) argument += '"';
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
    if (c == '%') argument += '%';
  }
  if (quote) argument += '"';
  // The value of a string key: backslashes and line breaks escaped once more.
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::optional<std::string> LoginItems::programOfExecValue(std::string_view value) {
  // First the string escapes of the value; unknown ones stay for the quoting rules below.
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (char next = value[++i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: text += '\\', text += next;
    }
  }
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return std::nullopt;
  std::string program;
  if (text[i] == '"') {
    bool closed = false;
    for (++i; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && i + 1 < text.size() && std::string_view("\"`$\\").find(text[i + 1]) != std::string_view::npos) {
        c = text[++i];
      }
      program += c;
    }
    if (!closed) return std::nullopt;
  } else {
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') program += text[i++];
  }
  // "%%" is a literal percent sign; a field code has no place in the program.
  std::string literal;
  for (size_t j = 0; j < program.size(); ++j) {
    literal += program[j];
    if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%') ++j;
  }
  return literal;
}

}  // namespace fotello
