/*
 * Brings the photo application to the configured library and then has it import a folder. When
 * another library is open, it quits the application and reopens it with the configured library.
 * Both constructors bind application_ to a PhotoApplication: the one-argument form owns a
 * PhotolibApplication through ownApplication_, and the other borrows the caller's object.
 * relaunchIfNecessary asks for the current library and asks a running application to quit. It then
 * polls once a second until the application stops or quitTimeout_ passes, and opens the library.
 * relaunchAndImportFolder runs it before importFolder, and all waiting blocks the calling thread.
 */
#include "protocol/IPhotoRelauncher.h"

#include <thread>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/PhotolibApplication.h"

namespace fotello {

// ownApplication_ is declared before application_, so it is built first and the reference binds to
// the object it already holds.
IPhotoRelauncher::IPhotoRelauncher(std::string iPhotoLibraryPath)
    : iPhotoLibraryPath_(std::move(iPhotoLibraryPath)),
      ownApplication_(std::make_unique<PhotolibApplication>()),
      application_(*ownApplication_),
      quitTimeout_(kQuitTimeout) {}

// ownApplication_ stays null here; the caller keeps ownership of application.
IPhotoRelauncher::IPhotoRelauncher(std::string iPhotoLibraryPath, PhotoApplication& application,
                                   std::chrono::duration<double> quitTimeout)
    : iPhotoLibraryPath_(std::move(iPhotoLibraryPath)), application_(application), quitTimeout_(quitTimeout) {}

IPhotoRelauncher::~IPhotoRelauncher() = default;

bool IPhotoRelauncher::relaunchIfNecessary(loomkit::Error* error) {
  std::optional<std::string> current = application_.currentLibraryPath();
  LOG_DEBUG("current iPhoto root directory %s; our iPhotoLibraryPath is %s", current ? current->c_str() : "(null)",
            iPhotoLibraryPath_.c_str());
  // The comparison is exact. An absent current library differs from any path, and so does a path
  // that differs only by a trailing slash; both go on to quit and reopen.
  if (current == iPhotoLibraryPath_) return true;

  // An application that is not running is not told to quit, so the loop's first pass takes the
  // launch branch after its 1-second pause.
  if (application_.isRunning()) {
    LOG_DEBUG("quitting iPhoto");
    loomkit::Error quitError;
    if (!application_.quit(&quitError)) {
      std::string text = loomkit::strprintf("Error telling iPhoto to quit: code=%lld description=%s",
                                            static_cast<long long>(quitError.code()), quitError.description().c_str());
      LOG_ERROR("%s", text.c_str());
      return loomkit::setError(error, kIPhotoRelauncherErrorDomain, -1, text);
    }
  }

  // The deadline runs from after the quit request. Each pass checks isRunning, sleeps 1 second,
  // then compares elapsed time, so with the 45-second default a stuck application fails after
  // about 46 seconds.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (!application_.isRunning()) {
      LOG_DEBUG("waiting before launching iPhoto");
      std::this_thread::sleep_for(std::chrono::seconds(1));
      LOG_DEBUG("launching iPhoto with library %s", iPhotoLibraryPath_.c_str());
      loomkit::Error openError;
      if (!application_.openLibrary(iPhotoLibraryPath_, &openError)) {
        LOG_DEBUG("open failed: %s", openError.description().c_str());
        return loomkit::setError(error, kIPhotoRelauncherErrorDomain, -1,
                                 loomkit::strprintf("failed to launch iPhoto with library %s", iPhotoLibraryPath_.c_str()));
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
      return true;
    }
    LOG_DEBUG("waiting for iPhoto to die");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // steady_clock does not follow wall-clock changes, so adjusting the system time cannot stretch
    // or cut the wait.
    if (std::chrono::steady_clock::now() - start > quitTimeout_) {
      return loomkit::setError(error, kIPhotoRelauncherErrorDomain, -1,
                               loomkit::strprintf("iPhoto failed to quit within %f seconds", quitTimeout_.count()));
    }
  }
}

bool IPhotoRelauncher::relaunchAndImportFolder(const std::string& folder, std::string_view importErrorDomain,
                                               std::vector<std::string>* notImported, loomkit::Error* error) {
  loomkit::Error relaunchError;
  // relaunchError is passed on as it is, so the caller sees the relauncher's domain and code -1,
  // not importErrorDomain.
  if (!relaunchIfNecessary(&relaunchError)) {
    LOG_ERROR("error relaunching iPhoto to use %s", iPhotoLibraryPath_.c_str());
    return loomkit::passError(error, relaunchError);
  }
  loomkit::Error scriptError;
  // The application's own code and description go only into the text; the returned error carries
  // importErrorDomain and -1 whatever scriptError's code was.
  if (!application_.importFolder(folder, true, notImported, &scriptError)) {
    return loomkit::setError(error, importErrorDomain, -1,
                             loomkit::strprintf("failed to import photos via AppleScript: error %lld: %s",
                                                static_cast<long long>(scriptError.code()),
                                                scriptError.description().c_str()));
  }
  return true;
}

}  // namespace fotello
