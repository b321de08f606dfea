// The words of one fotelloctl command: its options, anywhere among the other words and in either
// form ("--wait 3" or "--wait=3"; "--" ends the options), the other words in order, and whether
// help was asked for. Every command reads its words through it, so they all take the same forms.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fotello {

// A value; any thread.
class CommandLine {
 public:
  // The exit statuses of every command.
  static constexpr int kSuccess = 0;
  static constexpr int kFailure = 1;
  static constexpr int kUsage = 2;

  struct Option {
    std::string name;  // "--json", "-o"
    bool takesValue = false;
  };

  // "-h" and "--help" are known to every command. A word that starts with "-" and is not an
  // option makes an error (a lone "-", standard input, and a negative number are words), as does
  // an option without its value or with a value it does not take.
  CommandLine(const std::vector<std::string>& args, const std::vector<Option>& options);

  bool wantsHelp() const { return help_; }
  // Empty when the words parse; else what is wrong: "unknown option --pasword".
  const std::string& error() const { return error_; }
  const std::vector<std::string>& words() const { return words_; }
  bool has(std::string_view name) const;
  // The value of the last occurrence of name.
  std::optional<std::string> value(std::string_view name) const;
  // The values of every occurrence, in order.
  std::vector<std::string> values(std::string_view name) const;

  // Prints "fotelloctl: MESSAGE" and "Try 'fotelloctl COMMAND --help'." on standard error;
  // returns kUsage.
  static int usageError(std::string_view command, std::string_view message);
  // A command's help on standard output: "Usage:", its usage lines, notes (a paragraph, may be
  // empty) and the exit statuses. Returns kSuccess.
  static int printHelp(void (*printUsage)(std::FILE* out), std::string_view notes = {});
  // The closing paragraph of every command's help: the exit statuses.
  static void printExitStatus(std::FILE* out);

 private:
  std::vector<std::pair<std::string, std::string>> given_;
  std::vector<std::string> words_;
  std::string error_;
  bool help_ = false;
};

}  // namespace fotello
