// One album of a peer's catalog as the desktop application lists it, with whether the user
// checked it for import.
#pragma once

#include <memory>
#include <string>

#include "catalog/Album.h"

namespace fotello {

// A value. The album record is shared read-only (usually an alias of the peer's catalog, which
// it keeps alive); copies share it and have their own flag. Built by the catalog loader's thread,
// then used on the main thread only.
class RemoteAlbum {
 public:
  RemoteAlbum(std::shared_ptr<const Album> album, bool checked) : album_(std::move(album)), checked_(checked) {}

  // The album's name; "" for an album without one.
  std::string name() const { return album_->name().value_or(""); }
  const Album& album() const { return *album_; }
  bool isChecked() const { return checked_; }
  void setChecked(bool checked) { checked_ = checked; }

  // Equal flags and equal album records (Album::isEqualToAlbum).
  bool isEqualToRemoteAlbum(const RemoteAlbum& other) const {
    return checked_ == other.checked_ && album_->isEqualToAlbum(*other.album_);
  }
  bool operator==(const RemoteAlbum& other) const { return isEqualToRemoteAlbum(other); }

  // "<RemoteAlbum: name=%s>" ("(null)" without a name).
  std::string description() const;

 private:
  std::shared_ptr<const Album> album_;
  bool checked_ = false;
};

}  // namespace fotello
