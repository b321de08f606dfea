/*
 * Tests LoginItems, which starts a program at login through .desktop entries in the XDG autostart
 * folder. Each test gets its own XDG_CONFIG_HOME and real executable files, because a program is
 * matched by its resolved path. The tests cover turning the entry on and off, deciding which
 * existing entries start the program, leaving other programs' entries alone, quoting and unquoting
 * Exec values, and folders that cannot be read or written.
 */
#include "platform/LoginItems.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "tests/support/TestSupport.h"

using fotello::LoginItems;
using fotello::test::readFile;
using fotello::test::writeFile;

namespace {

// A home of its own: $XDG_CONFIG_HOME in a temporary folder, and an executable file to start.
class LoginItemsTest : public testing::Test {
 protected:
  // The autostart folder is not created here; setStartAtLogin must create it when it is missing.
  std::string autostart() const { return dir_.file("config/autostart"); }
  // An executable file in the temporary folder (not run; realpath only needs it to exist).
  std::string program(const std::string& name) const {
    // The file must exist and be executable so that path resolution and the program checks
    // succeed; it is never run.
    const std::string path = dir_.file(name);
    writeFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Lists the autostart folder without dot entries such as "." and ".."; a missing or unreadable
  // folder gives an empty set.
  std::set<std::string> entryNames() const {
    std::set<std::string> names;
    if (DIR* d = ::opendir(autostart().c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.insert(e->d_name);
      }
      ::closedir(d);
    }
    return names;
  }
  // Writes an entry whose Exec line is given whole, so tests can use arguments, bare names or
  // other programs.
  void writeEntry(const std::string& name, const std::string& execLine, const std::string& extra = "") const {
    writeFile(autostart() + "/" + name, "[Desktop Entry]\nType=Application\nName=X\n" + execLine + "\n" + extra);
  }

  fotello::test::TempDir dir_;
  // Declared after dir_ because it uses dir_.file(); members are built in declaration order, so
  // swapping the two would read a temporary folder not yet made.
  fotello::test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.file("config")};
};

}  // namespace

TEST_F(LoginItemsTest, OnTwiceAddsOneEntryAndOffRemovesIt) {
  const std::string agent = program("fotello-agent");
  EXPECT_FALSE(LoginItems::willStartAtLogin(agent));
  LoginItems::setStartAtLogin(agent, true);  // the autostart folder does not exist yet
  LoginItems::setStartAtLogin(agent, true);
  // Turning it on twice still leaves one entry, named after the program's file name.
  EXPECT_EQ(entryNames(), std::set<std::string>{"fotello-agent.desktop"});
  // The program's plain path needs no quoting, so the Exec value is the path itself.
  EXPECT_NE(readFile(autostart() + "/fotello-agent.desktop").find("\nExec=" + agent + "\n"), std::string::npos);
  EXPECT_TRUE(LoginItems::willStartAtLogin(agent));
  EXPECT_FALSE(LoginItems::willStartAtLogin(program("other-program")));

  LoginItems::setStartAtLogin(agent, false);
  EXPECT_TRUE(entryNames().empty());
  EXPECT_FALSE(LoginItems::willStartAtLogin(agent));
  // Turning it off again with no entry left must be harmless.
  LoginItems::setStartAtLogin(agent, false);  // nothing left to remove
  EXPECT_TRUE(entryNames().empty());
}

TEST_F(LoginItemsTest, EntriesOfOtherProgramsAreNeverTouched) {
  const std::string agent = program("fotello-agent");
  const std::string other = program("other-program");
  // One of them has the name our entry would take.
  writeEntry("fotello-agent.desktop", "Exec=" + other + " --flag");
  writeEntry("editor.desktop", "Exec=/usr/bin/editor %U");
  // A bare name is not looked up in PATH, so this entry does not count as starting the agent.
  writeEntry("named.desktop", "Exec=fotello-agent");  // a bare name is not looked up in PATH
  // Only .desktop files count, so this file is ignored even though its Exec line names the agent.
  writeFile(autostart() + "/notes.txt", "Exec=" + agent + "\n");
  const std::string before = readFile(autostart() + "/fotello-agent.desktop");

  LoginItems::setStartAtLogin(agent, true);
  EXPECT_EQ(entryNames(), (std::set<std::string>{"fotello-agent.desktop", "fotello-agent-2.desktop", "editor.desktop",
                                                 "named.desktop", "notes.txt"}));
  EXPECT_EQ(readFile(autostart() + "/fotello-agent.desktop"), before);
  EXPECT_TRUE(LoginItems::willStartAtLogin(agent));
  LoginItems::setStartAtLogin(agent, false);
  // Turning it off removes only the entry it added, "-2"; the other program's entry keeps its
  // contents.
  EXPECT_EQ(entryNames(), (std::set<std::string>{"fotello-agent.desktop", "editor.desktop", "named.desktop", "notes.txt"}));
  EXPECT_EQ(readFile(autostart() + "/fotello-agent.desktop"), before);
  EXPECT_TRUE(LoginItems::willStartAtLogin(other));
}

TEST_F(LoginItemsTest, WhichEntriesStartTheProgram) {
  const std::string agent = program("fotello-agent");
  // Made in the temporary folder; the entry that names the link should still count, since the path
  // is resolved.
  ASSERT_EQ(::symlink(agent.c_str(), dir_.file("agent-link").c_str()), 0);
  const struct {
    const char* what;
    std::string contents;
    bool starts;
  } cases[] = {
      {"the path", "[Desktop Entry]\nExec=" + agent + "\n", true},
      {"a symbolic link to it", "[Desktop Entry]\nExec=" + dir_.file("agent-link") + "\n", true},
      {"the path spelt another way, quoted, with arguments",
       "[Desktop Entry]\nExec = \"" + dir_.path() + "/./fotello-agent\" --now %u\n", true},
      {"spaces around the key", "[Desktop Entry]\n  Exec  =  " + agent + "\r\n", true},
      {"hidden", "[Desktop Entry]\nExec=" + agent + "\nHidden=true\n", false},
      {"hidden false", "[Desktop Entry]\nExec=" + agent + "\nHidden=false\n", true},
      {"in another group", "[Desktop Entry]\nName=X\n[Desktop Action run]\nExec=" + agent + "\n", false},
      {"commented out", "[Desktop Entry]\n#Exec=" + agent + "\n", false},
      {"an unterminated quote", "[Desktop Entry]\nExec=\"" + agent + "\n", false},
      {"a prefix of the path", "[Desktop Entry]\nExec=" + agent.substr(0, agent.size() - 1) + "\n", false},
      {"through env", "[Desktop Entry]\nExec=env " + agent + "\n", false},
      {"no group", "Exec=" + agent + "\n", false},
  };
  // Each case overwrites the same file, so only one entry is in the folder at a time.
  for (const auto& c : cases) {
    writeFile(autostart() + "/case.desktop", c.contents);
    EXPECT_EQ(LoginItems::willStartAtLogin(agent), c.starts) << c.what;
  }

  // An entry that starts it through a link: on adds nothing, off removes that entry.
  writeFile(autostart() + "/case.desktop", cases[1].contents);
  LoginItems::setStartAtLogin(agent, true);
  EXPECT_EQ(entryNames(), std::set<std::string>{"case.desktop"});
  LoginItems::setStartAtLogin(agent, false);
  EXPECT_TRUE(entryNames().empty());

  // A hidden entry of ours under our name is replaced by one that starts it.
  writeEntry("fotello-agent.desktop", "Exec=" + agent, "Hidden=true\n");
  LoginItems::setStartAtLogin(agent, true);
  EXPECT_EQ(entryNames(), std::set<std::string>{"fotello-agent.desktop"});
  EXPECT_TRUE(LoginItems::willStartAtLogin(agent));
}

// Each path is paired with its Exec value as written in the file: paths with spaces or quotation
// characters are quoted, quotes, backslashes, dollar signs and backquotes get escaped, "%" is
// doubled, a line break is written as an escape, and non-ASCII bytes stay unchanged.
TEST_F(LoginItemsTest, ExecValuesOfAwkwardPathsRoundTrip) {
  const struct {
    std::string path;
    std::string value;
  } cases[] = {
      {"/opt/fotello/fotello-agent", "/opt/fotello/fotello-agent"},
      {"/opt/My Apps/fotello-agent", "\"/opt/My Apps/fotello-agent\""},
      {"/opt/say \"cheese\"/agent", "\"/opt/say \\\\\"cheese\\\\\"/agent\""},
      {"/opt/back\\slash/agent", "\"/opt/back\\\\\\\\slash/agent\""},
      {"/opt/$HOME/`x`/agent", "\"/opt/\\\\$HOME/\\\\`x\\\\`/agent\""},
      {"/opt/100%/agent", "/opt/100%%/agent"},
      {"/opt/it's/agent", "\"/opt/it's/agent\""},
      {"/opt/line\nbreak/agent", "\"/opt/line\\nbreak/agent\""},
      {"/opt/caf\xc3\xa9/agent", "/opt/caf\xc3\xa9/agent"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoginItems::execValueForProgram(c.path), c.value) << c.path;
    // Appending an argument checks that the program is read only from the first word of the value.
    EXPECT_EQ(LoginItems::programOfExecValue(c.value + " --flag"), c.path) << c.value;
  }
  // "\s" is a space of the value, which separates arguments unless quoted.
  EXPECT_EQ(LoginItems::programOfExecValue("\"/opt/My\\sApps/agent\""), "/opt/My Apps/agent");
  // Unquoted, the escaped space splits the value into two arguments, so only "/opt/My" is the
  // program.
  EXPECT_EQ(LoginItems::programOfExecValue("/opt/My\\sApps/agent"), "/opt/My");
  // A value of blanks holds no program at all.
  EXPECT_EQ(LoginItems::programOfExecValue("   "), std::nullopt);
}

TEST_F(LoginItemsTest, APathWithASpaceAndAQuoteIsStarted) {
  // The folder and file names hold a space and a quotation mark, so the Exec value must be quoted.
  const std::string agent = program("My \"Apps\"/fotello agent");
  LoginItems::setStartAtLogin(agent, true);
  // The entry name is taken from the program's file name, with the space turned into a hyphen.
  EXPECT_EQ(entryNames(), std::set<std::string>{"fotello-agent.desktop"});
  EXPECT_TRUE(LoginItems::willStartAtLogin(agent));
  // A path that ends at the space must not match, so the quoted value must be read as a whole.
  EXPECT_FALSE(LoginItems::willStartAtLogin(dir_.file("My \"Apps\"/fotello")));
  LoginItems::setStartAtLogin(agent, false);
  EXPECT_TRUE(entryNames().empty());
}

TEST_F(LoginItemsTest, AnUnreadableFolderChangesNothing) {
  const std::string agent = program("fotello-agent");
  // The autostart folder is a file: nothing can be listed or written there.
  writeFile(autostart(), "not a folder");
  fotello::test::LogCapture log(loomkit::Log::kWarn);
  EXPECT_FALSE(LoginItems::willStartAtLogin(agent));
  LoginItems::setStartAtLogin(agent, true);
  LoginItems::setStartAtLogin(agent, false);
  EXPECT_EQ(readFile(autostart()), "not a folder");
  // All three calls fail to read the folder, and each logs this once.
  EXPECT_EQ(log.count("cannot read the login items in " + autostart()), 3u);

  // Root ignores the folder's permissions, so the read-only case below would not fail.
  if (::geteuid() == 0) return;  // permissions do not hold root back
  ::unlink(autostart().c_str());
  writeEntry("fotello-agent.desktop", "Exec=" + agent);
  ::chmod(autostart().c_str(), 0500);
  log.clear();
  LoginItems::setStartAtLogin(agent, false);  // cannot remove
  ::chmod(autostart().c_str(), 0700);
  EXPECT_TRUE(log.contains("cannot remove the login item"));
  // A failed removal leaves the entry in place and only logs.
  EXPECT_EQ(entryNames(), std::set<std::string>{"fotello-agent.desktop"});
}
