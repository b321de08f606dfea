/*
 * Builds the album's log text, with control characters in its name escaped.
 */
#include "desktop/RemoteAlbum.h"

#include "loomkit/shared/Format.h"

namespace fotello {

std::string RemoteAlbum::description() const {
  const auto& name = album_->name();
  return "<RemoteAlbum: name=" + (name ? loomkit::escapeControlCharacters(*name) : std::string("(null)")) + ">";
}

}  // namespace fotello
