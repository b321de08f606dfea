// "fotelloctl config": a broken file explains itself and can be replaced, library paths are
// checked, settings are named.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "tests/tools/fotelloctl/FotelloctlRun.h"

using fotello::test::readFile;
using fotello::test::runFotelloctlSplit;
using fotello::test::writeFile;

namespace {

// Each test runs on its own temporary home, and FOTELLO_HOME is passed to the child only. The
// configuration lives at config/app_config.plist under that home.
class ConfigCommandTest : public ::testing::Test {
 protected:
  fotello::test::SplitResult run(const std::vector<std::string>& args) {
    return runFotelloctlSplit(args, {{"FOTELLO_HOME", home_.path()}});
  }
  // The files beside the configuration whose names start with "app_config.plist.broken-".
  std::vector<std::string> setAside() const {
    std::vector<std::string> found;
    // Looks only directly inside the config folder, where a set-aside file sits beside the
    // configuration.
    for (const auto& entry : std::filesystem::directory_iterator(home_.file("config"))) {
      if (entry.path().filename().string().starts_with("app_config.plist.broken-")) found.push_back(entry.path());
    }
    return found;
  }
  // A folder that is a photo library as far as the configuration checks.
  std::string library(const std::string& name) {
    // A folder counts as a library when it holds an AlbumData.xml; the file's content here is a
    // bare plist element.
    writeFile(home_.file(name + "/AlbumData.xml"), "<plist/>");
    return home_.file(name);
  }

  fotello::test::TempDir home_;
  const std::string path_ = home_.file("config/app_config.plist");
};

TEST_F(ConfigCommandTest, AFileThatDoesNotParseNamesItselfAndTheWayOut) {
  // A property list cut off mid-element, holding the identifier in lower case.
  const std::string broken =
      "<?xml version=\"1.0\"?><plist><dict><key>uuid</key>\n  <string>0b5d2f7a-1c3e-4d5f-9a8b-7c6d5e4f3a2b</string>"
      "<key>tzLogLevel</key><integer>5";
  writeFile(path_, broken);
  // Each of the three commands must refuse with status 1 and the same message, and leave the
  // broken file byte for byte as it was.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"config", "show"}, {"config", "set", "tzLogLevel", "1"}, {"config", "init"}}) {
    auto r = run(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.status, 1);
    // rfind(..., 0) == 0 is a starts-with check.
    EXPECT_EQ(r.err.rfind("fotelloctl: " + path_ + " is not a readable configuration (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("'fotelloctl config init --force' sets it aside and writes a new one\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(path_), broken);
  }

  // --force keeps the broken file under a new name, says which, and keeps the identifier.
  auto forced = run({"config", "init", "--force", "--json"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  ASSERT_EQ(setAside().size(), 1u);
  // The moved file holds the broken content, and standard error names its new path.
  EXPECT_EQ(readFile(setAside()[0]), broken);
  EXPECT_EQ(forced.err, "fotelloctl: the unreadable configuration was moved to " + setAside()[0] + "\n");
  // The identifier survives from the broken file, now in upper case.
  EXPECT_NE(forced.out.find("\"uuid\":\"0B5D2F7A-1C3E-4D5F-9A8B-7C6D5E4F3A2B\""), std::string::npos) << forced.out;
  auto shown = run({"config", "show", "--json"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // Show prints exactly what init --json printed, so init reports the configuration it wrote.
  EXPECT_EQ(shown.out, forced.out);

  // Once more broken, now without a readable identifier: a second file aside, a new identifier.
  writeFile(path_, "not a property list");
  auto again = run({"config", "init", "--force"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(setAside().size(), 2u);
  EXPECT_EQ(again.out.find("0B5D2F7A"), std::string::npos);
  // The new identifier is upper-case hexadecimal with a 4 at the start of its third group, the
  // version digit of a random UUID.
  EXPECT_TRUE(std::regex_search(again.out, std::regex("uuid +[0-9A-F]{8}-[0-9A-F]{4}-4")) ) << again.out;
}

// The cases run in order on one home, so each starts from the state the previous one left.
TEST_F(ConfigCommandTest, ALibraryPathMustBeALibraryUnlessForced) {
  const std::string good = library("Good");
  writeFile(home_.file("Empty/readme.txt"), "");
  struct Case {
    std::vector<std::string> args;  // "config" and the rest
    int status;
    std::string error;              // the start of standard error
    std::optional<std::string> path;  // the library path configured afterwards
  };
  // The two refused inits leave no file yet, and the third writes one. After that, a refused set
  // keeps the earlier path. --force accepts a missing folder but not a relative path.
  // "Good/../Good" is stored as the plain path.
  const std::vector<Case> cases = {
      {{"init", "--library", home_.file("Missing")}, 1,
       "fotelloctl: no photo library at " + home_.file("Missing") + " (make one with 'photolib create " +
           home_.file("Missing") + "', or add --force",
       std::nullopt},
      {{"init", "--library=" + home_.file("Empty")}, 1,
       "fotelloctl: " + home_.file("Empty") + " holds no AlbumData.xml: not a photo library (make one with 'photolib create",
       std::nullopt},
      {{"init", "--library", good}, 0, "", good},
      {{"set", "iPhotoLibraryPath", home_.file("Empty")}, 1, "fotelloctl: " + home_.file("Empty") + " holds no", good},
      {{"set", "iPhotoLibraryPath", home_.file("Missing"), "--force"}, 0, "", home_.file("Missing")},
      {{"set", "--force", "iPhotoLibraryPath", "relative/Missing"}, 1,
       "fotelloctl: the library path must be absolute: relative/Missing", home_.file("Missing")},
      {{"set", "iPhotoLibraryPath", good + "/../Good"}, 0, "", good},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only the start of standard error is compared, so messages may go on past the given text.
    EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    auto shown = run({"config", "show", "--json"});
    // With no path expected no file exists yet, so config show fails.
    if (!c.path) {
      EXPECT_EQ(shown.status, 1);  // nothing was written
      continue;
    }
    EXPECT_NE(shown.out.find("\"iPhotoLibraryPath\":\"" + *c.path + "\""), std::string::npos) << shown.out;
  }
}

TEST_F(ConfigCommandTest, SettingsAreCheckedAndShown) {
  // Writes a configuration first so that every set has a file to change.
  ASSERT_EQ(run({"config", "init"}).status, 0);
  struct Case {
    std::string key, value;
    int status;
    std::string shown;  // in config show --json afterwards, when set
  };
  // tzLogLevel accepts names as well as numbers ("debug" is 4, "none" is 0) and refuses 6 and
  // unknown words. "yes" counts as true, and a negative timeout is refused. Every refusal exits 2.
  const std::vector<Case> cases = {
      {"tzLogLevel", "debug", 0, "\"tzLogLevel\":4,\"tzLogLevelName\":\"Debug\""},
      {"tzLogLevel", "none", 0, "\"tzLogLevel\":0,"},
      {"tzLogLevel", "6", 2, ""},
      {"tzLogLevel", "loud", 2, ""},
      {"passwordRequired", "yes", 0, "\"passwordRequired\":true"},
      {"passwordRequired", "maybe", 2, ""},
      {"readTimeoutSeconds", "-1", 2, ""},
      {"minFreeDiskSpaceGB", "3", 0, "\"minFreeDiskSpaceGB\":3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.value);
    auto r = run({"config", "set", c.key, c.value});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      // A refused value must be explained as "cannot set KEY to 'VALUE': it takes ...".
      EXPECT_EQ(r.err.rfind("fotelloctl: cannot set " + c.key + " to '" + c.value + "': it takes ", 0), 0u) << r.err;
      continue;
    }
    auto shown = run({"config", "show", "--json"});
    EXPECT_NE(shown.out.find(c.shown), std::string::npos) << shown.out;
  }
}

// Unknown keys and values of the wrong type in the file: a warning each, naming the file, the key
// and what is used instead.
TEST_F(ConfigCommandTest, UnknownKeysAndWrongTypesAreWarnedAbout) {
  // Holds one misspelled key (tzLoglevel), a boolean setting written as a string, and settings of
  // the right type. The right-typed settings must not produce warnings.
  writeFile(path_,
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>uuid</key><string>11111111-2222-4333-8444-555555555555</string>"
            "<key>tzLoglevel</key><integer>4</integer>"
            "<key>statusItemVisible</key><string>no</string>"
            "<key>minFreeDiskSpaceGB</key><integer>5</integer>"
            "<key>readTimeoutSeconds</key><integer>30</integer><key>useSAXParser</key><false/>"
            "</dict></plist>");
  auto r = run({"config", "show"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> warnings;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    // Warning lines start with "WARN [thread "; only the text after "]  " is kept, so thread
    // numbers do not matter.
    if (line.rfind("WARN [thread ", 0) == 0) warnings.push_back(line.substr(line.find("]  ") + 3));
  }
  // Exactly these three, in order. The misspelled key does not count as tzLogLevel, so that
  // setting is reported missing and falls back to 0.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          path_ + ": unknown setting tzLoglevel is ignored",
                          path_ + ": no tzLogLevel; using 0: logging is off",
                          path_ + ": statusItemVisible is a string, not a boolean; using true",
                      }))
      << r.err;
  // The plain show reports the fallback level as "0 (none)".
  EXPECT_NE(r.out.find("tzLogLevel         0 (none)"), std::string::npos) << r.out;
}

}  // namespace
