// The commands of the photo library tool: make a library, bring photos into it, group and edit
// them, and choose the current library.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace fotello {

// Runs on the tool's one thread. Results go to standard output, problems to standard error as
// "photolib: ..." lines. Commands that change a library hold its lock (LibraryLock) throughout and
// rewrite its index once, atomically, at the end; a command that fails leaves the index as it was.
class Photolib {
 public:
  // The version the tool reports: "9.4.1".
  static const char* version();

  // Exit statuses.
  static constexpr int kSucceeded = 0;
  static constexpr int kFailed = 1;
  static constexpr int kUsageError = 2;
  // The longest --wait, in seconds: a day.
  static constexpr long kMostWaitSeconds = 24 * 60 * 60;

  // args: the words after the program name: a command, its operands and options, in any order.
  // "-h"/"--help" anywhere before "--" prints the help on standard output, "--version" the
  // version; either wins over everything else. Options are "--NAME", "--NAME=VALUE" or "--NAME
  // VALUE"; any other word starting with "-" before "--" is an unknown option, never an operand.
  // Returns kSucceeded, kFailed, or kUsageError after a message naming the problem and a hint
  // (no words at all: the help, on standard error).
  static int run(const std::vector<std::string>& args);
  // The help text (what --help prints).
  static void printHelp(std::FILE* to);

 private:
  struct Options {
    bool move = false;             // --move
    bool thumbnailsLater = false;  // --thumbnails=later
    bool allowDuplicates = false;  // --allow-duplicates
    std::chrono::seconds wait{0};  // --wait=SECONDS
  };
  static int create(const std::string& library);
  static int import(const std::string& library, const std::string& folder, const Options& options);
  static int thumbnails(const std::string& library);
  static int index(const std::string& folder, const Options& options);
  static int album(const std::string& library, const std::string& name, const std::vector<std::string>& keys);
  static int edit(const std::string& library, const std::string& key);
  static int remove(const std::string& library, const std::vector<std::string>& keys);
  static int open(const std::string& library);
  static int current();
};

}  // namespace fotello
