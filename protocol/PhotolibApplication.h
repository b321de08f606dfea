// The photo application on Linux: the photolib tool, run as a child process for each call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/PhotoApplication.h"

namespace fotello {

// Stateless apart from what the environment says; safe from any thread. The tool is
// $FOTELLO_PHOTOLIB when that is set (tests), else "photolib" beside the running program's own
// executable, else the first "photolib" on PATH, looked up at each call. The current library is
// the tool's preference "RootDirectory" (Defaults). The tool runs only for the length of a command:
// it is "running" while some command of it runs (an import or an index holds the library's lock
// meanwhile), and quitting asks nothing of it, since every command ends by itself. Its thumbnail
// runs, which go on after an import in the background, rename themselves kThumbnailProcessName
// and do not count as running.
class PhotolibApplication final : public PhotoApplication {
 public:
  static constexpr const char* kExecutableName = "photolib";
  static constexpr const char* kOverrideVariable = "FOTELLO_PHOTOLIB";
  // The process name (at most 15 bytes) of the tool's thumbnail runs.
  static constexpr const char* kThumbnailProcessName = "photolib-thumbs";
  // How long an import waits for a library another photolib command is changing (the agent's
  // import and the desktop application's may meet): about two minutes, then it fails as busy.
  static constexpr int kBusyLibraryWaitSeconds = 120;

  // The tool's path; absent when there is none.
  static std::optional<std::string> executablePath();
  // What to tell of the files an import left: "photolib did not take 2 photos: a.jpg, b.jpg", the
  // first five names and then ", ...".
  static std::string notTakenText(const std::vector<std::string>& fileNames);

  std::optional<std::string> currentLibraryPath() override;
  // "photolib --version".
  [[nodiscard]] std::optional<std::string> version(loomkit::Error* error = nullptr) override;
  // A process whose executable has the tool's file name exists, other than a thumbnail run.
  bool isRunning() override;
  [[nodiscard]] bool quit(loomkit::Error* error = nullptr) override;
  // "photolib open PATH".
  [[nodiscard]] bool openLibrary(const std::string& path, loomkit::Error* error = nullptr) override;
  // "photolib import --thumbnails=later --wait=kBusyLibraryWaitSeconds --allow-duplicates CURRENT
  // FOLDER" (the photos are in the library when it returns, their thumbnails follow in the
  // background); when the folder is to be removed, with "--move", so the files are renamed into
  // the library rather than copied, and the folder is then removed. A failed import leaves every
  // file in the folder. Without a current library: "no current photo library" (-1).
  // Duplicates are allowed: the programs import only photos whose digests the library lacks, and
  // checked the digest of each download already, so photolib's check would read every file once
  // more for nothing (and a photo it skipped would stay in the folder, counted as refused).
  // Moving, *notImported gets the files photolib leaves in the folder: the ones it did not take.
  bool importFolder(const std::string& folder, bool removeFolder, std::vector<std::string>* notImported,
                    loomkit::Error* error = nullptr) override;

 private:
  // Runs the tool with the arguments and waits for it; its standard output in *output. A tool
  // that cannot be found or started, or that exits with a status other than 0, fails in
  // kPhotoApplicationErrorDomain with the status as code and the last line it printed as text.
  [[nodiscard]] static bool runTool(const std::vector<std::string>& args, std::string* output, loomkit::Error* error);
};

}  // namespace fotello
