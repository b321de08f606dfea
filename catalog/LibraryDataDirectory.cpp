/*
 * Maps a library path to its own directory below Data.noindex/datfiles in the data directory, and
 * a file name to a path inside that directory.
 */
#include "catalog/LibraryDataDirectory.h"

#include "catalog/ApplicationSupport.h"

namespace fotello {

std::string LibraryDataDirectory::pathForIPhotoLibraryPath(std::string_view iPhotoLibraryPath) {
  std::string path = ApplicationSupport::path() + "/Data.noindex/datfiles";
  std::string_view rest = iPhotoLibraryPath;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty, '.' and '..' components are dropped, so 'a//b/../c' becomes '.../datfiles/a/b/c' and
    // the result stays below datfiles.
    if (component.empty() || component == "." || component == "..") continue;
    path += '/';
    path += component;
  }
  return path;
}

std::string LibraryDataDirectory::filePath(std::string_view iPhotoLibraryPath, std::string_view name) {
  std::string path = pathForIPhotoLibraryPath(iPhotoLibraryPath);
  path += '/';
  path += name;
  return path;
}

}  // namespace fotello
