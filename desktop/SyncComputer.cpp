/*
 * Implements the peer object that the peer list keeps. Two factories build it: one from a live
 * agent status with its DNS-SD service, one offline from a saved record. After that, the list
 * keeps the service and name current through updateWithNetService and netServiceDidStop. The
 * service and computer name are read and written under netServiceMutex_ because request workers
 * read them; every other field is touched only on the main thread. save rebuilds a record from the
 * current fields, including the icon's original TIFF bytes, so a reloaded peer gets the same icon
 * back.
 */
#include "desktop/SyncComputer.h"

#include <utility>

#include "desktop/IconImage.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "loomkit/shared/MutexLock.h"
#include "protocol/IQVData.h"

namespace fotello {

using loomkit::Error;

namespace {

// Maps an empty user name to none, so nodeTitle adds no suffix: "" becomes nullopt, "ann" stays
// "ann".
std::optional<std::string> presentOrNothing(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Private, so a peer exists only through the two factories, always held by a shared_ptr.
SyncComputer::SyncComputer(std::string uuid, std::string computerName, std::shared_ptr<loomkit::NetService> service)
    : uuid_(std::move(uuid)), netService_(std::move(service)), computerName_(std::move(computerName)) {}

std::shared_ptr<SyncComputer> SyncComputer::newWithNetService(std::shared_ptr<loomkit::NetService> service,
                                                              const IQVAgentStatus& status) {
  // Plain new rather than make_shared, because make_shared cannot reach the private constructor.
  std::shared_ptr<SyncComputer> computer(new SyncComputer(status.uuid(), status.computerName(), std::move(service)));
  computer->userName_ = presentOrNothing(status.userName());
  LOG_DEBUG("new SyncComputer %s", computer->description().c_str());
  return computer;
}

std::shared_ptr<SyncComputer> SyncComputer::newWithSyncComputerRecord(const SyncComputerRecord& record) {
  // A record with no uuid, or one isValidUUID refuses, yields nullptr, which the list logs and
  // skips.
  if (!record.uuid() || !SyncComputerRecord::isValidUUID(*record.uuid())) return nullptr;
  // No service yet: the peer counts as offline until a status of it arrives; a missing computer
  // name becomes "".
  std::shared_ptr<SyncComputer> computer(new SyncComputer(*record.uuid(), record.computerName().value_or(""), nullptr));
  computer->userName_ = record.userName();
  computer->automatic_ = record.automatic();
  computer->autoImportSelectionIndex_ = record.autoImportSelectionIndex();
  computer->checkedAlbumIPhotoIds_ = record.checkedAlbumIPhotoIds();
  // The undecoded bytes are kept beside the image so a later save writes back exactly what was
  // read.
  if (const auto& icon = record.iconImage(); icon && !icon->empty()) {
    Error error;
    // On a decode failure setIconImage is not called, so both the image and its bytes stay empty
    // and a later save carries no icon.
    if (auto image = IconImage::imageWithTIFFData(*icon, &error)) {
      computer->setIconImage(std::move(*image), icon);
    } else {
      LOG_ERROR("error decoding the saved icon of %s: %s", record.description().c_str(), error.description().c_str());
    }
  }
  LOG_DEBUG("SyncComputer %s initialized from %s", computer->description().c_str(), record.description().c_str());
  return computer;
}

std::string SyncComputer::computerName() const {
  // Locked because a worker's request may read the name while the main thread replaces it; the
  // caller gets a copy.
  loomkit::MutexLock lock(netServiceMutex_);
  return computerName_;
}

// Returns a shared_ptr copy, so a caller keeps its service alive even if netServiceDidStop resets
// the field meanwhile.
std::shared_ptr<loomkit::NetService> SyncComputer::netService() const {
  loomkit::MutexLock lock(netServiceMutex_);
  return netService_;
}

// Example: name "Studio" and user "ann" give "Studio (ann)"; with no user, "Studio".
std::string SyncComputer::nodeTitle() const {
  const std::string name = computerName();
  if (!userName_) return name;
  return name + " (" + *userName_ + ")";
}

void SyncComputer::setNodeTitleObserver(std::function<void(SyncComputer&)> observer) {
  nodeTitleObserver_ = std::move(observer);
}

void SyncComputer::netServiceDidStop() {
  loomkit::MutexLock lock(netServiceMutex_);
  LOG_DEBUG("net service %s did stop",
            netService_ ? loomkit::escapeControlCharacters(netService_->name()).c_str() : "(null)");
  // From here netService() is nullptr, which the list and loaders treat as offline.
  netService_.reset();
}

void SyncComputer::updateWithNetService(std::shared_ptr<loomkit::NetService> service, const IQVAgentStatus& status) {
  loomkit::requireMainThread();
  {
    loomkit::MutexLock lock(netServiceMutex_);
    // The service is replaced even when the name is unchanged, so later requests go through the
    // newest service.
    netService_ = std::move(service);
  }
  // An unchanged name means no observer call and no save.
  if (status.computerName() == computerName()) return;
  takeComputerName(status.computerName());
  // Only automatic peers keep a record up to date; others are not written here.
  if (!automatic_) return;
  Error error;
  if (!save(&error)) LOG_ERROR("error saving: %s", error.description().c_str());
}

void SyncComputer::takeComputerName(const std::string& name) {
  {
    loomkit::MutexLock lock(netServiceMutex_);
    computerName_ = name;
  }
  // The observer runs after the lock is released, so it may call computerName() or nodeTitle()
  // without taking the mutex while it is held.
  if (nodeTitleObserver_) nodeTitleObserver_(*this);
}

void SyncComputer::setIconImage(QImage image, std::shared_ptr<const loomkit::Bytes> data) {
  iconImage_ = std::move(image);
  iconImageData_ = std::move(data);
}

bool SyncComputer::save(Error* error) const {
  SyncComputerRecord record;
  // Read through the locking getter; uuid_ needs no lock, being constant.
  record.setComputerName(computerName());
  record.setUuid(uuid_);
  record.setUserName(userName_);
  record.setAutomatic(automatic_);
  record.setAutoImportSelectionIndex(autoImportSelectionIndex_);
  record.setCheckedAlbumIPhotoIds(checkedAlbumIPhotoIds_);
  record.setIconImage(iconImageData_);
  return record.saveToFile(error);
}

std::optional<loomkit::Bytes> SyncComputer::thumbnailDataForOriginalSHA1(const std::string& originalSHA1,
                                                                        Error* error) const {
  // The digest comes from the peer's catalog and becomes a request path.
  if (!loomkit::SHA1Hash::isDigestText(originalSHA1)) {
    // A failure of the validation itself, reported in this class's domain; no request is made.
    loomkit::setError(error, kSyncComputerErrorDomain, -1,
                      "not a photo digest: " + loomkit::escapeControlCharacters(originalSHA1));
    return std::nullopt;
  }
  // The digest goes into the request path unchanged, having passed isDigestText above.
  return IQVData::dataFromRemoteComputer(*this, "/photos/" + originalSHA1 + "/thumbnail", kMaxThumbnailLength, error);
}

// The record file is found by the identifier alone, so this works whether or not the peer is
// listed.
bool SyncComputer::deleteConfigFile(Error* error) const { return SyncComputerRecord::deleteFileForUUID(uuid_, error); }

std::string SyncComputer::description() const {
  std::string service;
  {
    loomkit::MutexLock lock(netServiceMutex_);
    // The name is copied under the lock and escaped after it, keeping the locked part short.
    service = netService_ ? netService_->name() : "(null)";
  }
  return "<SyncComputer: netService=" + loomkit::escapeControlCharacters(service) +
         ",uuid=" + loomkit::escapeControlCharacters(uuid_) + ">";
}

}  // namespace fotello
