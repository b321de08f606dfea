/*
 * Prints a SHA-1 digest for each file named on the command line: by default the photo digest, or
 * with --plain the digest of all the file's bytes, either as "DIGEST  FILE" lines or as one JSON
 * object per line. Each path is resolved through links before it is hashed, but the output and the
 * error messages show the name as typed. When a file fails, its error is printed and the remaining
 * files are still hashed.
 */
#include "tools/fotelloctl/HashCommand.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "loomkit/crypto/SHA1Hash.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/JsonText.h"

namespace fotello {

namespace {

// The file a path names, through any symbolic links (the digests refuse a link itself).
std::string resolved(const std::string& path) {
  // realpath's buffer is allocated with malloc and freed by the unique_ptr. When realpath fails,
  // the path passes through unchanged, so the digest call reports the error itself.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

}  // namespace

void HashCommand::printUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl hash [--plain] [--json] FILE...\n"
               "                                            print each file's photo digest (JPEG image data\n"
               "                                            only), or with --plain the digest of all its bytes\n");
}

int HashCommand::run(const std::vector<std::string>& args) {
  CommandLine line(args, {{"--plain"}, {"--json"}});
  if (line.wantsHelp()) {
    return CommandLine::printHelp(printUsage,
                                  "One line per file: DIGEST  FILE, or with --json one JSON object. A file whose\n"
                                  "name starts with - goes after --: fotelloctl hash -- -photo.jpg\n");
  }
  if (!line.error().empty()) return CommandLine::usageError("hash", line.error());
  if (line.words().empty()) return CommandLine::usageError("hash", "no FILE given");
  const bool plain = line.has("--plain");
  const std::vector<std::string>& files = line.words();
  // Once any file fails, status stays 1; it is never reset to 0 by a later success.
  int status = 0;
  for (const std::string& file : files) {
    loomkit::Error error;
    const std::string path = resolved(file);
    std::optional<std::string> sha1 =
        plain ? loomkit::SHA1Hash::hashFile(path, &error) : loomkit::SHA1Hash::hashPhoto(path, &error);
    if (!sha1) {
      std::fprintf(stderr, "fotelloctl: cannot read %s: %s\n", file.c_str(), error.description().c_str());
      status = 1;
      continue;
    }
    // Each file gets its own JSON line, not one shared array, so output can be read as the loop
    // runs.
    if (line.has("--json")) {
      std::printf("{\"path\":%s,\"sha1\":%s}\n", JsonText::string(file).c_str(), JsonText::string(*sha1).c_str());
    } else {
      std::printf("%s  %s\n", sha1->c_str(), file.c_str());
    }
  }
  return status;
}

}  // namespace fotello
