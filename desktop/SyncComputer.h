// One peer computer of the desktop application: a computer of the local network that runs the
// agent, or a peer the user made automatic whose record is saved while it is offline. The other
// parts of the application reach the peer through it: its current DNS-SD service (for requests),
// its identity, its icon and its settings.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "loomkit/dnssd/NetService.h"
#include "loomkit/io/Bytes.h"
#include "loomkit/shared/Error.h"
#include "loomkit/shared/Mutex.h"
#include "loomkit/shared/ThreadAnnotations.h"
#include "protocol/IQVAgentStatus.h"
#include "protocol/RemoteComputer.h"
#include "protocol/SyncComputerRecord.h"

namespace fotello {

inline constexpr const char* kSyncComputerErrorDomain = "SyncComputerErrorDomain";

// Owned by shared pointers; made, changed and destroyed on the main thread, read by workers
// (icon and catalog loaders, retrievers) through the RemoteComputer interface:
// - uuid_ is constant after construction;
// - netServiceMutex_ ("netServiceLock") guards netService_ and computerName_, the two fields the
//   request client reads from a worker; only the main thread changes them;
// - every other field is main-thread only.
class SyncComputer final : public RemoteComputer {
 public:
  // A peer seen on the network: service, names and identifier from its status; not automatic,
  // selection 0, no albums, no icon. Logs "new SyncComputer %s" at DEBUG.
  static std::shared_ptr<SyncComputer> newWithNetService(std::shared_ptr<loomkit::NetService> service,
                                                         const IQVAgentStatus& status);
  // A saved peer, offline: names, identifier, settings and icon from its record. Nothing for a
  // record whose uuid SyncComputerRecord::isValidUUID refuses. An icon that does not decode is
  // logged at ERROR and left out. Logs "SyncComputer %s initialized from %s" at DEBUG.
  static std::shared_ptr<SyncComputer> newWithSyncComputerRecord(const SyncComputerRecord& record);

  ~SyncComputer() override = default;
  SyncComputer(const SyncComputer&) = delete;
  SyncComputer& operator=(const SyncComputer&) = delete;

  // RemoteComputer; any thread.
  std::string uuid() const override { return uuid_; }
  std::string computerName() const override EXCLUDES(netServiceMutex_);
  std::shared_ptr<loomkit::NetService> netService() const override EXCLUDES(netServiceMutex_);

  // The title of the peer in the source list: the computer name, or "NAME (USER)" when the user
  // name is known. Main thread.
  std::string nodeTitle() const EXCLUDES(netServiceMutex_);
  // Called on the main thread after each change of nodeTitle(); one observer, nullptr for none.
  void setNodeTitleObserver(std::function<void(SyncComputer&)> observer);

  // The peer's service went away: logs "net service %s did stop" at DEBUG and drops it.
  void netServiceDidStop() EXCLUDES(netServiceMutex_);
  // A status of the peer arrived on service: the service replaces the current one; a new computer
  // name is taken (the observer hears of it) and, when the peer is automatic, saved ("error
  // saving: %s" at ERROR on failure). Main thread.
  void updateWithNetService(std::shared_ptr<loomkit::NetService> service, const IQVAgentStatus& status)
      EXCLUDES(netServiceMutex_);

  // The bound on a thumbnail's body: a peer does not get to make the thumbnail thread hold more.
  static constexpr uint64_t kMaxThumbnailLength = 4ull * 1024 * 1024;
  // The thumbnail of the peer's photo with this original digest ("/photos/DIGEST/thumbnail"), or
  // nothing with the request client's error; a body longer than kMaxThumbnailLength fails with
  // URLConnection::kBodyTooLongCode and is not kept. Anything but a digest text
  // (SHA1Hash::isDigestText) fails at once with kSyncComputerErrorDomain -1, without a request.
  // Any thread (blocks it).
  std::optional<loomkit::Bytes> thumbnailDataForOriginalSHA1(const std::string& originalSHA1,
                                                             loomkit::Error* error = nullptr) const;

  // Main thread.
  bool automatic() const { return automatic_; }
  void setAutomatic(bool automatic) { automatic_ = automatic; }
  int32_t autoImportSelectionIndex() const { return autoImportSelectionIndex_; }
  void setAutoImportSelectionIndex(int32_t index) { autoImportSelectionIndex_ = index; }
  const std::optional<std::string>& userName() const { return userName_; }
  const std::set<int32_t>& checkedAlbumIPhotoIds() const { return checkedAlbumIPhotoIds_; }
  void setCheckedAlbumIPhotoIds(std::set<int32_t> ids) { checkedAlbumIPhotoIds_ = std::move(ids); }

  // The peer's icon, 16 x 16 pixels; null while there is none. Main thread.
  const QImage& iconImage() const { return iconImage_; }
  bool hasIconImage() const { return !iconImage_.isNull(); }
  // Sets the icon: image made from the TIFF bytes data, which a save writes to the record.
  void setIconImage(QImage image, std::shared_ptr<const loomkit::Bytes> data);

  // Writes the peer's record (SyncComputerRecord): names, identifier, settings, albums and icon.
  // Main thread.
  [[nodiscard]] bool save(loomkit::Error* error = nullptr) const EXCLUDES(netServiceMutex_);
  // Deletes the peer's saved record. Main thread.
  [[nodiscard]] bool deleteConfigFile(loomkit::Error* error = nullptr) const;

  // "<SyncComputer: netService=%s,uuid=%s>" ("(null)" without a service); any thread.
  std::string description() const EXCLUDES(netServiceMutex_);

 private:
  SyncComputer(std::string uuid, std::string computerName, std::shared_ptr<loomkit::NetService> service);

  void takeComputerName(const std::string& name) EXCLUDES(netServiceMutex_);

  // Constant after construction.
  const std::string uuid_;

  mutable loomkit::Mutex netServiceMutex_;
  std::shared_ptr<loomkit::NetService> netService_ GUARDED_BY(netServiceMutex_);
  std::string computerName_ GUARDED_BY(netServiceMutex_);

  // Main thread only.
  QImage iconImage_;
  std::shared_ptr<const loomkit::Bytes> iconImageData_;
  bool automatic_ = false;
  int32_t autoImportSelectionIndex_ = 0;
  std::optional<std::string> userName_;
  std::set<int32_t> checkedAlbumIPhotoIds_;
  std::function<void(SyncComputer&)> nodeTitleObserver_;
};

}  // namespace fotello
