/*
 * Implements the "password" subcommand. run picks the verb and optional UUID, then set reads a new
 * password and stores it in the keychain, either as this computer's password or under the UUID,
 * while clear deletes the matching keychain entry. readPassword does the reading; on a terminal it
 * wraps two readLine calls in a NoEcho scope, so echo is off for both prompts and back on when the
 * scope ends. NoEcho and the signal handler share gSavedTerminal and gEchoOff, so an interrupt
 * during a prompt also restores the terminal. set and clear report any failure on standard error
 * and return 1.
 */
#include "tools/fotelloctl/PasswordCommand.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "protocol/IQVKeyChain.h"
#include "tools/fotelloctl/CommandLine.h"

namespace fotello {

namespace {

// The longest password read.
constexpr size_t kMaxPasswordBytes = 1024;

// The terminal settings while echo is off, restored at the end or on an interrupt.
termios gSavedTerminal;
// Set only when tcsetattr actually turned echo off, so restoreTerminal writes settings back only
// if they were changed. It is volatile sig_atomic_t because the signal handler reads it.
volatile sig_atomic_t gEchoOff = 0;

void restoreTerminal() {
  if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
  // Clearing the flag makes later calls no-ops, so the destructor and the signal handler can both
  // run without restoring twice.
  gEchoOff = 0;
}

// Installed for SIGINT and SIGTERM while echo is off. It restores the terminal, resets the default
// action and re-raises, so the process still ends by that signal.
void restoreAndRaise(int signal) {
  restoreTerminal();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Turns echo off on the terminal for the life of the object.
class NoEcho {
 public:
  NoEcho() {
    // If standard input's settings cannot be read, echo is left on and gEchoOff stays 0, so the
    // destructor does nothing.
    if (::tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::signal(SIGINT, restoreAndRaise);
    ::signal(SIGTERM, restoreAndRaise);
    // The handlers are installed before echo goes off, so an interrupt at any point after the
    // change can restore the terminal.
    gEchoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() { restoreTerminal(); }
};

// One line of standard input without its line end; nothing (after saying why) at the end of
// input before any byte or for a line longer than kMaxPasswordBytes.
std::optional<std::string> readLine() {
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    // The check runs before each append, so a line of exactly 1024 bytes is accepted and only a
    // 1025th byte fails; the rest of that line is left unread.
    if (line.size() == kMaxPasswordBytes) {
      std::fprintf(stderr, "fotelloctl: the password is longer than %zu bytes\n", kMaxPasswordBytes);
      return std::nullopt;
    }
    line.push_back(static_cast<char>(c));
  }
  // A last line without a newline is still returned. Only end of input with nothing read fails, so
  // a bare "\n" gives an empty string, which set then refuses.
  if (c == EOF && line.empty()) {
    std::fprintf(stderr, "fotelloctl: no password on standard input\n");
    return std::nullopt;
  }
  // Drops one trailing carriage return, so input "abc\r\n" yields "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The new password: one line of standard input; on a terminal asked for twice without echo.
std::optional<std::string> readPassword() {
  // Piped input is read once, with no prompt and no change to echo.
  if (!::isatty(STDIN_FILENO)) return readLine();
  std::optional<std::string> first, second;
  {
    NoEcho quiet;
    std::fprintf(stderr, "New password: ");
    first = readLine();
    std::fprintf(stderr, "\nRetype new password: ");
    // The retype is read only if the first read succeeded; otherwise second stays empty.
    if (first) second = readLine();
    std::fprintf(stderr, "\n");
  }
  if (first && second && *first != *second) {
    std::fprintf(stderr, "fotelloctl: the passwords do not match\n");
    return std::nullopt;
  }
  // Returning second also covers a failed first read, because second is then empty as well.
  return second;
}

int set(const std::optional<std::string>& uuid) {
  std::optional<std::string> password = readPassword();
  if (!password) return 1;
  // The hint names the matching removal command: "clear UUID" when a UUID was given, "clear-local"
  // otherwise.
  if (password->empty()) {
    std::fprintf(stderr, "fotelloctl: the password is empty (to remove it: fotelloctl password clear%s)\n",
                 uuid ? " UUID" : "-local");
    return 1;
  }
  loomkit::Error error;
  bool stored = uuid ? IQVKeyChain::setPasswordForUUID(*password, *uuid, &error)
                     : IQVKeyChain::setLocalPassword(*password, &error);
  if (!stored) {
    std::fprintf(stderr, "fotelloctl: %s\n", error.description().c_str());
    return 1;
  }
  return 0;
}

int clear(const std::optional<std::string>& uuid) {
  loomkit::Error error;
  // For a UUID, the entry deleted is the label that labelForComputerName builds from the argument.
  bool cleared = uuid ? IQVKeyChain::deleteLabel(IQVKeyChain::labelForComputerName(*uuid), &error)
                      : IQVKeyChain::deleteLocalPassword(&error);
  if (!cleared) {
    std::fprintf(stderr, "fotelloctl: %s\n", error.description().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

void PasswordCommand::printUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl password set-local             store this computer's password, read from\n"
               "                                            standard input (peers must send it when\n"
               "                                            passwordRequired is on)\n"
               "  fotelloctl password clear-local           remove this computer's password\n"
               "  fotelloctl password set UUID              store the password for the peer UUID, read\n"
               "                                            from standard input\n"
               "  fotelloctl password clear UUID            remove the password for the peer UUID\n");
}

int PasswordCommand::run(const std::vector<std::string>& args) {
  // No options are declared, so every argument after "password" is a positional word.
  CommandLine line(args, {});
  if (line.wantsHelp()) {
    return CommandLine::printHelp(printUsage,
                                  "A password is one line of standard input; on a terminal it is asked for twice,\n"
                                  "without echo.\n");
  }
  if (!line.error().empty()) return CommandLine::usageError("password", line.error());
  const std::vector<std::string>& words = line.words();
  // A missing verb becomes "" and falls through to the final usage error asking which verb.
  const std::string verb = words.empty() ? "" : words[0];
  if (verb == "set-local" || verb == "clear-local") {
    if (words.size() != 1) return CommandLine::usageError("password", verb + " takes no UUID");
    return verb == "set-local" ? set(std::nullopt) : clear(std::nullopt);
  }
  if (verb == "set" || verb == "clear") {
    // Exactly one non-empty UUID is required; "set ''" is refused here.
    if (words.size() != 2 || words[1].empty()) return CommandLine::usageError("password", verb + " takes one UUID");
    return verb == "set" ? set(words[1]) : clear(words[1]);
  }
  return CommandLine::usageError("password", verb.empty() ? "set-local, clear-local, set or clear?"
                                                          : "unknown password command " + verb);
}

}  // namespace fotello
