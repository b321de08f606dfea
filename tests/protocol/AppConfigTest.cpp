/*
 * Exercises AppConfig's round trip between its fields and the plist at its configuration path. The
 * tests cover creating the file with defaults, loading every key, which missing keys make a load
 * rewrite the file, warnings about odd values, saving on each setter and picking up another
 * writer's change through the main loop. Each test runs in a fresh temporary home, with
 * FOTELLO_HOME and XDG_CONFIG_HOME pointed into it by the fixture, so the path an AppConfig
 * computes is the fixture's path_. The later tests add per-key warning cases, setting an
 * unreadable file aside and finding an identifier in raw text.
 */
#include "protocol/AppConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <thread>

#include "catalog/ApplicationSupport.h"
#include "loomkit/shared/PollMainLoop.h"
#include "protocol/Defaults.h"
#include "protocol/FotelloApp.h"
#include "tests/support/TestSupport.h"

using fotello::AppConfig;
using fotello::test::readFile;
using fotello::test::writeFile;
using namespace std::chrono_literals;

namespace {

// A configuration file with the given body inside the root dictionary.
std::string configXML(const std::string& body) {
  // The body is spliced in as is, so callers pass whole key/value lines; each line of kFullBody
  // ends in a newline, which the regex and fullBodyWith rely on to cut one key out.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

// Where a key has a default, its value here differs from it (tzLogLevel 4 against 3,
// minFreeDiskSpaceGB 25 against 10), so a test can tell a value read from the file from a default.
const char* kFullBody =
    "<key>iPhotoLibraryPath</key><string>/photos/lib</string>\n"
    "<key>uuid</key><string>11111111-2222-3333-4444-555555555555</string>\n"
    "<key>tzLogLevel</key><integer>4</integer>\n"
    "<key>statusItemVisible</key><false/>\n"
    "<key>autoLaunchIPhoto</key><true/>\n"
    "<key>minFreeDiskSpaceGB</key><integer>25</integer>\n"
    "<key>passwordRequired</key><true/>\n"
    "<key>readTimeoutSeconds</key><integer>30</integer>\n"
    "<key>useSAXParser</key><true/>\n";

time_t modificationTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Seconds and nanoseconds are folded into one count so that two writes within the same second
  // still differ: 2 s and 5 ns give 2000000005.
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// Members are built in declaration order: home_ first, then the two overrides that use it, then
// path_. The overrides are undone when the fixture is destroyed after each test.
class AppConfigTest : public ::testing::Test {
 protected:
  fotello::test::TempDir home_;
  fotello::test::ScopedEnv fotelloHome_{"FOTELLO_HOME", home_.path()};
  fotello::test::ScopedEnv xdgConfig_{"XDG_CONFIG_HOME", home_.file("xdg-config")};
  std::string path_ = home_.file("config/app_config.plist");
};

TEST_F(AppConfigTest, PathsFollowTheEnvironment) {
  EXPECT_EQ(AppConfig().appConfigPath(), path_);
  {
    // These inner overrides are undone in reverse order at the closing brace, so the fixture's
    // FOTELLO_HOME is back for the rest of the test.
    fotello::test::ScopedEnv unset("FOTELLO_HOME", std::nullopt);
    fotello::test::ScopedEnv data("XDG_DATA_HOME", "/data");
    // Without FOTELLO_HOME the support folder is Fotello under XDG_DATA_HOME, and without that
    // under HOME/.local/share.
    EXPECT_EQ(fotello::ApplicationSupport::path(), "/data/Fotello");
    fotello::test::ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
    fotello::test::ScopedEnv home("HOME", "/home/me");
    EXPECT_EQ(fotello::ApplicationSupport::path(), "/home/me/.local/share/Fotello");
  }
  EXPECT_STREQ(fotello::FotelloApp::httpVersionString(), "2");
}

TEST_F(AppConfigTest, CreateNewWritesDefaultsInKeyOrderWithoutALibrary) {
  AppConfig config;
  // A fresh AppConfig already holds a generated upper-case version-4 identifier before anything is
  // loaded.
  ASSERT_TRUE(std::regex_match(config.uuid(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  loomkit::Error error;
  // With createNew the missing file is written with defaults; no photolib preference exists in
  // this home, so no library key is written.
  ASSERT_TRUE(config.loadWithCreateNew(true, &error)) << error.text();
  std::string text = readFile(path_);
  EXPECT_EQ(text.find("iPhotoLibraryPath"), std::string::npos);  // the tool's preference is unset
  const char* keys[] = {"uuid", "tzLogLevel", "statusItemVisible", "autoLaunchIPhoto", "minFreeDiskSpaceGB",
                        "passwordRequired", "readTimeoutSeconds", "useSAXParser"};
  // Each key must start later in the text than the one before; the XML header ahead of the dict
  // keeps the first offset above the initial 0.
  size_t last = 0;
  for (const char* key : keys) {
    size_t at = text.find(std::string("<key>") + key + "</key>");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  AppConfig reread;
  ASSERT_TRUE(reread.loadWithCreateNew(false, &error));
  EXPECT_EQ(reread.uuid(), config.uuid());
  // These are the defaults as read back: log level 3, status item shown, 10 GB free, a 60 s
  // timeout, no password and no SAX parser.
  EXPECT_EQ(reread.tzLogLevel(), 3);
  EXPECT_TRUE(reread.statusItemVisible());
  EXPECT_EQ(reread.minFreeDiskSpaceGB(), 10);
  EXPECT_EQ(reread.readTimeoutSeconds(), 60);
  EXPECT_FALSE(reread.passwordRequired());
  EXPECT_FALSE(reread.useSAXParser());
}

TEST_F(AppConfigTest, MissingFileWithoutCreateNewFailsAndWritesNothing) {
  AppConfig config;
  loomkit::Error error;
  EXPECT_FALSE(config.loadWithCreateNew(false, &error));
  EXPECT_TRUE(error.is("AppConfigErrorDomain", -1));
  EXPECT_EQ(error.description(), path_ + " not found");
  EXPECT_FALSE(fotello::test::fileExists(path_));
}

TEST_F(AppConfigTest, LoadAppliesEveryKey) {
  writeFile(path_, configXML(kFullBody));
  AppConfig config;
  ASSERT_TRUE(config.loadWithCreateNew(false));
  EXPECT_EQ(config.iPhotoLibraryPath(), "/photos/lib");
  EXPECT_EQ(config.uuid(), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(config.tzLogLevel(), 4);
  EXPECT_FALSE(config.statusItemVisible());
  EXPECT_TRUE(config.autoLaunchIPhoto());
  EXPECT_EQ(config.minFreeDiskSpaceGB(), 25);
  EXPECT_TRUE(config.passwordRequired());
  EXPECT_EQ(config.readTimeoutSeconds(), 30);
  EXPECT_TRUE(config.useSAXParser());
}

// Which missing keys make a load rewrite the file, and what the rewrite keeps.
TEST_F(AppConfigTest, MissingKeysAndRewrites) {
  // removedKey is the key cut from kFullBody (null when none is cut); rewritten tells whether
  // loading must change the file on disk.
  struct Case {
    const char* removedKey;
    bool rewritten;
  } cases[] = {
      {"uuid", true}, {"readTimeoutSeconds", true}, {"useSAXParser", true},
      {"tzLogLevel", false}, {"minFreeDiskSpaceGB", false}, {"passwordRequired", false}, {nullptr, false},
  };
  // A missing uuid, readTimeoutSeconds or useSAXParser makes the load write the file again. A
  // missing tzLogLevel, minFreeDiskSpaceGB or passwordRequired does not, and the first two then
  // read as 0 rather than their defaults of 3 and 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removedKey ? c.removedKey : "nothing removed");
    std::string body = kFullBody;
    if (c.removedKey) {
      body = std::regex_replace(body, std::regex(std::string("<key>") + c.removedKey + "</key>[^\n]*\n"), "");
    }
    writeFile(path_, configXML(body));
    std::string before = readFile(path_);
    AppConfig config;
    // Taken before loading: when the file has no uuid, the identifier made by the constructor is
    // the one the load keeps and writes back.
    std::string generatedUuid = config.uuid();
    loomkit::Error error;
    ASSERT_TRUE(config.loadWithCreateNew(false, &error)) << error.text();
    std::string after = readFile(path_);
    EXPECT_EQ(after != before, c.rewritten);
    if (c.rewritten) {
      // The values read are kept, and every key is present again.
      EXPECT_NE(after.find("<string>/photos/lib</string>"), std::string::npos);
      EXPECT_NE(after.find("<key>readTimeoutSeconds</key>"), std::string::npos);
      EXPECT_NE(after.find("<key>useSAXParser</key>"), std::string::npos);
    }
    if (c.removedKey && std::string(c.removedKey) == "uuid") {
      // The identifier made at creation is written back, so every later load reads it.
      EXPECT_EQ(config.uuid(), generatedUuid);
      AppConfig later;
      ASSERT_TRUE(later.loadWithCreateNew(false));
      EXPECT_EQ(later.uuid(), generatedUuid);
    }
    if (c.removedKey && std::string(c.removedKey) == "tzLogLevel") {
      EXPECT_EQ(config.tzLogLevel(), 0);
    }
    if (c.removedKey && std::string(c.removedKey) == "minFreeDiskSpaceGB") {
      EXPECT_EQ(config.minFreeDiskSpaceGB(), 0);
    }
  }
}

TEST_F(AppConfigTest, ReloadingItsOwnFileCallsNoSetterAndWritesNothing) {
  AppConfig config;
  ASSERT_TRUE(config.loadWithCreateNew(true));
  // Only a second load of the file this instance just wrote follows; it must neither notify nor
  // touch the file, down to the nanosecond.
  auto mtime = modificationTime(path_);
  int notifications = 0;
  config.addObserver([&](AppConfig::Key) { ++notifications; });
  ASSERT_TRUE(config.loadWithCreateNew(false));
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(modificationTime(path_), mtime);
}

TEST_F(AppConfigTest, SetterNotifiesAndSavesWholeFileOnce) {
  AppConfig config;
  ASSERT_TRUE(config.loadWithCreateNew(true));
  std::vector<AppConfig::Key> seen;
  config.addObserver([&](AppConfig::Key key) { seen.push_back(key); });
  // A single setter call notifies exactly once with its key and saves the file, as a second
  // instance reading the value and the same identifier shows.
  config.setPasswordRequired(true);
  EXPECT_EQ(seen, std::vector<AppConfig::Key>{AppConfig::Key::kPasswordRequired});
  AppConfig other;
  ASSERT_TRUE(other.loadWithCreateNew(false));
  EXPECT_TRUE(other.passwordRequired());
  EXPECT_EQ(other.uuid(), config.uuid());

  // The uuid alone is not saved.
  config.setUuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  AppConfig third;
  ASSERT_TRUE(third.loadWithCreateNew(false));
  EXPECT_EQ(third.uuid(), other.uuid());
}

TEST_F(AppConfigTest, MalformedFileLeavesFieldsAlone) {
  // This is a truncated plist without closing tags. Its tzLogLevel of 5 must not be applied, so
  // the field keeps its default of 3 after the failed load.
  writeFile(path_, "<plist version=\"1.0\"><dict><key>tzLogLevel</key><integer>5</integer>");
  AppConfig config;
  loomkit::Error error;
  EXPECT_FALSE(config.loadWithCreateNew(false, &error));
  EXPECT_EQ(config.tzLogLevel(), 3);
}

TEST_F(AppConfigTest, SaveFailureIsLoggedNotReported) {
  fotello::test::LogCapture capture(loomkit::Log::kError);
  // A plain file where the config directory belongs makes the save fail at the parent path; the
  // setter has no result to report it, so the failure shows only in the error log.
  writeFile(home_.file("config"), "a file where the directory should be");
  AppConfig config;
  config.setStatusItemVisible(false);
  EXPECT_TRUE(capture.contains("failed to save " + path_ + ": parent path"));
}

TEST_F(AppConfigTest, ChangeByAnotherProcessIsPickedUpByTheWatcher) {
  loomkit::PollMainLoop loop;
  // The loop is installed as main before the watcher starts and removed at the end; the change is
  // only seen while loop.runUntil runs.
  loomkit::MainLoop::setMain(&loop);
  AppConfig config;
  ASSERT_TRUE(config.loadWithCreateNew(true));
  std::vector<AppConfig::Key> seen;
  config.addObserver([&](AppConfig::Key key) { seen.push_back(key); });
  config.monitorForChanges();

  // Another program rewrites the file (as the desktop application does) with one change.
  std::thread other([&] {
    // The writer is a separate AppConfig on the same path, loaded first so that its save carries
    // the other keys unchanged and only tzLogLevel differs.
    AppConfig writer;
    ASSERT_TRUE(writer.loadWithCreateNew(false));
    writer.setTzLogLevel(5);
  });
  // Joined before the loop runs, so the file is already rewritten and the time measured is only
  // the watcher's delay.
  other.join();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(loop.runUntil([&] { return config.tzLogLevel() == 5; }, 3s));
  // The change must arrive within 1.5 s, although the wait allows up to 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  loop.runUntil([] { return false; }, 1200ms);  // let the rest of the burst arrive
  // However many file events the rewrite causes, the observer sees one key, once.
  EXPECT_EQ(seen, std::vector<AppConfig::Key>{AppConfig::Key::kTzLogLevel});
  loomkit::MainLoop::setMain(nullptr);
}

TEST_F(AppConfigTest, DefaultLibraryComesFromThePhotoLibraryToolsPreference) {
  // No photolib preferences file exists yet in this XDG_CONFIG_HOME, so there is no default
  // library.
  EXPECT_EQ(fotello::Defaults::iPhotoRootDirectory(), std::nullopt);
  writeFile(home_.file("xdg-config/photolib/preferences.plist"),
            configXML("<key>RootDirectory</key><string>~/Pictures/Library</string>\n"));
  fotello::test::ScopedEnv home("HOME", "/home/me");
  // A leading ~ in RootDirectory is expanded against HOME, and an AppConfig without a library key
  // takes that folder.
  EXPECT_EQ(fotello::Defaults::iPhotoRootDirectory(), "/home/me/Pictures/Library");
  EXPECT_EQ(AppConfig().iPhotoLibraryPath(), "/home/me/Pictures/Library");
}

}  // namespace

namespace {

// kFullBody with the line of key replaced by line (removed when empty).
std::string fullBodyWith(const std::string& key, const std::string& line) {
  std::string body = kFullBody;
  // key must be one of kFullBody's keys; the cut runs from its key tag through the newline that
  // ends the line.
  const size_t start = body.find("<key>" + key + "</key>");
  const size_t end = body.find('\n', start) + 1;
  return body.replace(start, end - start, line.empty() ? "" : line + "\n");
}

TEST_F(AppConfigTest, UnknownKeysAndWrongTypesAreEachWarnedAboutOnce) {
  struct Case {
    std::string body;
    std::string warning;  // after "PATH: "; empty for none
    std::function<void(const AppConfig&)> check;
  };
  // Each case changes or adds one line of kFullBody and expects at most one WARN line. A missing
  // or mistyped key falls back to the value named in the warning, which is not always the default:
  // tzLogLevel falls back to 0, readTimeoutSeconds to 60.
  const std::vector<Case> cases = {
      {kFullBody, "", [](const AppConfig& c) { EXPECT_EQ(c.tzLogLevel(), 4); }},
      {fullBodyWith("tzLogLevel", "<key>tzLogLevel</key><integer>0</integer>"), "",
       [](const AppConfig& c) { EXPECT_EQ(c.tzLogLevel(), 0); }},
      {fullBodyWith("tzLogLevel", ""), "no tzLogLevel; using 0: logging is off",
       [](const AppConfig& c) { EXPECT_EQ(c.tzLogLevel(), 0); }},
      {fullBodyWith("tzLogLevel", "<key>tzLogLevel</key><string>4</string>"),
       "tzLogLevel is a string, not an integer; using 0: logging is off",
       [](const AppConfig& c) { EXPECT_EQ(c.tzLogLevel(), 0); }},
      {fullBodyWith("minFreeDiskSpaceGB", "<key>minFreeDiskSpaceGB</key><real>2.5</real>"),
       "minFreeDiskSpaceGB is a real number, not an integer; using 0",
       [](const AppConfig& c) { EXPECT_EQ(c.minFreeDiskSpaceGB(), 0); }},
      {fullBodyWith("readTimeoutSeconds", "<key>readTimeoutSeconds</key><string>30</string>"),
       "readTimeoutSeconds is a string, not an integer; using 60",
       [](const AppConfig& c) { EXPECT_EQ(c.readTimeoutSeconds(), 60); }},
      {fullBodyWith("passwordRequired", "<key>passwordRequired</key><integer>1</integer>"),
       "passwordRequired is an integer, not a boolean; using false",
       [](const AppConfig& c) { EXPECT_FALSE(c.passwordRequired()); }},
      {fullBodyWith("iPhotoLibraryPath", "<key>iPhotoLibraryPath</key><array/>"),
       "iPhotoLibraryPath is an array, not a string; using none",
       [](const AppConfig& c) { EXPECT_EQ(c.iPhotoLibraryPath(), std::nullopt); }},
      {fullBodyWith("uuid", "<key>uuid</key><dict/>"), "uuid is a dictionary, not a string; using ",
       [](const AppConfig& c) { EXPECT_EQ(c.uuid().size(), 36u); }},
      {std::string(kFullBody) + "<key>Colour</key><string>red</string>\n", "unknown setting Colour is ignored",
       [](const AppConfig& c) { EXPECT_EQ(c.readTimeoutSeconds(), 30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    writeFile(path_, configXML(c.body));
    // The capture starts after the file is written, so it holds only what this load logs; the uuid
    // warning ends in the generated identifier, so only its prefix is matched.
    fotello::test::LogCapture log(loomkit::Log::kWarn);
    AppConfig config;
    ASSERT_TRUE(config.loadWithCreateNew(false));
    c.check(config);
    EXPECT_EQ(log.count("WARN"), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) EXPECT_TRUE(log.contains(path_ + ": " + c.warning));
  }
}

TEST_F(AppConfigTest, AnUnreadableFileIsSetAsideKeepingItsIdentifier) {
  // Cut off mid-key so that it cannot be parsed, yet it still holds a lowercase identifier.
  const std::string broken = "<plist><dict><key>uuid</key> <string>aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee</string><key>";
  writeFile(path_, broken);
  AppConfig config;
  loomkit::Error error;
  // Even with createNew the load fails with the unreadable code and leaves the file for
  // replaceUnreadableFile.
  ASSERT_FALSE(config.loadWithCreateNew(true, &error));
  EXPECT_TRUE(error.is(fotello::kAppConfigErrorDomain, fotello::kAppConfigUnreadableCode)) << error.text();
  std::string movedTo;
  // The broken file is moved, bytes intact, to a name that starts with the path plus .broken-. The
  // new file keeps the identifier found in the old text, upper-cased.
  ASSERT_TRUE(config.replaceUnreadableFile(&movedTo, &error)) << error.text();
  EXPECT_EQ(movedTo.rfind(path_ + ".broken-", 0), 0u);
  EXPECT_EQ(readFile(movedTo), broken);
  AppConfig reread;
  ASSERT_TRUE(reread.loadWithCreateNew(false));
  EXPECT_EQ(reread.uuid(), "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
}

TEST(AppConfigUuidTest, TheIdentifierIsFoundOnlyWhereItIsWhole) {
  // uuidInText accepts either case and returns upper case, and it allows whitespace between the
  // uuid key and its string. It finds nothing when the string is cut short, is not an identifier,
  // or does not directly follow the key.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<key>uuid</key><string>0b5d2f7a-1c3e-4d5f-9a8b-7c6d5e4f3a2b</string>", "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B"},
      {"<key>uuid</key>\n\t<string>0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B</string><key>", "0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B"},
      {"<key>uuid</key><string>0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2", std::nullopt},
      {"<key>uuid</key><string>not-an-identifier</string>", std::nullopt},
      {"<key>uuid</key><integer>7</integer><string>0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B</string>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, uuid] : cases) EXPECT_EQ(AppConfig::uuidInText(text), uuid) << text;
}

}  // namespace
