/*
 * Keeps an editable copy of the selected peer's settings and album checks, compares it with the
 * shared peer and catalog to derive the dirty flag, and writes it back on demand. A load replaces
 * the shared pointers and resets the edits through cancelChanges. Each setter changes one field,
 * recomputes dirty and signals. applyChanges pushes the edits into the peer and the catalog, then
 * saves or deletes the peer's record, and restores the peer when the save fails. It also formats
 * the header texts from the agent status.
 */
#include "desktop/MutableSyncComputer.h"

#include <set>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr double kReferenceDateOffset = 978307200.0;

}  // namespace

// The titles follow the enum order, because the browser fills its pop-up by index from 0 to
// kSelectionIndexCount - 1.
std::string MutableSyncComputer::selectionIndexTitle(int32_t index) {
  switch (index) {
    case kAllPhotos: return "All new photos";
    case kCheckedAlbumsOnly: return "Only photos in the checked albums";
    case kLast30Days: return "Photos taken in the last 30 days";
    case kLast60Days: return "Photos taken in the last 60 days";
    case kLast90Days: return "Photos taken in the last 90 days";
    case kLast180Days: return "Photos taken in the last 180 days";
    case kLast365Days: return "Photos taken in the last 365 days";
    default: return "";
  }
}

MutableSyncComputer::MutableSyncComputer(QObject* parent) : QObject(parent) {}

void MutableSyncComputer::selectedSyncComputerDidChange(const std::shared_ptr<const SyncComputerLoaderResult>& result) {
  // A null result clears both pointers, so cancelChanges resets the edits to false, index 0 and no
  // albums.
  syncComputer_ = result ? result->syncComputer() : nullptr;
  remoteAlbumData_ = result ? result->remoteAlbumData() : nullptr;
  // The edits are reset before the status is stored. The status call then emits headerTextsChanged
  // for the new peer.
  cancelChanges();
  selectedSyncComputerAgentStatusDidChange(result ? result->agentStatus() : nullptr);
}

void MutableSyncComputer::selectedSyncComputerAgentStatusDidChange(std::shared_ptr<const IQVAgentStatus> status) {
  syncComputerStatus_ = std::move(status);
  emit headerTextsChanged();
}

void MutableSyncComputer::setAutomatic(bool automatic) {
  // An unchanged value emits nothing, so a widget's echo of its own change stops here.
  if (automatic == automatic_) return;
  automatic_ = automatic;
  updateDirty();
  emit automaticChanged(automatic_);
}

void MutableSyncComputer::setAutoImportSelectionIndex(int32_t index) {
  // An index of 7 or -1 is dropped. cancelChanges copies the peer's stored index unchecked, so the
  // field itself may still hold any value.
  if (index < 0 || index >= kSelectionIndexCount || index == autoImportSelectionIndex_) return;
  autoImportSelectionIndex_ = index;
  updateDirty();
  emit autoImportSelectionIndexChanged(autoImportSelectionIndex_);
}

std::string MutableSyncComputer::remoteAlbumName(size_t row) const {
  return row < remoteAlbums_.size() ? remoteAlbums_[row].name() : std::string();
}

bool MutableSyncComputer::isRemoteAlbumChecked(size_t row) const {
  return row < remoteAlbums_.size() && remoteAlbums_[row].isChecked();
}

void MutableSyncComputer::setRemoteAlbumChecked(size_t row, bool checked) {
  // Rows out of range and no-op changes are ignored. Only the dirty flag is recomputed; no album
  // signal is emitted.
  if (row >= remoteAlbums_.size() || remoteAlbums_[row].isChecked() == checked) return;
  remoteAlbums_[row].setChecked(checked);
  updateDirty();
}

bool MutableSyncComputer::isEqualToSyncComputer() const {
  // With no peer, the edits count as equal, so dirty stays false.
  if (!syncComputer_) return true;
  if (automatic_ != syncComputer_->automatic()) return false;
  if (autoImportSelectionIndex_ != syncComputer_->autoImportSelectionIndex()) return false;
  // A static empty vector keeps the reference valid when there is no catalog.
  static const std::vector<RemoteAlbum> kNone;
  const std::vector<RemoteAlbum>& loaded = remoteAlbumData_ ? remoteAlbumData_->remoteAlbums() : kNone;
  // Vector equality compares the size and then each album in order, so a changed check on any row
  // makes the edits differ.
  return remoteAlbums_ == loaded;
}

void MutableSyncComputer::cancelChanges() {
  // With no peer, the edits fall back to manual and index 0.
  automatic_ = syncComputer_ && syncComputer_->automatic();
  autoImportSelectionIndex_ = syncComputer_ ? syncComputer_->autoImportSelectionIndex() : 0;
  remoteAlbums_ = remoteAlbumData_ ? remoteAlbumData_->remoteAlbums() : std::vector<RemoteAlbum>();
  // All three signals are sent even for unchanged values, so every view resyncs after a load or a
  // cancel.
  emit automaticChanged(automatic_);
  emit autoImportSelectionIndexChanged(autoImportSelectionIndex_);
  emit remoteAlbumsReset();
  // The edits were just copied from the peer, so they are known to be equal without a comparison.
  setDirty(false);
}

bool MutableSyncComputer::applyChanges(Error* error) {
  // With no peer there is nothing to apply, and the call counts as success.
  if (!syncComputer_) return true;
  SyncComputer& peer = *syncComputer_;
  // What the peer had, for a save that fails: it then keeps what is stored, and the edits stay
  // to be applied again.
  const bool wasAutomatic = peer.automatic();
  const int32_t oldIndex = peer.autoImportSelectionIndex();
  const std::set<int32_t> oldChecked = peer.checkedAlbumIPhotoIds();
  const std::vector<RemoteAlbum> oldAlbums = remoteAlbumData_ ? remoteAlbumData_->remoteAlbums() : std::vector<RemoteAlbum>();

  peer.setAutomatic(automatic_);
  peer.setAutoImportSelectionIndex(autoImportSelectionIndex_);
  // Without a loaded catalog (an offline peer) there is no list to choose from: the albums chosen
  // before stay as they are.
  if (remoteAlbumData_) {
    // The catalog's flags follow, so that the edits equal the peer again.
    std::set<int32_t> checked;
    std::vector<RemoteAlbum>& loaded = remoteAlbumData_->remoteAlbums();
    // Rows line up with the catalog's list, because cancelChanges copied the edits from it in the
    // same order. Rows past its end add only their ids.
    for (size_t row = 0; row < remoteAlbums_.size(); ++row) {
      const bool isChecked = remoteAlbums_[row].isChecked();
      // For example, rows 0 and 2 checked, with ids 5 and 9, give the set {5, 9}.
      if (isChecked) checked.insert(remoteAlbums_[row].album().iPhotoId());
      if (row < loaded.size()) loaded[row].setChecked(isChecked);
    }
    peer.setCheckedAlbumIPhotoIds(std::move(checked));
  }
  // An automatic peer is saved, and a failure undoes everything. A manual peer's record is deleted
  // instead, and a failed delete still counts as success.
  if (automatic_) {
    Error saveError;
    if (!peer.save(&saveError)) {
      LOG_ERROR("error saving sync computer: %s", saveError.description().c_str());
      if (error) *error = std::move(saveError);
      peer.setAutomatic(wasAutomatic);
      peer.setAutoImportSelectionIndex(oldIndex);
      peer.setCheckedAlbumIPhotoIds(oldChecked);
      if (remoteAlbumData_) remoteAlbumData_->remoteAlbums() = oldAlbums;
      // With the peer restored, the edits differ from it again, so dirty becomes true.
      updateDirty();
      return false;
    }
  } else {
    Error deleteError;
    if (!peer.deleteConfigFile(&deleteError)) {
      LOG_ERROR("error deleting config file: %s", deleteError.description().c_str());
    }
  }
  // After a successful apply, the peer and the catalog flags equal the edits, so dirty turns
  // false.
  updateDirty();
  return true;
}

std::string MutableSyncComputer::photoCountDescription() const {
  const IQVAgentStatus* status = syncComputerStatus_.get();
  // The cases are checked in order: a scan error wins even when a scan date exists, and a status
  // with a date gives the catalog count.
  if (status && status->scanError()) return status->scanError()->description();
  if (status && status->scanDate()) {
    const auto total = static_cast<long long>(status->totalPhotos());
    return strprintf("%s unique photo%s", loomkit::groupedNumber(total).c_str(), loomkit::pluralSuffix(total));
  }
  // Only a missing status reads as offline. A status with no date and no count reads as
  // cataloging.
  if (!status) return "Offline";
  if (status->totalPhotos() != 0) {
    return strprintf("Cataloging %s photos", loomkit::groupedNumber(static_cast<long long>(status->totalPhotos())).c_str());
  }
  return "Cataloging photos";
}

std::string MutableSyncComputer::lastUpdatedDescription() const {
  if (!syncComputerStatus_ || !syncComputerStatus_->scanDate()) return "";
  // The scan date counts seconds from the 2001 reference. Adding the offset gives Unix time, so 0
  // becomes 978307200.
  const double seconds = *syncComputerStatus_->scanDate() + kReferenceDateOffset;
  // A peer's date far outside any calendar is not converted (the conversion would be undefined).
  if (!(seconds > -1e12 && seconds < 1e12)) return "";
  return "Last scanned " + loomkit::mediumDateShortTimeText(static_cast<std::time_t>(seconds));
}

void MutableSyncComputer::updateDirty() { setDirty(!isEqualToSyncComputer()); }

// The signal fires only on a real change of the flag.
void MutableSyncComputer::setDirty(bool dirty) {
  if (dirty == dirty_) return;
  dirty_ = dirty;
  emit dirtyChanged(dirty_);
}

}  // namespace fotello
