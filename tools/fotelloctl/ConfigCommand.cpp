/*
 * Runs the config command: run checks the verb, the word count and which options go with which
 * verb, then init loads or creates the file, while show and set load an existing file only. Show
 * prints the settings as aligned text and showJSON prints them as one JSON object. Set turns a
 * text value into a setting through parseBool, parseInt or libraryPath and stores it with the
 * AppConfig setter. Usage mistakes exit with CommandLine::kUsage and failures to load or to find a
 * library exit with kFailure.
 */
#include "tools/fotelloctl/ConfigCommand.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "loomkit/shared/Log.h"
#include "loomkit/io/FileSystem.h"
#include "protocol/AppConfig.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/JsonText.h"

namespace fotello {

namespace {

// The match ignores case, so "YES" and "On" count. Anything else, such as "2", returns false and
// leaves *value unchanged; the comma expression assigns the value and then returns true.
bool parseBool(const std::string& text, bool* value) {
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (strcasecmp(text.c_str(), yes) == 0) return *value = true, true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (strcasecmp(text.c_str(), no) == 0) return *value = false, true;
  }
  return false;
}

// "12abc" fails because end stops short of the terminator, empty text fails, and "3000000000"
// fails because it is above INT32_MAX. strtoll skips leading white space, so " 5" is read as 5.
bool parseInt(const std::string& text, int32_t* value) {
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// A missing library path prints "(none)", and the log level prints as both its number and its
// name.
void show(const AppConfig& config) {
  auto yesNo = [](bool b) { return b ? "true" : "false"; };
  std::printf("file               %s\n", config.appConfigPath().c_str());
  std::printf("uuid               %s\n", config.uuid().c_str());
  std::printf("iPhotoLibraryPath  %s\n", config.iPhotoLibraryPath().value_or("(none)").c_str());
  std::printf("tzLogLevel         %d (%s)\n", config.tzLogLevel(), loomkit::Log::displayName(config.tzLogLevel()));
  std::printf("statusItemVisible  %s\n", yesNo(config.statusItemVisible()));
  std::printf("autoLaunchIPhoto   %s\n", yesNo(config.autoLaunchIPhoto()));
  std::printf("minFreeDiskSpaceGB %d\n", config.minFreeDiskSpaceGB());
  std::printf("passwordRequired   %s\n", yesNo(config.passwordRequired()));
  std::printf("readTimeoutSeconds %d\n", config.readTimeoutSeconds());
  std::printf("useSAXParser       %s\n", yesNo(config.useSAXParser()));
}

// The settings "config set" knows, in the order "config show" prints them.
const char* const kSettings[] = {"iPhotoLibraryPath", "tzLogLevel",       "statusItemVisible",  "autoLaunchIPhoto",
                                 "minFreeDiskSpaceGB", "passwordRequired", "readTimeoutSeconds", "useSAXParser"};

// Joins the table with ", " in table order, for the "unknown setting" messages.
std::string settingNames() {
  std::string names;
  for (const char* name : kSettings) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

// Prints the same fields as show plus tzLogLevelName. The strings go through JsonText so that
// quotes or bad UTF-8 in a path still give valid JSON; a missing library path prints as null and
// the booleans as bare literals.
void showJSON(const AppConfig& config) {
  auto yesNo = [](bool b) { return b ? "true" : "false"; };
  std::printf("{\"file\":%s,\"uuid\":%s,\"iPhotoLibraryPath\":%s,\"tzLogLevel\":%d,\"tzLogLevelName\":%s,"
              "\"statusItemVisible\":%s,\"autoLaunchIPhoto\":%s,\"minFreeDiskSpaceGB\":%d,\"passwordRequired\":%s,"
              "\"readTimeoutSeconds\":%d,\"useSAXParser\":%s}\n",
              JsonText::string(config.appConfigPath()).c_str(), JsonText::string(config.uuid()).c_str(),
              JsonText::optional(config.iPhotoLibraryPath()).c_str(), config.tzLogLevel(),
              JsonText::string(loomkit::Log::displayName(config.tzLogLevel())).c_str(),
              yesNo(config.statusItemVisible()), yesNo(config.autoLaunchIPhoto()), config.minFreeDiskSpaceGB(),
              yesNo(config.passwordRequired()), config.readTimeoutSeconds(), yesNo(config.useSAXParser()));
}

// The absolute path of a photo library for the configuration; nothing (after saying why, with
// the way out) when it does not exist or holds no AlbumData.xml, unless force takes it as given.
std::optional<std::string> libraryPath(const std::string& given, bool force) {
  // An empty argument is refused before realpath is called.
  if (given.empty()) {
    std::fprintf(stderr, "fotelloctl: the library path is empty\n");
    return std::nullopt;
  }
  // realpath resolves relative parts and links into memory that must be freed with free. When it
  // fails, for example because the path does not exist, the text given is kept as it is.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
  const std::string path = real ? std::string(real.get()) : given;
  // Force skips the existence checks but not the absolute-path rule. An existing relative "lib"
  // was already resolved to an absolute path and passes; a missing relative "lib" is refused.
  if (force) {
    if (path[0] == '/') return path;
    std::fprintf(stderr, "fotelloctl: the library path must be absolute: %s\n", given.c_str());
    return std::nullopt;
  }
  struct stat st;
  // A path that realpath could not resolve counts as no directory, and stat is not called for it.
  const bool isDirectory = real && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!isDirectory) {
    std::fprintf(stderr,
                 "fotelloctl: no photo library at %s (make one with 'photolib create %s', or add --force to keep "
                 "the path anyway)\n",
                 given.c_str(), given.c_str());
    return std::nullopt;
  }
  if (!loomkit::FileSystem::exists(path + "/AlbumData.xml")) {
    std::fprintf(stderr,
                 "fotelloctl: %s holds no AlbumData.xml: not a photo library (make one with 'photolib create "
                 "PATH', or add --force to keep the path anyway)\n",
                 path.c_str());
    return std::nullopt;
  }
  return path;
}

// Applies one "KEY VALUE" change; the configuration saves itself. Returns the exit status.
int set(AppConfig& config, const std::string& key, const std::string& value, bool force) {
  bool b = false;
  int32_t n = 0;
  // badValue reports through usageError, so a bad value exits with 2, while a library path that
  // fails its checks exits with 1.
  auto badValue = [&](const char* takes) {
    return CommandLine::usageError("config", "cannot set " + key + " to '" + value + "': it takes " + takes);
  };
  if (key == "iPhotoLibraryPath") {
    std::optional<std::string> path = libraryPath(value, force);
    if (!path) return CommandLine::kFailure;
    config.setIPhotoLibraryPath(path);
  } else if (key == "tzLogLevel") {
    // A result of 0 is treated as "no level name". For example, "warn" sets the named level if it
    // is recognised. "3" is parsed and, being within 0 to 5, sets 3. "none" fails both tests and
    // sets 0. "7" parses but is out of range and gets badValue.
    int named = loomkit::Log::levelForName(value);
    if (named == 0 && !(parseInt(value, &n) && n >= 0 && n <= 5)) {
      if (strcasecmp(value.c_str(), "none") != 0) return badValue("0-5 or none|error|warn|info|debug|trace");
      n = 0;
    }
    config.setTzLogLevel(named != 0 ? named : n);
  } else if (key == "minFreeDiskSpaceGB" || key == "readTimeoutSeconds") {
    // "-1" reaches this point as a word, because CommandLine does not take it for an option, and
    // is refused here.
    if (!parseInt(value, &n) || n < 0) return badValue("a whole number from 0");
    if (key == "minFreeDiskSpaceGB") config.setMinFreeDiskSpaceGB(n);
    else config.setReadTimeoutSeconds(n);
  } else if (key == "statusItemVisible" || key == "autoLaunchIPhoto" || key == "passwordRequired" ||
             key == "useSAXParser") {
    if (!parseBool(value, &b)) return badValue("true or false (yes/no, on/off, 1/0)");
    if (key == "statusItemVisible") config.setStatusItemVisible(b);
    else if (key == "autoLaunchIPhoto") config.setAutoLaunchIPhoto(b);
    else if (key == "passwordRequired") config.setPasswordRequired(b);
    else config.setUseSAXParser(b);
  } else {
    // run already refuses names that are not in kSettings, so this is reached only for a name that
    // a caller passes without that check.
    return CommandLine::usageError("config", "unknown setting " + key + "; settings are: " + settingNames());
  }
  return CommandLine::kSuccess;
}

// "config init": loads (or creates) the file; with force, a file that does not parse is set
// aside and replaced.
int init(AppConfig& config, const CommandLine& line) {
  // --library is resolved and checked before anything is loaded, so a bad path fails before the
  // file is touched.
  const bool force = line.has("--force");
  std::optional<std::string> library;
  if (auto given = line.value("--library")) {
    library = libraryPath(*given, force);
    if (!library) return CommandLine::kFailure;
  }
  loomkit::Error error;
  if (!config.loadWithCreateNew(true, &error)) {
    // Only the unreadable-file error can be recovered from, and only with --force; every other
    // error is printed and fails the command.
    if (!(force && error.is(kAppConfigErrorDomain, kAppConfigUnreadableCode))) {
      std::fprintf(stderr, "fotelloctl: %s\n", error.description().c_str());
      return CommandLine::kFailure;
    }
    std::string movedTo;
    // Cleared so that it holds only what replaceUnreadableFile reports.
    error = loomkit::Error();
    if (!config.replaceUnreadableFile(&movedTo, &error)) {
      std::fprintf(stderr, "fotelloctl: %s\n", error.description().c_str());
      return CommandLine::kFailure;
    }
    // This goes to standard error so that standard output holds only the settings, and --json
    // output stays one parsable object.
    std::fprintf(stderr, "fotelloctl: the unreadable configuration was moved to %s\n", movedTo.c_str());
  }
  // The library is stored only once the file has been loaded or replaced.
  if (library) config.setIPhotoLibraryPath(library);
  if (line.has("--json")) showJSON(config);
  else show(config);
  return CommandLine::kSuccess;
}

}  // namespace

void ConfigCommand::printUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl config init [--library PATH] [--force] [--json]\n"
               "                                            create the configuration (keeps an existing one;\n"
               "                                            --force sets an unreadable one aside)\n"
               "  fotelloctl config show [--json]           print every setting\n"
               "  fotelloctl config set KEY VALUE [--force] change one setting; running programs follow\n"
               "      KEY: iPhotoLibraryPath, tzLogLevel (0-5 or none|error|warn|info|debug|trace),\n"
               "           statusItemVisible, autoLaunchIPhoto, minFreeDiskSpaceGB, passwordRequired,\n"
               "           readTimeoutSeconds, useSAXParser\n");
}

int ConfigCommand::run(const std::vector<std::string>& args) {
  CommandLine line(args, {{"--library", true}, {"--force"}, {"--json"}});
  // Help is checked before the parse error, so help works even alongside a mistyped option.
  if (line.wantsHelp()) {
    return CommandLine::printHelp(printUsage,
                                  "A library path must be a photo library (a folder with AlbumData.xml, as\n"
                                  "'photolib create PATH' makes); --force takes any absolute path. The file is\n"
                                  "config/app_config.plist in the data directory ($FOTELLO_HOME, else\n"
                                  "$XDG_DATA_HOME/Fotello, else ~/.local/share/Fotello).\n");
  }
  if (!line.error().empty()) return CommandLine::usageError("config", line.error());
  const std::vector<std::string>& words = line.words();
  const std::string verb = words.empty() ? "" : words[0];
  if (verb != "init" && verb != "show" && verb != "set") {
    return CommandLine::usageError("config", verb.empty() ? "init, show or set?" : "unknown config command " + verb);
  }
  // These options parse fine but mean nothing for the verb, so "config show --force" exits with 2
  // instead of being ignored.
  if (verb != "init" && line.has("--library")) return CommandLine::usageError("config", "--library is for config init");
  if (verb == "show" && line.has("--force")) return CommandLine::usageError("config", "--force is not for config show");
  if (verb == "set" && line.has("--json")) return CommandLine::usageError("config", "--json is not for config set");
  // set needs the verb, KEY and VALUE; init and show need only the verb. So "config set
  // tzLogLevel" has 2 words and is refused.
  const size_t wordCount = verb == "set" ? 3 : 1;
  if (words.size() != wordCount) {
    return CommandLine::usageError("config", verb == "set" ? "config set takes KEY and VALUE"
                                                           : "config " + verb + " takes no more words");
  }
  // Checking the key before loading makes an unknown key a usage error even when no configuration
  // file exists yet.
  if (verb == "set" && std::find(std::begin(kSettings), std::end(kSettings), words[1]) == std::end(kSettings)) {
    return CommandLine::usageError("config", "unknown setting " + words[1] + "; settings are: " + settingNames());
  }
  AppConfig config;
  if (verb == "init") return init(config, line);
  loomkit::Error error;
  // Passing false means show and set never create the file.
  if (!config.loadWithCreateNew(false, &error)) {
    // An error with code -1 in the AppConfig domain gets the hint to run init first; every other
    // error prints unchanged.
    if (error.is(kAppConfigErrorDomain, -1)) {
      std::fprintf(stderr, "fotelloctl: %s (run 'fotelloctl config init' first)\n", error.description().c_str());
    } else {
      std::fprintf(stderr, "fotelloctl: %s\n", error.description().c_str());
    }
    return CommandLine::kFailure;
  }
  if (verb == "show") {
    if (line.has("--json")) showJSON(config);
    else show(config);
    return CommandLine::kSuccess;
  }
  return set(config, words[1], words[2], line.has("--force"));
}

}  // namespace fotello
