/*
 * Splits a command's arguments in one pass into option and value pairs, plain words and a help
 * flag, and keeps only the first error it meets. The query methods then scan the stored pairs, so
 * an option given twice is stored twice: has finds either, value returns the later, and values
 * returns both in order. The static helpers print the usage error, the help text and the
 * exit-status paragraph that every command shares.
 */
#include "tools/fotelloctl/CommandLine.h"

namespace fotello {

CommandLine::CommandLine(const std::vector<std::string>& args, const std::vector<Option>& options) {
  bool optionsEnded = false;
  // Walking by index lets an option with a separate value take the next argument through ++i.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A negative number ("-1") is a word too: no option starts with a digit.
    const bool negativeNumber = arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
    // A lone "-", any one-character argument, anything not starting with "-" and anything after
    // "--" all go to words unchanged.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' || negativeNumber) {
      words_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      help_ = true;
      continue;
    }
    // Only long options split at "=", so "-o=x" is looked up whole as the name "-o=x" and reported
    // as unknown.
    const size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const Option* option = nullptr;
    for (const Option& o : options) {
      if (o.name == name) option = &o;
    }
    // Scanning goes on after an error, so a later "-h" still sets help_, and run checks help
    // before the error: "config --pasword --help" prints help.
    if (!error_.empty()) continue;  // the first mistake is the one reported
    if (!option) {
      error_ = "unknown option " + name;
    } else if (!option->takesValue && equals != std::string::npos) {
      error_ = name + " takes no value";
    } else if (!option->takesValue) {
      given_.emplace_back(name, "");
    } else if (equals != std::string::npos) {
      given_.emplace_back(name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, so "--library --json" stores "--json"
      // as the library.
      given_.emplace_back(name, args[++i]);
    } else {
      // Reached only when the option is the last argument.
      error_ = name + " needs a value";
    }
  }
}

bool CommandLine::has(std::string_view name) const {
  for (const auto& [n, v] : given_) {
    if (n == name) return true;
  }
  return false;
}

std::optional<std::string> CommandLine::value(std::string_view name) const {
  std::optional<std::string> last;
  for (const auto& [n, v] : given_) {
    if (n == name) last = v;
  }
  return last;
}

std::vector<std::string> CommandLine::values(std::string_view name) const {
  std::vector<std::string> all;
  for (const auto& [n, v] : given_) {
    if (n == name) all.push_back(v);
  }
  return all;
}

int CommandLine::usageError(std::string_view command, std::string_view message) {
  // "%.*s" prints the views without needing a terminating NUL; with an empty command the space is
  // dropped, giving "Try 'fotelloctl --help'.".
  std::fprintf(stderr, "fotelloctl: %.*s\nTry 'fotelloctl %.*s%s--help'.\n", static_cast<int>(message.size()),
               message.data(), static_cast<int>(command.size()), command.data(), command.empty() ? "" : " ");
  return kUsage;
}

int CommandLine::printHelp(void (*printUsage)(std::FILE* out), std::string_view notes) {
  std::printf("Usage:\n");
  printUsage(stdout);
  if (!notes.empty()) std::printf("\n%.*s", static_cast<int>(notes.size()), notes.data());
  printExitStatus(stdout);
  return kSuccess;
}

void CommandLine::printExitStatus(std::FILE* out) {
  std::fprintf(out,
               "\nExit status: 0 when it worked, 1 when it failed (the reason is on standard error),\n"
               "2 for a command line it does not understand.\n");
}

}  // namespace fotello
