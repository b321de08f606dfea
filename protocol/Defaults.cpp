/*
 * Finds the photo library tool's preferences file and reads its RootDirectory setting as the
 * default library path.
 */
#include "protocol/Defaults.h"

#include <cstdlib>

#include "catalog/ApplicationSupport.h"
#include "loomkit/io/FileSystem.h"
#include "loomkit/plist/DictNode.h"
#include "loomkit/shared/Log.h"

namespace fotello {

std::string Defaults::photoLibraryPreferencesPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset or relative XDG_CONFIG_HOME falls back to the home directory plus "/.config".
  std::string base = config && config[0] == '/' ? config : ApplicationSupport::homeDirectory() + "/.config";
  return base + "/photolib/preferences.plist";
}

std::optional<std::string> Defaults::iPhotoRootDirectory() {
  std::string path = photoLibraryPreferencesPath();
  // A missing file gives nothing silently; only a parse error is logged.
  if (!loomkit::FileSystem::exists(path)) return std::nullopt;
  loomkit::Error error;
  auto dict = loomkit::DictNode::dictNodeWithContentsOfXMLFile(path, &error);
  if (!dict) {
    LOG_ERROR("error reading photo library preferences %s: %s", path.c_str(), error.description().c_str());
    return std::nullopt;
  }
  const auto* node = dict->stringNodeForKey("RootDirectory");
  if (!node || !node->stringValue()) return std::nullopt;
  std::string root = *node->stringValue();
  // Only "~" and "~/..." expand: "~/Pictures" becomes home + "/Pictures", while "~other" stays as
  // written.
  if (root == "~" || root.rfind("~/", 0) == 0) root = ApplicationSupport::homeDirectory() + root.substr(1);
  return root;
}

}  // namespace fotello
