// The photo browser: the right-hand pane of the main window while a peer is selected. A header
// with the peer's name and state, and below it the peer's cataloging progress, or the browser
// proper in one of two modes:
// - manual: a grid of the peer's new photos (those this library lacks and wants, oldest first)
//   with their thumbnails; photos can be selected and ignored, and ignored ones shown again;
// - automatic: the settings that steer this computer's agent for that peer (which photos it
//   pulls, which albums are checked), applied with Apply.
// The wanted list and the thumbnails come from the thumbnail thread, which this controller owns.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/MutableSyncComputer.h"
#include "desktop/RemotePhotoRetriever.h"
#include "desktop/SelectedSyncComputerObserver.h"
#include "desktop/SheetQueue.h"
#include "desktop/ThumbnailLoaderThread.h"
#include "desktop/ThumbnailLoaderThreadDelegate.h"
#include "loomkit/shared/NotificationCenter.h"
#include "protocol/AppConfig.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace fotello {

class ImportProgressSheet;
class PhotoGridView;
class RemoteAlbumListModel;
class RemotePhotoListModel;
class SourceOutlineController;
class SyncComputerList;

// Main thread only, except showIgnoredPhotos(), which the thumbnail thread reads (an atomic).
// The thumbnail thread reports through performAndWait on the main thread; its stop (in
// stopThumbnailLoaderThread and the destructor) cancels those calls before it joins. The
// configuration, the pane and the sheet queue must outlive it.
class MutableSyncComputerController final : public QObject,
                                            public SelectedSyncComputerObserver,
                                            public ThumbnailLoaderThreadDelegate,
                                            public RemotePhotoRetrieverDelegate {
  Q_OBJECT
 public:
  // The content under the header.
  enum class ContentView { none, cataloging, browser };
  struct Services {
    // Opens the help page at an anchor.
    std::function<bool(const std::string& anchor)> openHelp;
    ThumbnailLoaderThread::Options thumbnails;
    // What each import's retriever uses (tests replace the photo application, the free space
    // and the pauses).
    RemotePhotoRetriever::Environment retriever;
  };
  // The per-user default that hides the sheet explaining automatic sync.
  static constexpr const char* kDontShowAutoSyncMessageAgainKey = "dontShowAutoSyncMessageAgain";
  // The grid's zoom at start.
  static constexpr double kInitialZoom = 0.4;

  // Builds the browser's widgets into pane (the main window's peer page); sheets are shown on
  // the window of the queue.
  MutableSyncComputerController(AppConfig& appConfig, QWidget& pane, SheetQueue& sheets,
                                Services services = {});
  ~MutableSyncComputerController() override;

  void setSourceOutlineController(SourceOutlineController* controller) { sourceOutlineController_ = controller; }
  void setSyncComputerList(SyncComputerList* list) { syncComputerList_ = list; }
  // Starts the thumbnail thread (once); stopping it cancels what it waits for and joins it.
  void startThumbnailLoaderThread();
  void stopThumbnailLoaderThread();

  // SelectedSyncComputerObserver
  void selectedSyncComputerDidChange(std::shared_ptr<const SyncComputerLoaderResult> result) override;
  void selectedSyncComputerAgentStatusDidChange(std::shared_ptr<const IQVAgentStatus> status) override;
  // The local agent's status (also observed as the notification "localAgentStatusDidChange").
  void localAgentStatusDidChange(const std::shared_ptr<const IQVAgentStatus>& status);

  // ThumbnailLoaderThreadDelegate
  bool showIgnoredPhotos() const override { return showIgnoredPhotos_.load(std::memory_order_acquire); }
  void manualPhotoPlistChanged(std::vector<std::shared_ptr<RemotePhoto>> photos) override;
  void manualPhotoPlistLoadDidFail(const loomkit::Error& error) override;
  void remotePhotoDidLoad(const std::shared_ptr<RemotePhoto>& photo) override;

  // RemotePhotoRetrieverDelegate: the import's sheet and its outcome. Reports of a retriever that
  // a newer import replaced are ignored.
  void remotePhotoRetrieverWillRetrieve(RemotePhotoRetriever& retriever, uint64_t n, uint64_t total) override;
  void remotePhotoRetrieverWillImport(RemotePhotoRetriever& retriever) override;
  void remotePhotoRetrieverDidFinish(RemotePhotoRetriever& retriever) override;
  void remotePhotoRetrieverDidAbort(RemotePhotoRetriever& retriever) override;
  void remotePhotoRetrieverDidFail(RemotePhotoRetriever& retriever, const loomkit::Error& error) override;

  // User actions.
  // Apply: the sheet that explains automatic sync first (unless the user turned it off), then
  // the peer takes the edits.
  void applyChanges();
  void cancelChanges();
  // Asks, then adds the selected photos' digests to the library's ignored set.
  void ignoreSelected();
  void setShowIgnoredPhotos(bool show);
  void zoomSliderDidChange(double zoom);
  // Imports the selected photos (in grid order), or all of the list, under the progress sheet:
  // the peer's originals are downloaded, photolib imports them and they are recorded as
  // received. With nothing selected, importSelected says so.
  void importSelected();
  void importAll();
  // The sheet's Cancel: the import stops before its next photo (the file under way finishes) and
  // ends without an alert; the sheet goes at once.
  void cancelImport();

  // Observable state.
  MutableSyncComputer& mutableSyncComputer() { return *mutableSyncComputer_; }
  const std::shared_ptr<SyncComputer>& selectedSyncComputer() const { return selectedSyncComputer_; }
  // The grid's list: the wanted photos, oldest first.
  const std::vector<std::shared_ptr<RemotePhoto>>& remotePhotos() const;
  bool loading() const { return loading_; }
  const std::string& photoCountLabelText() const { return photoCountLabelText_; }
  bool importSelectedButtonEnabled() const { return importSelectedButtonEnabled_; }
  bool importing() const { return importingSelected_ || importingAll_; }
  // The import sheet's text.
  const std::string& importingLabelText() const { return importingLabelText_; }
  // The running or last import; nullptr before the first.
  RemotePhotoRetriever* remotePhotoRetriever() const { return remotePhotoRetriever_.get(); }
  bool localScanIsComplete() const { return localScanIsComplete_; }
  const std::optional<std::string>& localScanError() const { return localScanError_; }
  ContentView shownView() const { return shownView_; }
  // From the edited selection index: the albums come along only with a period (2 to 6), and
  // can be checked unless all photos are taken (0).
  bool isAlongWithSelectedAlbumsLabelHidden() const;
  bool albumTableEnabled() const;
  // currentPhoto / totalPhotos of the peer's status; 0 without one.
  double catalogingProgress() const;
  // The text of the sheet that explains automatic sync, with the peer's name.
  std::string autoSyncMessage() const;
  // The header's texts: the peer's title, its photo count or state, its last scan.
  QString headerTitleText() const;
  QString headerPhotoCountText() const;
  QString headerLastUpdatedText() const;
  QString remoteCatalogingLabelText() const;

  // The widgets, for the window's tests and screenshots.
  PhotoGridView* imageBrowser() const { return imageBrowser_; }
  RemotePhotoListModel* photoListModel() const { return photoListModel_; }
  QListView* albumsTableView() const { return albumsTableView_; }
  QCheckBox* automaticCheckBox() const { return automaticCheckBox_; }
  QCheckBox* showIgnoredPhotosCheckBox() const { return showIgnoredCheckBox_; }
  QComboBox* selectionIndexPopUp() const { return selectionPopUp_; }
  QPushButton* applyButton() const { return applyButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* ignoreButton() const { return ignoreButton_; }
  QPushButton* importSelectedButton() const { return importSelectedButton_; }
  QPushButton* importAllButton() const { return importAllButton_; }
  ImportProgressSheet* importingWindow() const { return importingWindow_; }
  QWidget* manualModeView() const { return manualModeView_; }
  QWidget* albumsView() const { return albumsView_; }

 private:
  void buildViews(QWidget& pane);
  // Chooses the content view: none without a peer or for a peer's scan error, the cataloging
  // view while the peer catalogs, else the browser once this library has a catalog.
  void setViews();
  // The browser's mode: the settings box in automatic mode, the grid in manual mode.
  void setModeViews();
  void restartWantedList();
  void setLoading();
  void updateHeader();
  void updatePhotoCountLabel();
  void gridSelectionDidChange();
  void automaticDidChange(bool automatic);
  void selectionIndexDidChange(int32_t index);
  void takeChanges();
  void updateEditButtons();
  void presentAlert(const std::string& message, const std::string& text);
  std::vector<std::shared_ptr<RemotePhoto>> selectedPhotos() const;
  void iPhotoLibraryPathDidChange();
  void startImport(std::vector<std::shared_ptr<RemotePhoto>> photos);
  // "Retrieving 1 photo", else "Retrieving N of TOTAL new photos".
  static std::string retrievingText(uint64_t n, uint64_t total);
  // The import is over: its flags are cleared. Returns whether the peer's status changed meanwhile.
  bool endImport();
  void setImportingLabelText(std::string text);
  void endImportSheet();

  AppConfig& appConfig_;
  QWidget* const pane_;
  SheetQueue& sheets_;
  Services services_;
  SourceOutlineController* sourceOutlineController_ = nullptr;
  SyncComputerList* syncComputerList_ = nullptr;
  MutableSyncComputer* mutableSyncComputer_ = nullptr;  // child of this
  std::unique_ptr<ThumbnailLoaderThread> thumbnailLoaderThread_;
  bool thumbnailLoaderThreadStarted_ = false;

  // The widgets (owned by the pane).
  QLabel* titleLabel_ = nullptr;
  QLabel* photoCountDescriptionLabel_ = nullptr;
  QLabel* lastUpdatedLabel_ = nullptr;
  QStackedWidget* syncComputerView_ = nullptr;
  QWidget* emptyView_ = nullptr;
  QWidget* remoteCatalogingView_ = nullptr;
  QLabel* remoteCatalogingLabel_ = nullptr;
  QProgressBar* remoteCatalogingProgressIndicator_ = nullptr;
  QWidget* mutableComputerView_ = nullptr;
  QGroupBox* autoBox_ = nullptr;
  QCheckBox* automaticCheckBox_ = nullptr;
  QWidget* albumsView_ = nullptr;
  QComboBox* selectionPopUp_ = nullptr;
  QLabel* alongWithSelectedAlbumsLabel_ = nullptr;
  QListView* albumsTableView_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QWidget* manualModeView_ = nullptr;
  PhotoGridView* imageBrowser_ = nullptr;
  QLabel* photoCountLabel_ = nullptr;
  QCheckBox* showIgnoredCheckBox_ = nullptr;
  QSlider* zoomSlider_ = nullptr;
  QPushButton* ignoreButton_ = nullptr;
  QPushButton* importSelectedButton_ = nullptr;
  QPushButton* importAllButton_ = nullptr;
  ImportProgressSheet* importingWindow_ = nullptr;  // child of the pane's window
  RemotePhotoListModel* photoListModel_ = nullptr;    // child of this
  RemoteAlbumListModel* albumListModel_ = nullptr;    // child of this

  std::shared_ptr<SyncComputer> selectedSyncComputer_;
  std::shared_ptr<const IQVAgentStatus> syncComputerStatus_;
  std::shared_ptr<RemoteAlbumData> remoteAlbumData_;
  std::optional<std::string> localScanError_;
  std::string photoCountLabelText_;
  ContentView shownView_ = ContentView::none;
  bool loading_ = false;
  bool importSelectedButtonEnabled_ = false;
  bool importingSelected_ = false;
  bool importingAll_ = false;
  bool syncComputerStatusDidChangeDuringImport_ = false;
  std::string importingLabelText_;
  // The current import, and those a newer one replaced that are still finishing a file (they
  // report to nobody; each is dropped once its thread has ended).
  std::unique_ptr<RemotePhotoRetriever> remotePhotoRetriever_;
  std::vector<std::unique_ptr<RemotePhotoRetriever>> replacedRetrievers_;
  bool reloadingSyncComputer_ = false;
  bool localScanIsComplete_ = false;
  // Written on the main thread, read by the thumbnail thread.
  std::atomic<bool> showIgnoredPhotos_{false};
  AppConfig::ObserverToken configObserver_ = 0;
  loomkit::NotificationCenter::Token statusObserver_ = 0;
};

}  // namespace fotello
