// File moves the library tool needs that never replace what is already there.
#pragma once

#include <string>

namespace fotello {

class FileMoves {
 public:
  // rename(2) that fails with EEXIST instead of replacing an existing target (renameat2 with
  // RENAME_NOREPLACE; link and unlink where the file system lacks it). False with errno set;
  // EXDEV when the two paths are on different file systems.
  static bool renameNoReplace(const std::string& from, const std::string& to);
};

}  // namespace fotello
