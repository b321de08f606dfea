// The selected peer's settings as the photo browser edits them: "automatic", which photos the
// agent pulls (the selection index) and which of the peer's albums are checked; the edits apply
// to the peer only through applyChanges. Also the texts of the browser's header.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/RemoteAlbum.h"
#include "desktop/RemoteAlbumData.h"
#include "desktop/SyncComputer.h"
#include "desktop/SyncComputerLoaderResult.h"
#include "loomkit/shared/Error.h"
#include "protocol/IQVAgentStatus.h"

namespace fotello {

// Main thread only (a QObject whose signals the browser's widgets follow). The peer, its status
// and its catalog are shared with the source list; the album copies are this object's own.
class MutableSyncComputer final : public QObject {
  Q_OBJECT
 public:
  // The selection index: which of a peer's new photos the agent pulls.
  enum SelectionIndex : int32_t {
    kAllPhotos = 0,
    kCheckedAlbumsOnly = 1,
    kLast30Days = 2,
    kLast60Days = 3,
    kLast90Days = 4,
    kLast180Days = 5,
    kLast365Days = 6,
  };
  static constexpr int32_t kSelectionIndexCount = 7;
  // The words of the choice in the browser's menu, by index; "" outside 0 to 6.
  static std::string selectionIndexTitle(int32_t index);

  explicit MutableSyncComputer(QObject* parent = nullptr);

  // A load of a peer (nullptr: the selection was cleared): takes the peer, its catalog and its
  // status, and starts the edits again from the peer's settings.
  void selectedSyncComputerDidChange(const std::shared_ptr<const SyncComputerLoaderResult>& result);
  // A new status of the same peer (nullptr: it went offline).
  void selectedSyncComputerAgentStatusDidChange(std::shared_ptr<const IQVAgentStatus> status);

  const std::shared_ptr<SyncComputer>& syncComputer() const { return syncComputer_; }
  const std::shared_ptr<const IQVAgentStatus>& syncComputerStatus() const { return syncComputerStatus_; }
  const std::shared_ptr<RemoteAlbumData>& remoteAlbumData() const { return remoteAlbumData_; }

  // The edits.
  bool automatic() const { return automatic_; }
  void setAutomatic(bool automatic);
  int32_t autoImportSelectionIndex() const { return autoImportSelectionIndex_; }
  // Indexes outside 0 to 6 are ignored (the peer's stored value may be anything, the edit not).
  void setAutoImportSelectionIndex(int32_t index);
  size_t remoteAlbumCount() const { return remoteAlbums_.size(); }
  // "" for a row out of range.
  std::string remoteAlbumName(size_t row) const;
  bool isRemoteAlbumChecked(size_t row) const;
  void setRemoteAlbumChecked(size_t row, bool checked);
  const std::vector<RemoteAlbum>& remoteAlbums() const { return remoteAlbums_; }
  // The edits differ from the peer's stored settings.
  bool dirty() const { return dirty_; }
  // The edits equal the peer's settings and its catalog's albums.
  bool isEqualToSyncComputer() const;

  // The edits back to the peer's settings and the catalog's albums.
  void cancelChanges();
  // The peer takes the edits: "automatic", the selection index and, when its catalog is loaded,
  // the checked albums (without a catalog the list is empty and the stored choice is kept). An
  // automatic peer's record is saved, and dirty() becomes false; a manual peer's record is
  // deleted. False with the error when the save failed ("error saving sync computer: %s" at
  // ERROR): the peer keeps the settings it had and dirty() stays true, so the user can apply
  // again. A failed delete is logged only.
  [[nodiscard]] bool applyChanges(loomkit::Error* error = nullptr);

  // The header's texts.
  // The scan error's description; else "N unique photo(s)" with a catalog; "Offline" without a
  // status; "Cataloging N photos" or "Cataloging photos" while the peer catalogs.
  std::string photoCountDescription() const;
  // "Last scanned <date>" for a status with a scan date, else "".
  std::string lastUpdatedDescription() const;

 signals:
  void headerTextsChanged();
  void automaticChanged(bool automatic);
  void autoImportSelectionIndexChanged(int32_t index);
  void dirtyChanged(bool dirty);
  // The album copies were replaced (a load or a cancel).
  void remoteAlbumsReset();

 private:
  void updateDirty();
  void setDirty(bool dirty);

  std::shared_ptr<SyncComputer> syncComputer_;
  std::shared_ptr<const IQVAgentStatus> syncComputerStatus_;
  std::shared_ptr<RemoteAlbumData> remoteAlbumData_;
  std::vector<RemoteAlbum> remoteAlbums_;
  bool automatic_ = false;
  int32_t autoImportSelectionIndex_ = 0;
  bool dirty_ = false;
};

}  // namespace fotello
