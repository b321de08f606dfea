/*
 * Implements the scan command. It resolves LIBRARY to an absolute path, loads that library's saved
 * catalog to use as the previous one, and runs AlbumXMLScanner over the library with a ProgressBar
 * as its delegate. A saved catalog that cannot be loaded is reported, and the scan goes on without
 * it. Once the scan succeeds, the bar is finished with the new catalog's photo count so its line
 * ends at 100%. The summary then goes to standard output, either as text or as one JSON object.
 */
#include "tools/fotelloctl/ScanCommand.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "catalog/AlbumData.h"
#include "catalog/AlbumXMLScanner.h"
#include "tools/fotelloctl/CommandLine.h"
#include "tools/fotelloctl/JsonText.h"

namespace fotello {

namespace {

// Draws "[#####.....]  50% 5/10" on standard error, redrawn only when the bar changes, and only
// when standard error is a terminal (a log file or a pipe gets no carriage returns).
class ProgressBar final : public AlbumXMLScannerDelegate {
 public:
  // The scanner calls this at each step. It always returns true, so the scan is never cancelled
  // from here.
  bool albumXMLScannerShouldContinueWithCurrent(uint64_t current, uint64_t total) override {
    if (onTerminal_) draw(current, total);
    return true;
  }

  // Draws the bar as total of total. The newline is written only if a bar was drawn, so standard
  // error that is not a terminal gets no empty line.
  void finish(uint64_t total) {
    if (onTerminal_) draw(total, total);
    if (drawn_) std::fputc('\n', stderr);
  }

 private:
  static constexpr int kWidth = 40;

  void draw(uint64_t current, uint64_t total) {
    // A total of 0 counts as complete. Example: current 5 of total 10 gives 50, and 50 * 40 / 100
    // = 20 '#' characters followed by 20 '.'.
    int percent = total == 0 ? 100 : static_cast<int>(current * 100 / total);
    // drawn_ starts false, so the first call always draws. After that, a call whose whole-number
    // percent equals the last drawn one writes nothing.
    if (drawn_ && percent == lastPercent_) return;
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < percent * kWidth / 100 ? '#' : '.';
    bar[kWidth] = '\0';
    // The leading carriage return moves back to the start of the line, so each draw overwrites the
    // previous one instead of adding a line. The flush makes it show at once.
    std::fprintf(stderr, "\r[%s] %3d%% %llu/%llu", bar, percent, static_cast<unsigned long long>(current),
                 static_cast<unsigned long long>(total));
    std::fflush(stderr);
    drawn_ = true;
    lastPercent_ = percent;
  }

  // Decided once, when the bar is made. isatty returns 1 only for a terminal.
  const bool onTerminal_ = ::isatty(STDERR_FILENO) == 1;
  bool drawn_ = false;
  int lastPercent_ = -1;
};

// realpath resolves relative parts and symbolic links, and fails when the path does not exist,
// which gives nullopt. The buffer it allocates is released by the unique_ptr's free deleter.
std::optional<std::string> absolutePath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace

void ScanCommand::printUsage(std::FILE* out) {
  std::fprintf(out,
               "  fotelloctl scan LIBRARY [--sax] [--json]  catalog the photo library LIBRARY as the agent does\n"
               "                                            (--sax: the event parser instead of the whole-document one)\n");
}

int ScanCommand::run(const std::vector<std::string>& args) {
  CommandLine line(args, {{"--sax"}, {"--json"}});
  if (line.wantsHelp()) {
    return CommandLine::printHelp(printUsage,
                                  "The catalog and the library's digest set are written under the data directory;\n"
                                  "a catalog saved before spares the files that did not change. A progress bar is\n"
                                  "drawn on standard error when it is a terminal.\n");
  }
  if (!line.error().empty()) return CommandLine::usageError("scan", line.error());
  if (line.words().size() != 1) return CommandLine::usageError("scan", "give one LIBRARY");
  const bool sax = line.has("--sax");
  const std::string* library = &line.words()[0];
  std::optional<std::string> path = absolutePath(*library);
  if (!path) {
    std::fprintf(stderr, "fotelloctl: no such library: %s\n", library->c_str());
    return 1;
  }

  loomkit::Error error;
  // A null result is reported but is not fatal. previous then stays null, and the scan below runs
  // with no previous catalog.
  std::unique_ptr<AlbumData> previous = AlbumData::newFromCacheForIPhotoLibraryPath(*path, &error);
  if (!previous) {
    std::fprintf(stderr, "fotelloctl: the saved catalog is unreadable and is rebuilt: %s\n",
                 error.description().c_str());
  }
  ProgressBar progress;
  AlbumXMLScanner scanner(*path);
  scanner.setDelegate(&progress);
  // The scan reports progress to the delegate as it runs. A null catalog means the scan failed and
  // error holds why.
  std::unique_ptr<AlbumData> catalog = scanner.scan(previous.get(), sax, &error);
  if (!catalog) {
    std::fprintf(stderr, "fotelloctl: %s\n", error.description().c_str());
    return 1;
  }
  progress.finish(catalog->photoCount());
  // This path is only reported here. The summary names it as the catalog's location.
  const std::string cachePath = AlbumData::cachePathForIPhotoLibraryPath(*path);
  if (line.has("--json")) {
    std::printf("{\"library\":%s,\"photos\":%zu,\"albums\":%zu,\"rolls\":%zu,\"scanDate\":%s,\"catalog\":%s}\n",
                JsonText::string(*path).c_str(), catalog->photoCount(), catalog->albumsByIPhotoId().size(),
                catalog->rollsByIPhotoId().size(), JsonText::date(catalog->scanDate()).c_str(),
                JsonText::string(cachePath).c_str());
    return 0;
  }
  std::printf("%s: %zu photos, %zu albums, %zu rolls in %s\n", path->c_str(), catalog->photoCount(),
              catalog->albumsByIPhotoId().size(), catalog->rollsByIPhotoId().size(), cachePath.c_str());
  return 0;
}

}  // namespace fotello
