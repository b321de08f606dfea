// The command-line forms every fotelloctl command shares: help anywhere, options in any order and
// in the --name=VALUE form, errors that name the wrong word, and the exit statuses.
#include "tools/fotelloctl/CommandLine.h"

#include <gtest/gtest.h>

#include "loomkit/crypto/SHA1Hash.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/fotelloctl/FotelloctlRun.h"

using fotello::CommandLine;
using fotello::test::runFotelloctlSplit;

namespace {

// Each case gives the arguments, the words left after options are taken out, the --password value,
// whether --json was seen, and the error. The spec {"--password", true} marks an option that takes
// a value, and {"--json"} one that does not.
TEST(CommandLineTest, OptionsAnywhereInEitherFormAndWordsInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
    std::optional<std::string> password;
    bool json;
    std::string error;
  };
  // Of note: a repeated option keeps its last value, and "--password=" gives an empty value rather
  // than none. "-1" and "-2.5" stay words, while "-x" is an unknown option.
  const std::vector<Case> cases = {
      {{"fetch", "host", "--password", "p", "--json"}, {"fetch", "host"}, "p", true, ""},
      {{"--json", "fetch", "--password=p", "host"}, {"fetch", "host"}, "p", true, ""},
      {{"fetch", "--password=", "host"}, {"fetch", "host"}, "", false, ""},
      {{"fetch", "--password", "a", "--password=b", "host"}, {"fetch", "host"}, "b", false, ""},
      // A value that looks like an option is still the value.
      {{"fetch", "--password", "--json", "host"}, {"fetch", "host"}, "--json", false, ""},
      // "-" is a word (standard input); after "--" everything is.
      {{"show", "-"}, {"show", "-"}, std::nullopt, false, ""},
      {{"show", "--", "--json", "-x"}, {"show", "--json", "-x"}, std::nullopt, false, ""},
      {{"set", "-1", "-2.5"}, {"set", "-1", "-2.5"}, std::nullopt, false, ""},
      {{"fetch", "--pasword", "p", "host"}, {"fetch", "p", "host"}, std::nullopt, false, "unknown option --pasword"},
      {{"fetch", "-x"}, {"fetch"}, std::nullopt, false, "unknown option -x"},
      {{"fetch", "--jsn=1"}, {"fetch"}, std::nullopt, false, "unknown option --jsn"},
      {{"fetch", "--json=yes"}, {"fetch"}, std::nullopt, false, "--json takes no value"},
      {{"fetch", "host", "--password"}, {"fetch", "host"}, std::nullopt, false, "--password needs a value"},
      // The first mistake is the one reported.
      {{"--bad", "--password"}, {}, std::nullopt, false, "unknown option --bad"},
  };
  for (const Case& c : cases) {
    CommandLine line(c.args, {{"--json"}, {"--password", true}});
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // An empty error string means the line was understood.
    EXPECT_EQ(line.error(), c.error);
    EXPECT_FALSE(line.wantsHelp());
    // After a mistake the words and values are not compared, so the words column of the error rows
    // is never checked.
    if (!c.error.empty()) continue;
    EXPECT_EQ(line.words(), c.words);
    EXPECT_EQ(line.value("--password"), c.password);
    EXPECT_EQ(line.has("--json"), c.json);
  }
}

// --help or -h means help wherever it stands, even after an unknown option or after an option's
// value has been taken.
TEST(CommandLineTest, HelpWinsOverEveryMistake) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"fetch", "--pasword", "-h"}, {"--password", "x", "--help"}}) {
    EXPECT_TRUE(CommandLine(args, {{"--password", true}}).wantsHelp()) << ::testing::PrintToString(args);
  }
  // The value of an option is never taken for help.
  EXPECT_FALSE(CommandLine({"--password", "--help"}, {{"--password", true}}).wantsHelp());
}

// Every command answers --help (also after its subcommand or among other words) on standard
// output with its usage and the exit statuses, never as a path or an address.
TEST(CommandLineTest, EveryCommandHasHelpOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  // Help may follow a subcommand or plain words such as a host or a file. Each case names a line
  // its usage text must contain.
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: fotelloctl COMMAND"},
      {{"-h"}, "Usage: fotelloctl COMMAND"},
      {{"hash", "--help"}, "fotelloctl hash [--plain] [--json] FILE..."},
      {{"hash", "photo.jpg", "-h"}, "fotelloctl hash [--plain] [--json] FILE..."},
      {{"config", "--help"}, "fotelloctl config set KEY VALUE"},
      {{"config", "set", "tzLogLevel", "--help"}, "fotelloctl config set KEY VALUE"},
      {{"catalog", "show", "--help"}, "fotelloctl catalog show [--json] FILE"},
      {{"catalog", "fetch", "127.0.0.1:1", "--help"}, "fotelloctl catalog fetch [--json] HOST[:PORT]"},
      {{"password", "set", "--help"}, "fotelloctl password set UUID"},
      {{"peers", "--help"}, "fotelloctl peers [--watch] [--wait SECONDS] [--json]"},
      {{"scan", "--help"}, "fotelloctl scan LIBRARY"},
      {{"auto", "add", "--help"}, "fotelloctl auto add PEER"},
      {{"wanted", "127.0.0.1:1", "--help"}, "fotelloctl wanted HOST[:PORT] [--json]"},
      {{"status", "--help"}, "fotelloctl status [HOST[:PORT]]"},
      {{"get", "--help"}, "fotelloctl get HOST[:PORT] PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Keeps standard output and standard error apart. FOTELLO_HOME points at a missing folder and
    // the system bus at no bus.
    auto r = runFotelloctlSplit(c.args);
    EXPECT_EQ(r.status, 0);
    // Help writes nothing to standard error and exits 0.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.usage), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit status: 0 when it worked, 1 when it failed"), std::string::npos) << r.out;
  }
}

// A command line that is not understood ends with status 2 and names what is wrong, with the way
// to the command's help; nothing goes to standard output.
TEST(CommandLineTest, MistakesAreNamedWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each message goes to standard error, followed by "Try 'fotelloctl COMMAND --help'." for the
  // top-level command. "auto add" therefore points to "fotelloctl auto --help", and a mistake
  // before any command points to the overall help.
  const std::vector<Case> cases = {
      {{"hash", "--pasword", "x"}, "fotelloctl: unknown option --pasword\nTry 'fotelloctl hash --help'.\n"},
      {{"hash"}, "fotelloctl: no FILE given\nTry 'fotelloctl hash --help'.\n"},
      {{"status", "--password"}, "fotelloctl: --password needs a value\nTry 'fotelloctl status --help'.\n"},
      {{"status", "a:1", "b:2"}, "fotelloctl: give at most one HOST:PORT\nTry 'fotelloctl status --help'.\n"},
      {{"wanted", "--json=1", "a:1"}, "fotelloctl: --json takes no value\nTry 'fotelloctl wanted --help'.\n"},
      {{"get", "a:1", "status"}, "fotelloctl: PATH starts with /: status\nTry 'fotelloctl get --help'.\n"},
      {{"catalog", "list"}, "fotelloctl: unknown catalog command list\nTry 'fotelloctl catalog --help'.\n"},
      {{"catalog", "show", "--uuid", "U", "f"},
       "fotelloctl: --password and --uuid are for catalog fetch\nTry 'fotelloctl catalog --help'.\n"},
      {{"peers", "--wait", "soon"}, "fotelloctl: --wait takes 0 to 3600 seconds, not soon\nTry 'fotelloctl peers --help'.\n"},
      {{"peers", "--wait=-1"}, "fotelloctl: --wait takes 0 to 3600 seconds, not -1\nTry 'fotelloctl peers --help'.\n"},
      {{"peers", "extra"}, "fotelloctl: unexpected extra\nTry 'fotelloctl peers --help'.\n"},
      {{"auto", "add", "PEER", "--selection=9"},
       "fotelloctl: --selection takes 0 to 6, not 9\nTry 'fotelloctl auto --help'.\n"},
      {{"auto", "list", "--album", "3"}, "fotelloctl: --selection and --album are for auto add\nTry 'fotelloctl auto --help'.\n"},
      {{"password", "set"}, "fotelloctl: set takes one UUID\nTry 'fotelloctl password --help'.\n"},
      {{"config", "set", "tzLoglevel", "3"},
       "fotelloctl: unknown setting tzLoglevel; settings are: iPhotoLibraryPath, tzLogLevel, statusItemVisible, "
       "autoLaunchIPhoto, minFreeDiskSpaceGB, passwordRequired, readTimeoutSeconds, useSAXParser\n"
       "Try 'fotelloctl config --help'.\n"},
      {{"config", "show", "--library", "/x"}, "fotelloctl: --library is for config init\nTry 'fotelloctl config --help'.\n"},
      {{"frobnicate"},
       "fotelloctl: unknown command frobnicate; commands are: config, hash, catalog, password, peers, scan, auto, "
       "wanted, status, get\nTry 'fotelloctl --help'.\n"},
      {{"--verbose"}, "fotelloctl: unknown option --verbose\nTry 'fotelloctl --help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runFotelloctlSplit(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
  // Without any word: the overview, on standard error.
  auto bare = runFotelloctlSplit({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("Usage: fotelloctl COMMAND"), std::string::npos);
  // --version writes to standard output a line beginning "fotelloctl ".
  EXPECT_EQ(runFotelloctlSplit({"--version"}).out.rfind("fotelloctl ", 0), 0u);
}

TEST(CommandLineTest, OptionsAfterTheWordsAndFileNamesAfterTheEnd) {
  fotello::test::TempDir dir;
  // A file whose name starts with "-", to see how it can still be named on the command line.
  fotello::test::writeFile(dir.file("-notes.txt"), "plain text\n");
  const std::string digest = *loomkit::SHA1Hash::hashFile(dir.file("-notes.txt"));
  struct Case {
    std::string commandLine;  // run in dir
    int status;
    std::string output;
  };
  // The name passes after "--" or as "./-notes.txt", and options may follow the file name. Given
  // bare, it is read as an unknown option and exits 2.
  const std::vector<Case> cases = {
      {"hash --plain -- -notes.txt", 0, digest + "  -notes.txt\n"},
      {"hash ./-notes.txt --plain", 0, digest + "  ./-notes.txt\n"},
      {"hash --json ./-notes.txt --plain", 0, "{\"path\":\"./-notes.txt\",\"sha1\":\"" + digest + "\"}\n"},
      {"hash -notes.txt --plain", 2, "fotelloctl: unknown option -notes.txt\nTry 'fotelloctl hash --help'.\n"},
  };
  for (const Case& c : cases) {
    // $1 is the temporary folder: the shell changes into it before exec, so the relative names in
    // each case resolve there.
    auto r = fotello::test::runShell("cd \"$1\" && exec \"$0\" " + c.commandLine, {dir.path()});
    EXPECT_EQ(r.status, c.status) << c.commandLine;
    EXPECT_EQ(r.output, c.output) << c.commandLine;
  }
}

}  // namespace
