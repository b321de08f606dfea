// fotelloctl: inspect and control Fotello from a terminal.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fotelloctl/AutoCommand.h"
#include "tools/fotelloctl/CatalogCommand.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/ConfigCommand.h"
#include "tools/fotelloctl/HashCommand.h"
#include "tools/fotelloctl/PasswordCommand.h"
#include "tools/fotelloctl/PeersCommand.h"
#include "tools/fotelloctl/PeerCommand.h"
#include "tools/fotelloctl/ScanCommand.h"
#include "tools/fotelloctl/WantedCommand.h"

namespace {

// One subcommand: the word that selects it, and the functions that run it and print its usage
// lines.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  void (*printUsage)(std::FILE* out);
};

// Commands are searched, and their usage printed, in this order. status and get share PeerCommand
// but have separate entry points.
const Command kCommands[] = {
    {"config", fotello::ConfigCommand::run, fotello::ConfigCommand::printUsage},
    {"hash", fotello::HashCommand::run, fotello::HashCommand::printUsage},
    {"catalog", fotello::CatalogCommand::run, fotello::CatalogCommand::printUsage},
    {"password", fotello::PasswordCommand::run, fotello::PasswordCommand::printUsage},
    {"peers", fotello::PeersCommand::run, fotello::PeersCommand::printUsage},
    {"scan", fotello::ScanCommand::run, fotello::ScanCommand::printUsage},
    {"auto", fotello::AutoCommand::run, fotello::AutoCommand::printUsage},
    {"wanted", fotello::WantedCommand::run, fotello::WantedCommand::printUsage},
    {"status", fotello::PeerCommand::runStatus, fotello::PeerCommand::printStatusUsage},
    {"get", fotello::PeerCommand::runGet, fotello::PeerCommand::printGetUsage},
};

// Prints each command's usage lines in table order, then the global lines, then CommandLine's exit
// status table.
void printUsage(std::FILE* out) {
  std::fprintf(out, "Usage: fotelloctl COMMAND ...\n\nCommands:\n");
  for (const Command& command : kCommands) command.printUsage(out);
  std::fprintf(out,
               "  fotelloctl --version\n"
               "\n"
               "Options go anywhere after the command, as --name VALUE or --name=VALUE; -- ends them.\n"
               "'fotelloctl COMMAND --help' describes one command.\n");
  fotello::CommandLine::printExitStatus(out);
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is dropped, so args[0] is the command word.
  std::vector<std::string> args(argv + 1, argv + argc);
  // With no arguments, usage goes to standard error with kUsage. --help sends it to standard
  // output with kSuccess.
  if (args.empty()) {
    printUsage(stderr);
    return fotello::CommandLine::kUsage;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    printUsage(stdout);
    return fotello::CommandLine::kSuccess;
  }
  if (args[0] == "--version") {
    std::printf("fotelloctl %s\n", FOTELLO_VERSION);
    return fotello::CommandLine::kSuccess;
  }
  // Any other word starting with a dash is refused before the command lookup, so no option may
  // come before the command.
  if (args[0].starts_with("-")) return fotello::CommandLine::usageError("", "unknown option " + args[0]);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::string names;
  // The names are gathered during the search so that an unknown command can list them all, as in
  // "unknown command x; commands are: config, hash, ...". The first match returns at once, so
  // names is complete only when nothing matched.
  for (const Command& command : kCommands) {
    if (args[0] == command.name) return command.run(rest);
    names += (names.empty() ? "" : ", ") + std::string(command.name);
  }
  return fotello::CommandLine::usageError("", "unknown command " + args[0] + "; commands are: " + names);
}
