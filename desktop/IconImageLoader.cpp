/*
 * Runs one icon fetch for each peer update. loadIconImage either starts a worker that asks the
 * peer for "/iconimage" and decodes it, or posts the delegate call directly. The worker hands its
 * result back through mainThreadCalls_ and waits while the main thread stores the icon and calls
 * the delegate. The destructor cancels that hand-off and then joins the worker.
 */
#include "desktop/IconImageLoader.h"

#include <optional>
#include <utility>

#include <QImage>

#include "desktop/IconImage.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "loomkit/shared/MainLoop.h"
#include "protocol/IQVData.h"

namespace fotello {

using loomkit::Error;

IconImageLoader::IconImageLoader(std::shared_ptr<SyncComputer> syncComputer,
                                 std::shared_ptr<const IQVAgentStatus> status, IconImageLoaderDelegate* delegate)
    : syncComputer_(std::move(syncComputer)), status_(std::move(status)), delegate_(delegate) {}

IconImageLoader::~IconImageLoader() {
  // Cancel before joining: the worker may be waiting in performAndWait for the main thread, which
  // is busy here.
  mainThreadCalls_.cancelAll();
  if (thread_.joinable()) thread_.join();
}

void IconImageLoader::loadIconImage() {
  loomkit::requireMainThread();
  // A fetch needs both no icon yet and a service to reach. In every other case the delegate still
  // hears exactly once, on a later turn.
  if (!syncComputer_->hasIconImage() && syncComputer_->netService()) {
    thread_ = std::thread([this] { retrieveIconImage(); });
    return;
  }
  mainThreadCalls_.post([this] { delegate_->syncComputerDidUpdate(syncComputer_, status_); });
}

void IconImageLoader::retrieveIconImage() {
  const std::string peer = syncComputer_->description();
  LOG_DEBUG("retrieving icon image from %s", peer.c_str());
  std::optional<QImage> image;
  std::shared_ptr<const loomkit::Bytes> tiff;
  Error error;
  if (auto data = IQVData::dataFromRemoteComputer(*syncComputer_, "/iconimage", &error)) {
    if (data->empty()) {
      LOG_INFO("no computer icon available from %s", peer.c_str());
    } else if ((image = IconImage::imageWithTIFFData(*data, &error))) {
      tiff = std::make_shared<const loomkit::Bytes>(std::move(*data));
    } else {
      LOG_ERROR("error decoding computer icon from %s: %s", peer.c_str(),
                loomkit::escapeControlCharacters(error.description()).c_str());
    }
  } else {
    LOG_ERROR("error retrieving computer icon from %s: %s", peer.c_str(),
                loomkit::escapeControlCharacters(error.description()).c_str());
  }
  (void)mainThreadCalls_.performAndWait([&] {
    // Cancelled (the loader is going away): nothing is delivered. Otherwise the icon is set before
    // the peer is announced.
    if (image) syncComputer_->setIconImage(std::move(*image), std::move(tiff));
    // Called whether or not an image arrived, so the peer is announced even after a failed fetch.
    delegate_->syncComputerDidUpdate(syncComputer_, status_);
  });
}

}  // namespace fotello
