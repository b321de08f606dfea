// The thumbnails of a library: made by a small pool of threads, during an import or afterwards
// by a run of their own, in the background or from the command line.
#pragma once

#include <string>
#include <vector>

namespace fotello {

// Stateless. A JPEG beyond JpegDecodeBudget (its header is checked before anything is decoded) gets
// PhotoFile's placeholder as its thumbnail, so that it has one and no later run tries it again.
// A thumbnail is written to a hidden file ".part-PID-NAME" beside it and renamed to
// its name only when whole, never over a file already there, so a reader sees no half-written
// thumbnail and a run killed midway leaves at most such parts, which the next run removes.
//
// Runs on one library are serialized by OFD locks on two bytes of "photolib-thumbnails.lock" in
// the library (not the library's own lock: a run changes no index and must not make the tool look
// busy). Byte 0 is held by the run making thumbnails, byte 1 by at most one run waiting for it. A
// waiting run reads the index only once it runs, so whoever finds byte 1 taken has nothing to add.
class ThumbnailMaker {
 public:
  // Longest side of a thumbnail, in pixels.
  static constexpr int kThumbnailSize = 360;

  struct Job {
    std::string source;     // a JPEG photo
    std::string thumbnail;  // the thumbnail file to make
  };
  struct Result {
    bool made = false;         // also when the file was already there
    std::string problem;       // why not, when not made; why a placeholder, when one was made
    bool placeholder = false;  // made as PhotoFile's placeholder: the photo is beyond the decode budget
  };

  // Makes every job's thumbnail on up to threads threads (0: one per processor available); one
  // result per job, in order.
  static std::vector<Result> makeAll(const std::vector<Job>& jobs, unsigned threads = 0);

  // library + "/photolib-thumbnails.lock".
  static std::string lockPathForLibrary(const std::string& library);

  // "photolib thumbnails LIBRARY": waits for a run in progress on the library, then makes every
  // thumbnail its index names in LIBRARY/Thumbnails that is missing. Prints what it made, each
  // placeholder ("placeholder thumbnail for %s: %s", counted as made) and each failure. Returns
  // the exit status: 1 when the index cannot be read, else 0.
  static int run(const std::string& library);

  // The same, detached: unless a run is already waiting, starts a process in a session of its own
  // (standard streams on /dev/null, process name PhotolibApplication::kThumbnailProcessName) that
  // waits its turn and makes the missing thumbnails, and returns at once. The caller must hold no
  // lock the new process could inherit (the library's lock is released first).
  static void startInBackground(const std::string& library);
};

}  // namespace fotello
