/*
 * Runs the selected peer's pane. It builds a header and a three-page stack (empty, remote
 * cataloging, browser) and keeps them in step with the peer's loads, the peer's and the local
 * agent's statuses and the library path. In automatic mode it shows the MutableSyncComputer edits:
 * the selection pop-up, the album list, Apply and Cancel. In manual mode it shows a grid of new
 * photos, fed through manualPhotoPlistChanged, from which the user ignores or imports photos.
 * Imports run through one current RemotePhotoRetriever, and reports from any other retriever are
 * dropped. The thumbnail loader thread is told of each change; it is started only through
 * startThumbnailLoaderThread and is stopped in the destructor.
 */
#include "desktop/MutableSyncComputerController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "catalog/SHA1DatFile.h"
#include "desktop/ImportProgressSheet.h"
#include "desktop/PhotoGridView.h"
#include "desktop/RemoteAlbumListModel.h"
#include "desktop/RemotePhotoListModel.h"
#include "desktop/SourceOutlineController.h"
#include "desktop/SyncComputerList.h"
#include "desktop/UserDefaults.h"
#include "loomkit/crypto/SHA1Hash.h"
#include "loomkit/io/SocketInputStream.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/PhotolibApplication.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

namespace {

// The code of a failed wanted list that the browser does not report.
constexpr int64_t kSilentListErrorCode = -100;
// The zoom slider's steps from 0 to 1.
constexpr int kZoomSteps = 100;

// Plain text, so peer names, counts and error descriptions are never read as rich text.
QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

MutableSyncComputerController::MutableSyncComputerController(AppConfig& appConfig, QWidget& pane, SheetQueue& sheets,
                                                             Services services)
    : appConfig_(appConfig), pane_(&pane), sheets_(sheets), services_(std::move(services)) {
  // The models are created before buildViews, because the views are bound to them there. The album
  // model reads the edits, so the edits come first.
  mutableSyncComputer_ = new MutableSyncComputer(this);
  photoListModel_ = new RemotePhotoListModel(this);
  albumListModel_ = new RemoteAlbumListModel(*mutableSyncComputer_, this);
  buildViews(pane);
  // The thread is created here but not started. startThumbnailLoaderThread starts it.
  thumbnailLoaderThread_ = std::make_unique<ThumbnailLoaderThread>(*this, services_.thumbnails);

  connect(mutableSyncComputer_, &MutableSyncComputer::headerTextsChanged, this, [this] { updateHeader(); });
  connect(mutableSyncComputer_, &MutableSyncComputer::automaticChanged, this,
          [this](bool automatic) { automaticDidChange(automatic); });
  connect(mutableSyncComputer_, &MutableSyncComputer::autoImportSelectionIndexChanged, this,
          [this](int32_t index) { selectionIndexDidChange(index); });
  connect(mutableSyncComputer_, &MutableSyncComputer::dirtyChanged, this, [this] { updateEditButtons(); });

  // The grid and the slider start together, at the zoom scaled to steps: a zoom of 0.5 would put
  // the slider at 50.
  imageBrowser_->setZoom(kInitialZoom);
  zoomSlider_->setValue(static_cast<int>(kInitialZoom * kZoomSteps));
  configObserver_ = appConfig_.addObserver([this](AppConfig::Key key) {
    // Of the configuration's keys, only the library path affects this pane.
    if (key == AppConfig::Key::kIPhotoLibraryPath) iPhotoLibraryPathDidChange();
  });
  statusObserver_ = loomkit::NotificationCenter::defaultCenter().addObserver(
      SyncComputerList::kLocalAgentStatusDidChange, [this](const loomkit::Notification& notification) {
        // A notification that carries no status is ignored.
        if (auto status = SyncComputerList::agentStatusOf(notification)) localAgentStatusDidChange(status);
      });
  // With no peer yet, this shows the empty page.
  setViews();
}

MutableSyncComputerController::~MutableSyncComputerController() {
  // Each retriever abandons its file and drops its reports before its thread is joined.
  remotePhotoRetriever_.reset();
  replacedRetrievers_.clear();
  loomkit::NotificationCenter::defaultCenter().removeObserver(statusObserver_);
  appConfig_.removeObserver(configObserver_);
  // The thread is stopped last, after the retrievers and observers can no longer report to it.
  stopThumbnailLoaderThread();
}

void MutableSyncComputerController::startThumbnailLoaderThread() {
  // The flag makes a second call a no-op.
  if (thumbnailLoaderThreadStarted_) return;
  thumbnailLoaderThreadStarted_ = true;
  // The configuration may have been read since this was made.
  thumbnailLoaderThread_->iPhotoLibraryPathDidChange(appConfig_.iPhotoLibraryPath().value_or(""));
  thumbnailLoaderThread_->start();
}

void MutableSyncComputerController::stopThumbnailLoaderThread() { thumbnailLoaderThread_->stop(); }

// --- The widgets ------------------------------------------------------------------------------

void MutableSyncComputerController::buildViews(QWidget& pane) {
  auto* column = new QVBoxLayout(&pane);
  column->setContentsMargins(12, 12, 12, 12);

  // The header: the peer's name and state on the left, its last scan on the right.
  auto* header = new QHBoxLayout();
  auto* names = new QVBoxLayout();
  titleLabel_ = plainLabel(&pane);
  QFont titleFont = titleLabel_->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleLabel_->setFont(titleFont);
  photoCountDescriptionLabel_ = plainLabel(&pane);
  photoCountDescriptionLabel_->setWordWrap(true);
  names->addWidget(titleLabel_);
  names->addWidget(photoCountDescriptionLabel_);
  header->addLayout(names, 1);
  lastUpdatedLabel_ = plainLabel(&pane);
  lastUpdatedLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
  lastUpdatedLabel_->setEnabled(false);
  header->addWidget(lastUpdatedLabel_, 0, Qt::AlignTop);
  column->addLayout(header);

  // Pages are chosen with setCurrentWidget, so their order in the stack does not matter.
  syncComputerView_ = new QStackedWidget(&pane);
  column->addWidget(syncComputerView_, 1);
  emptyView_ = new QWidget(syncComputerView_);
  syncComputerView_->addWidget(emptyView_);

  // The peer catalogs its library for the first time.
  remoteCatalogingView_ = new QWidget(syncComputerView_);
  auto* cataloging = new QVBoxLayout(remoteCatalogingView_);
  cataloging->addStretch(1);
  remoteCatalogingLabel_ = plainLabel(remoteCatalogingView_);
  remoteCatalogingLabel_->setAlignment(Qt::AlignCenter);
  remoteCatalogingLabel_->setWordWrap(true);
  cataloging->addWidget(remoteCatalogingLabel_);
  remoteCatalogingProgressIndicator_ = new QProgressBar(remoteCatalogingView_);
  remoteCatalogingProgressIndicator_->setTextVisible(false);
  remoteCatalogingProgressIndicator_->setFixedWidth(240);
  cataloging->addWidget(remoteCatalogingProgressIndicator_, 0, Qt::AlignHCenter);
  cataloging->addStretch(2);
  syncComputerView_->addWidget(remoteCatalogingView_);

  // The browser proper: the "automatic" box (with the settings in automatic mode) over the grid
  // of manual mode.
  mutableComputerView_ = new QWidget(syncComputerView_);
  auto* browser = new QVBoxLayout(mutableComputerView_);
  browser->setContentsMargins(0, 6, 0, 0);
  autoBox_ = new QGroupBox(mutableComputerView_);
  auto* box = new QVBoxLayout(autoBox_);
  automaticCheckBox_ = new QCheckBox(QStringLiteral("Automatically retrieve new photos from this computer"), autoBox_);
  box->addWidget(automaticCheckBox_);

  albumsView_ = new QWidget(autoBox_);
  auto* albums = new QVBoxLayout(albumsView_);
  albums->setContentsMargins(24, 6, 24, 6);
  auto* selectionRow = new QHBoxLayout();
  auto* retrieveLabel = plainLabel(albumsView_);
  retrieveLabel->setText(QStringLiteral("Retrieve:"));
  selectionRow->addWidget(retrieveLabel);
  selectionPopUp_ = new QComboBox(albumsView_);
  // The pop-up's item indexes equal the selection indexes, so currentIndex goes straight to the
  // edits.
  for (int32_t index = 0; index < MutableSyncComputer::kSelectionIndexCount; ++index) {
    selectionPopUp_->addItem(QString::fromStdString(MutableSyncComputer::selectionIndexTitle(index)));
  }
  selectionRow->addWidget(selectionPopUp_, 1);
  albums->addLayout(selectionRow);
  alongWithSelectedAlbumsLabel_ = plainLabel(albumsView_);
  alongWithSelectedAlbumsLabel_->setText(QStringLiteral("Photos in the checked albums are retrieved too."));
  alongWithSelectedAlbumsLabel_->setEnabled(false);
  albums->addWidget(alongWithSelectedAlbumsLabel_);
  albumsTableView_ = new QListView(albumsView_);
  albumsTableView_->setModel(albumListModel_);
  albumsTableView_->setUniformItemSizes(true);
  // Rows cannot be selected.
  albumsTableView_->setSelectionMode(QAbstractItemView::NoSelection);
  albums->addWidget(albumsTableView_, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), albumsView_);
  applyButton_ = new QPushButton(QStringLiteral("Apply"), albumsView_);
  applyButton_->setDefault(true);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(applyButton_);
  albums->addLayout(buttons);
  box->addWidget(albumsView_, 1);
  browser->addWidget(autoBox_);

  manualModeView_ = new QWidget(mutableComputerView_);
  auto* manual = new QVBoxLayout(manualModeView_);
  manual->setContentsMargins(0, 0, 0, 0);
  imageBrowser_ = new PhotoGridView(manualModeView_);
  imageBrowser_->setModel(photoListModel_);
  manual->addWidget(imageBrowser_, 1);
  auto* bar = new QHBoxLayout();
  photoCountLabel_ = plainLabel(manualModeView_);
  bar->addWidget(photoCountLabel_);
  bar->addStretch(1);
  showIgnoredCheckBox_ = new QCheckBox(QStringLiteral("Show Ignored Photos"), manualModeView_);
  bar->addWidget(showIgnoredCheckBox_);
  ignoreButton_ = new QPushButton(QStringLiteral("Ignore"), manualModeView_);
  // Disabled until updatePhotoCountLabel counts a list.
  ignoreButton_->setEnabled(false);
  bar->addWidget(ignoreButton_);
  importAllButton_ = new QPushButton(QStringLiteral("Import All"), manualModeView_);
  importAllButton_->setEnabled(false);
  bar->addWidget(importAllButton_);
  importSelectedButton_ = new QPushButton(QStringLiteral("Import Selected"), manualModeView_);
  importSelectedButton_->setEnabled(false);
  bar->addWidget(importSelectedButton_);
  zoomSlider_ = new QSlider(Qt::Horizontal, manualModeView_);
  zoomSlider_->setRange(0, kZoomSteps);
  zoomSlider_->setFixedWidth(120);
  bar->addWidget(zoomSlider_);
  manual->addLayout(bar);
  browser->addWidget(manualModeView_, 1);
  syncComputerView_->addWidget(mutableComputerView_);

  connect(automaticCheckBox_, &QCheckBox::toggled, this,
          [this](bool checked) { mutableSyncComputer_->setAutomatic(checked); });
  connect(selectionPopUp_, &QComboBox::currentIndexChanged, this,
          [this](int index) { mutableSyncComputer_->setAutoImportSelectionIndex(index); });
  connect(applyButton_, &QPushButton::clicked, this, [this] { applyChanges(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelChanges(); });
  connect(showIgnoredCheckBox_, &QCheckBox::toggled, this, [this](bool checked) { setShowIgnoredPhotos(checked); });
  connect(ignoreButton_, &QPushButton::clicked, this, [this] { ignoreSelected(); });
  connect(importSelectedButton_, &QPushButton::clicked, this, [this] { importSelected(); });
  connect(importAllButton_, &QPushButton::clicked, this, [this] { importAll(); });
  connect(zoomSlider_, &QSlider::valueChanged, this,
          [this](int value) { zoomSliderDidChange(static_cast<double>(value) / kZoomSteps); });
  connect(imageBrowser_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { gridSelectionDidChange(); });
  // A new list resets the selection without a selectionChanged signal.
  connect(photoListModel_, &QAbstractItemModel::modelReset, this, [this] { gridSelectionDidChange(); });
  // The edits start clean, so Apply and Cancel start disabled.
  updateEditButtons();
}

// --- The selected peer ------------------------------------------------------------------------

void MutableSyncComputerController::selectedSyncComputerDidChange(std::shared_ptr<const SyncComputerLoaderResult> result) {
  // A failed load leaves the current peer and its views as they are.
  if (result && result->errorOccurred()) return;
  // A reload of the same peer is taken whole too: an import then names rolls from the catalog
  // shown, and the header follows the newest status.
  selectedSyncComputer_ = result ? result->syncComputer() : nullptr;
  remoteAlbumData_ = result ? result->remoteAlbumData() : nullptr;
  syncComputerStatus_ = result ? result->agentStatus() : nullptr;

  // The flag tells automaticDidChange that the reset of the edits is not the user choosing manual.
  // Without it, loading a manual peer would apply its settings and could remove it.
  reloadingSyncComputer_ = true;
  mutableSyncComputer_->selectedSyncComputerDidChange(result);
  reloadingSyncComputer_ = false;

  // (The edits, reset from the peer, have set the album list's state for its stored selection.)
  if (selectedSyncComputer_) {
    // The grid is cleared and reads "Loading..." until manualPhotoPlistChanged delivers the new
    // list.
    restartWantedList();
  } else {
    photoListModel_->clear();
  }
  thumbnailLoaderThread_->selectedSyncComputerDidChange(result);
  updateHeader();
  setViews();
}

void MutableSyncComputerController::selectedSyncComputerAgentStatusDidChange(std::shared_ptr<const IQVAgentStatus> status) {
  if (!selectedSyncComputer_) return;
  // During an import the new status is dropped, not stored. endImport hands the flag back so that
  // the peer is reloaded afterwards.
  if (importing()) {
    // The grid stays as it is under the import; the peer is loaded again afterwards.
    syncComputerStatusDidChangeDuringImport_ = true;
    return;
  }
  syncComputerStatus_ = status;
  mutableSyncComputer_->selectedSyncComputerAgentStatusDidChange(std::move(status));
  thumbnailLoaderThread_->selectedSyncComputerAgentStatusDidChange();
  setViews();
}

void MutableSyncComputerController::localAgentStatusDidChange(const std::shared_ptr<const IQVAgentStatus>& status) {
  LOG_DEBUG("localAgentStatusDidChange: %s", status ? status->description().c_str() : "(null)");
  // The local scan counts as complete once the status carries an album data digest. A null status
  // means not complete.
  localScanIsComplete_ = status && status->albumDataSHA1();
  localScanError_.reset();
  if (status && status->scanError()) localScanError_ = status->scanError()->description();
  LOG_DEBUG("localScanError = %s", localScanError_ ? localScanError_->c_str() : "(null)");
  setViews();
  // Every local status change restarts the wanted list, even one that changes nothing shown.
  restartWantedList();
  thumbnailLoaderThread_->localAgentStatusDidChange();
}

void MutableSyncComputerController::iPhotoLibraryPathDidChange() {
  // Only the label turns to "Loading..."; the grid keeps its photos until a new list arrives.
  setLoading();
  thumbnailLoaderThread_->iPhotoLibraryPathDidChange(appConfig_.iPhotoLibraryPath().value_or(""));
}

// --- Views ------------------------------------------------------------------------------------

void MutableSyncComputerController::setViews() {
  // The page is chosen as follows. No peer, or a peer with a scan error, gives the empty page. A
  // peer status without a scan date gives cataloging. Otherwise the browser shows only once the
  // local scan is complete, which includes an offline peer with no status.
  ContentView wanted = ContentView::none;
  if (selectedSyncComputer_) {
    LOG_DEBUG("syncComputerStatus = %s, localScanIsComplete = %s",
              syncComputerStatus_ ? syncComputerStatus_->description().c_str() : "(null)",
              localScanIsComplete_ ? "YES" : "NO");
    if (syncComputerStatus_ && syncComputerStatus_->scanError()) {
      wanted = ContentView::none;  // the header tells the error
    } else if (syncComputerStatus_ && !syncComputerStatus_->scanDate()) {
      wanted = ContentView::cataloging;
    } else if (localScanIsComplete_) {
      wanted = ContentView::browser;
    } else {
      LOG_DEBUG("local scan isn't complete; not showing mutableComputerView");
    }
  }
  // The stack changes page only when the wanted page differs from the one shown.
  if (wanted != shownView_) {
    shownView_ = wanted;
    switch (wanted) {
      case ContentView::none: syncComputerView_->setCurrentWidget(emptyView_); break;
      case ContentView::cataloging: syncComputerView_->setCurrentWidget(remoteCatalogingView_); break;
      case ContentView::browser: syncComputerView_->setCurrentWidget(mutableComputerView_); break;
    }
  }
  // The cataloging bar moves only while it is shown: busy until the peer knows its count.
  const bool counting = shownView_ == ContentView::cataloging && syncComputerStatus_ &&
                        syncComputerStatus_->totalPhotos() != 0;
  remoteCatalogingProgressIndicator_->setRange(0, shownView_ == ContentView::cataloging && !counting ? 0 : 1000);
  remoteCatalogingProgressIndicator_->setValue(counting ? static_cast<int>(catalogingProgress() * 1000) : 0);
  remoteCatalogingLabel_->setText(remoteCatalogingLabelText());
  // The mode views are refreshed on every call while the browser shows, so a change of automatic
  // is reflected.
  if (shownView_ == ContentView::browser) setModeViews();
}

void MutableSyncComputerController::setModeViews() {
  const bool automatic = mutableSyncComputer_->automatic();
  // Exactly one of the two shows: the album settings when automatic, the photo grid when manual.
  albumsView_->setVisible(automatic);
  manualModeView_->setVisible(!automatic);
}

void MutableSyncComputerController::updateHeader() {
  titleLabel_->setText(headerTitleText());
  photoCountDescriptionLabel_->setText(headerPhotoCountText());
  lastUpdatedLabel_->setText(headerLastUpdatedText());
}

QString MutableSyncComputerController::headerTitleText() const {
  return selectedSyncComputer_ ? QString::fromStdString(selectedSyncComputer_->nodeTitle()) : QString();
}

QString MutableSyncComputerController::headerPhotoCountText() const {
  return selectedSyncComputer_ ? QString::fromStdString(mutableSyncComputer_->photoCountDescription()) : QString();
}

QString MutableSyncComputerController::headerLastUpdatedText() const {
  // The peer is not checked here: with no peer, the edits hold no status, so the text is "".
  return QString::fromStdString(mutableSyncComputer_->lastUpdatedDescription());
}

QString MutableSyncComputerController::remoteCatalogingLabelText() const {
  if (!selectedSyncComputer_) return {};
  return QString::fromStdString(
      strprintf("%s is cataloging its photos. Its new photos are listed here once it is done.",
                selectedSyncComputer_->computerName().c_str()));
}

const std::vector<std::shared_ptr<RemotePhoto>>& MutableSyncComputerController::remotePhotos() const {
  return photoListModel_->photos();
}

// The label shows only for the day-range choices (2 to 6). Those add the checked albums' photos,
// while "all" and "checked albums only" already cover them.
bool MutableSyncComputerController::isAlongWithSelectedAlbumsLabelHidden() const {
  const int32_t index = mutableSyncComputer_->autoImportSelectionIndex();
  return index == MutableSyncComputer::kAllPhotos || index == MutableSyncComputer::kCheckedAlbumsOnly;
}

// With "All new photos", album checks do not matter, so the table is disabled.
bool MutableSyncComputerController::albumTableEnabled() const {
  return mutableSyncComputer_->autoImportSelectionIndex() != MutableSyncComputer::kAllPhotos;
}

// 300 of 1200 gives 0.25. A current count above the total is capped at 1.
double MutableSyncComputerController::catalogingProgress() const {
  if (!syncComputerStatus_ || syncComputerStatus_->totalPhotos() == 0) return 0;
  return std::min(1.0, static_cast<double>(syncComputerStatus_->currentPhoto()) /
                           static_cast<double>(syncComputerStatus_->totalPhotos()));
}

std::string MutableSyncComputerController::autoSyncMessage() const {
  const std::string name = selectedSyncComputer_ ? selectedSyncComputer_->computerName() : std::string();
  return strprintf(
      "Fotello Agent (a background process) will automatically retrieve new items from %s whenever they're "
      "available. It will notify you when new photos have been retrieved.\n\nSince this work is performed by "
      "Fotello Agent, you can quit Fotello (this app).",
      name.c_str());
}

// --- The wanted list --------------------------------------------------------------------------

void MutableSyncComputerController::setLoading() {
  // While loading_ is set, selection changes leave the label alone, so it keeps "Loading..." until
  // the list arrives.
  loading_ = true;
  photoCountLabelText_ = "Loading...";
  photoCountLabel_->setText(QString::fromStdString(photoCountLabelText_));
}

void MutableSyncComputerController::restartWantedList() {
  photoListModel_->clear();
  importAllButton_->setEnabled(false);
  setLoading();
}

void MutableSyncComputerController::manualPhotoPlistChanged(std::vector<std::shared_ptr<RemotePhoto>> photos) {
  photoListModel_->setPhotos(std::move(photos));
  // The flag is cleared only after the photos are in, then the label shows the new count.
  loading_ = false;
  updatePhotoCountLabel();
}

void MutableSyncComputerController::manualPhotoPlistLoadDidFail(const Error& error) {
  // Errors with the silent code raise no alert.
  if (error.code() == kSilentListErrorCode) return;
  const std::string name = selectedSyncComputer_ ? selectedSyncComputer_->computerName() : std::string();
  presentAlert(strprintf("There was an error communicating with %s", name.c_str()),
               SourceOutlineController::errorText(error, name));
}

void MutableSyncComputerController::remotePhotoDidLoad(const std::shared_ptr<RemotePhoto>& photo) {
  // A null photo is ignored.
  if (photo) photoListModel_->photoDidLoad(*photo);
}

void MutableSyncComputerController::gridSelectionDidChange() {
  if (loading_) return;
  updatePhotoCountLabel();
}

void MutableSyncComputerController::updatePhotoCountLabel() {
  const auto total = static_cast<long long>(photoListModel_->photos().size());
  const QModelIndexList selected = imageBrowser_->selectionModel()->selectedIndexes();
  const auto count = static_cast<long long>(selected.size());
  // The label is built like this. With nothing selected it gives the total alone. With one photo
  // selected of one, it reads "1 new photo". Otherwise it reads "count of total", so 3 selected of
  // 10 give "3 of 10 new photo" with the plural suffix for 10.
  if (count == 0) {
    photoCountLabelText_ = strprintf("%s new photo%s", loomkit::groupedNumber(total).c_str(), loomkit::pluralSuffix(total));
  } else if (count == 1 && total == 1) {
    photoCountLabelText_ = "1 new photo";
  } else {
    photoCountLabelText_ = strprintf("%s of %s new photo%s", loomkit::groupedNumber(count).c_str(),
                                     loomkit::groupedNumber(total).c_str(), loomkit::pluralSuffix(total));
  }
  if (count != 0) {
    const std::shared_ptr<RemotePhoto> first = photoListModel_->photoAt(selected.front());
    LOG_DEBUG("first selected item = %s", first ? std::string(first->originalSHA1()).c_str() : "(null)");
  }
  // The stored flag mirrors the Import Selected button's state.
  importSelectedButtonEnabled_ = count != 0;
  importSelectedButton_->setEnabled(count != 0);
  // Import All depends only on the list having photos, not on the selection.
  importAllButton_->setEnabled(total != 0);
  ignoreButton_->setEnabled(count != 0);
  photoCountLabel_->setText(QString::fromStdString(photoCountLabelText_));
}

std::vector<std::shared_ptr<RemotePhoto>> MutableSyncComputerController::selectedPhotos() const {
  QModelIndexList selected = imageBrowser_->selectionModel()->selectedIndexes();
  // Sorting by row puts the photos in grid order, whatever order the user selected them in.
  std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<std::shared_ptr<RemotePhoto>> photos;
  photos.reserve(static_cast<size_t>(selected.size()));
  for (const QModelIndex& index : selected) {
    // Indexes that map to no photo are skipped.
    if (std::shared_ptr<RemotePhoto> photo = photoListModel_->photoAt(index)) photos.push_back(std::move(photo));
  }
  return photos;
}

// --- Ignoring photos --------------------------------------------------------------------------

void MutableSyncComputerController::ignoreSelected() {
  const std::vector<std::shared_ptr<RemotePhoto>> photos = selectedPhotos();
  // With nothing selected, no sheet is shown.
  if (photos.empty()) return;
  // The digests of the photos the user was asked about, not of a list that came meanwhile.
  SHA1DatFile::SHA1Set digests;
  for (const std::shared_ptr<RemotePhoto>& photo : photos) {
    // Only strings that are valid digest text go into the set. Others are skipped.
    if (loomkit::SHA1Hash::isDigestText(photo->originalSHA1())) digests.emplace(photo->originalSHA1());
  }
  Sheet::Options options;
  options.message = strprintf("Ignore %zu photo%s?", photos.size(), loomkit::pluralSuffix(static_cast<long long>(photos.size())));
  options.informative = "Ignored photos are hidden unless 'Show Ignored Photos' is checked.";
  options.buttons = {"Ignore", "Cancel"};
  sheets_.present(std::move(options), [this, digests = std::move(digests)](const Sheet::Reply& reply) {
    // Button 0 is "Ignore". Any other reply leaves the file untouched.
    if (reply.button != 0) return;
    // The file is found from the library path, or from "" when no path is set.
    SHA1DatFile ignored = SHA1DatFile::ignoredDatFile(appConfig_.iPhotoLibraryPath().value_or(""));
    Error error;
    // The set is read first, so that a save never drops the digests ignored before.
    if (!ignored.load(&error)) {
      presentAlert("Error saving ignored photos", error.description());
      return;
    }
    ignored.addSHA1s(digests);
    if (!ignored.save(&error)) {
      presentAlert("Error saving ignored photos", error.description());
      return;
    }
    // The list and the thumbnails reload, so the newly ignored photos drop out unless ignored
    // photos are shown.
    restartWantedList();
    thumbnailLoaderThread_->ignoredPhotosFileDidChange();
  });
}

void MutableSyncComputerController::setShowIgnoredPhotos(bool show) {
  // An unchanged value returns at once. So when setChecked below fires the box's toggled signal
  // back into this method, it stops here.
  if (show == showIgnoredPhotos()) return;
  // Stored atomically with release order, so another thread that reads it with acquire sees the
  // new value.
  showIgnoredPhotos_.store(show, std::memory_order_release);
  if (showIgnoredCheckBox_->isChecked() != show) showIgnoredCheckBox_->setChecked(show);
  restartWantedList();
  thumbnailLoaderThread_->showIgnoredPhotosDidChange();
}

void MutableSyncComputerController::zoomSliderDidChange(double zoom) {
  imageBrowser_->setZoom(zoom);
  // Rounded to the nearest step: 0.374 gives 37 and 0.375 gives 38. The setValue call re-enters
  // through valueChanged with a matching value, so no loop follows.
  const int value = static_cast<int>(zoom * kZoomSteps + 0.5);
  if (zoomSlider_->value() != value) zoomSlider_->setValue(value);
}

// --- Importing photos -------------------------------------------------------------------------

void MutableSyncComputerController::importSelected() {
  std::vector<std::shared_ptr<RemotePhoto>> photos = selectedPhotos();
  if (photos.empty()) {
    presentAlert("No photos selected", "");
    return;
  }
  // The status flag is cleared, so only status changes during this import are counted.
  syncComputerStatusDidChangeDuringImport_ = false;
  importingSelected_ = true;
  importingAll_ = false;
  startImport(std::move(photos));
}

void MutableSyncComputerController::importAll() {
  // The whole list is copied, so a new list arriving meanwhile does not change what is imported.
  std::vector<std::shared_ptr<RemotePhoto>> photos = photoListModel_->photos();
  if (photos.empty()) return;
  syncComputerStatusDidChangeDuringImport_ = false;
  importingAll_ = true;
  importingSelected_ = false;
  startImport(std::move(photos));
}

void MutableSyncComputerController::startImport(std::vector<std::shared_ptr<RemotePhoto>> photos) {
  // With no peer, the import flags are cleared and nothing starts.
  if (!selectedSyncComputer_) {
    endImport();
    return;
  }
  if (!importingWindow_) {
    // The sheet is created once and reused. Its cancel goes to cancelImport.
    importingWindow_ = new ImportProgressSheet(pane_->window(), [this] { cancelImport(); });
  }
  // The first report comes at once; the sheet starts with its text.
  setImportingLabelText(retrievingText(1, photos.size()));
  importingWindow_->begin(QString::fromStdString(importingLabelText_));

  // A cancelled import may still be finishing its file: it goes on in its own folder, unheard.
  std::erase_if(replacedRetrievers_, [](const std::unique_ptr<RemotePhotoRetriever>& r) { return r->finished(); });
  if (remotePhotoRetriever_) {
    // A running retriever is aborted and, if not yet finished, kept alive. Its later reports fail
    // the identity check in each callback.
    remotePhotoRetriever_->abort();
    if (!remotePhotoRetriever_->finished()) replacedRetrievers_.push_back(std::move(remotePhotoRetriever_));
    // After a move this is a no-op. It matters only when the old retriever had already finished
    // and was not moved.
    remotePhotoRetriever_.reset();
  }
  AlbumData::RollMap rolls;
  // Rolls come from the catalog shown when there is one, and are empty otherwise.
  if (remoteAlbumData_) rolls = remoteAlbumData_->albumData().rollsByIPhotoId();
  remotePhotoRetriever_ = std::make_unique<RemotePhotoRetriever>(
      *this, appConfig_, selectedSyncComputer_, std::move(photos), std::move(rolls),
      appConfig_.iPhotoLibraryPath().value_or(""), services_.retriever);
  remotePhotoRetriever_->start();
}

void MutableSyncComputerController::cancelImport() {
  // Aborting does not clear the import flags. That happens in remotePhotoRetrieverDidAbort.
  if (remotePhotoRetriever_) remotePhotoRetriever_->abort();
  endImportSheet();
}

std::string MutableSyncComputerController::retrievingText(uint64_t n, uint64_t total) {
  // A total of 1 always reads in the singular, whatever n is.
  if (total == 1) return "Retrieving 1 photo";
  return strprintf("Retrieving %llu of %llu new photos", static_cast<unsigned long long>(n),
                   static_cast<unsigned long long>(total));
}

// Reports whether a status change was held back during the import, and clears it along with both
// import flags.
bool MutableSyncComputerController::endImport() {
  const bool statusChanged = syncComputerStatusDidChangeDuringImport_;
  importingSelected_ = false;
  importingAll_ = false;
  syncComputerStatusDidChangeDuringImport_ = false;
  return statusChanged;
}

void MutableSyncComputerController::setImportingLabelText(std::string text) {
  importingLabelText_ = std::move(text);
  if (importingWindow_) importingWindow_->setText(QString::fromStdString(importingLabelText_));
}

void MutableSyncComputerController::endImportSheet() {
  if (importingWindow_) importingWindow_->end();
}

void MutableSyncComputerController::remotePhotoRetrieverWillRetrieve(RemotePhotoRetriever& retriever, uint64_t n,
                                                                     uint64_t total) {
  // Reports from a replaced retriever are dropped.
  if (&retriever != remotePhotoRetriever_.get()) return;
  setImportingLabelText(retrievingText(n, total));
  if (importingWindow_) {
    // n counts from 1, so the photo being retrieved is not yet done: n = 3 of 10 shows 2 of 10.
    // Both values are capped at INT32_MAX.
    importingWindow_->setProgress(static_cast<int>(std::min<uint64_t>(n - 1, INT32_MAX)),
                                  static_cast<int>(std::min<uint64_t>(total, INT32_MAX)));
  }
}

void MutableSyncComputerController::remotePhotoRetrieverWillImport(RemotePhotoRetriever& retriever) {
  if (&retriever != remotePhotoRetriever_.get()) return;
  setImportingLabelText("Importing into photolib");
  if (importingWindow_) importingWindow_->setProgress(0, 0);
}

void MutableSyncComputerController::remotePhotoRetrieverDidFinish(RemotePhotoRetriever& retriever) {
  if (&retriever != remotePhotoRetriever_.get()) return;
  // The result is not needed here, because the peer is reloaded after every finished import.
  endImport();
  endImportSheet();
  // The photos are received now: the peer is loaded again and the list follows without them.
  if (sourceOutlineController_) sourceOutlineController_->reloadSelectedSyncComputer();
  restartWantedList();
  thumbnailLoaderThread_->receivedPhotosFileDidChange();

  // The count comes from the retriever that reported, not from the list.
  const auto count = static_cast<long long>(retriever.importedCount());
  std::string text = strprintf("Imported %lld item%s from %s", count, loomkit::pluralSuffix(count),
                               retriever.syncComputer().computerName().c_str());
  if (const std::vector<std::string>& left = retriever.notImportedNames(); !left.empty()) {
    // Not received, so they are offered again.
    text += "\n\n" + PhotolibApplication::notTakenText(left);
  }
  presentAlert("Import complete", text);
}

void MutableSyncComputerController::remotePhotoRetrieverDidAbort(RemotePhotoRetriever& retriever) {
  if (&retriever != remotePhotoRetriever_.get()) return;
  const bool statusChanged = endImport();
  // The peer is reloaded only if its status changed during the import. Otherwise the grid stays as
  // it was.
  if (statusChanged && sourceOutlineController_) sourceOutlineController_->reloadSelectedSyncComputer();
}

void MutableSyncComputerController::remotePhotoRetrieverDidFail(RemotePhotoRetriever& retriever, const Error& error) {
  if (&retriever != remotePhotoRetriever_.get()) return;
  const bool statusChanged = endImport();
  endImportSheet();
  std::string text = error.description();
  // A read timeout is reported as a timeout naming the selected peer, in place of the stream's own
  // description.
  if (error.is(loomkit::kInputStreamErrorDomain, loomkit::SocketInputStream::kReadTimeoutCode)) {
    text = strprintf("Timed out waiting for a response from %s",
                     selectedSyncComputer_ ? selectedSyncComputer_->computerName().c_str() : "");
  }
  // A held-back status reloads the whole peer. Otherwise only the wanted list and the thumbnails
  // restart.
  if (statusChanged && sourceOutlineController_) {
    sourceOutlineController_->reloadSelectedSyncComputer();
  } else {
    restartWantedList();
    thumbnailLoaderThread_->receivedPhotosFileDidChange();
  }
  presentAlert(strprintf("There was an error retrieving items from %s.", retriever.syncComputer().computerName().c_str()),
               text);
}

// --- Editing the peer's settings --------------------------------------------------------------

void MutableSyncComputerController::automaticDidChange(bool automatic) {
  if (automaticCheckBox_->isChecked() != automatic) {
    // The blocker keeps toggled from calling setAutomatic again.
    const QSignalBlocker blocker(automaticCheckBox_);
    automaticCheckBox_->setChecked(automatic);
  }
  // Only a switch to manual applies at once, and never during a reload or with no peer. Switching
  // to automatic waits for Apply.
  if (!automatic && !reloadingSyncComputer_ && selectedSyncComputer_) {
    // Manual takes effect at once: the agent stops pulling from the peer.
    std::shared_ptr<SyncComputer> peer = selectedSyncComputer_;
    Error error;
    // All pending edits are applied, not just "automatic".
    if (!mutableSyncComputer_->applyChanges(&error)) {
      presentAlert(error.description(), "");
    }
    // The album model reloads because applyChanges rewrote the catalog's check flags.
    albumListModel_->reload();
    // A peer that is neither automatic nor on the network has nothing left to show. (The list
    // tells the source list, which clears the selection and with it this browser.)
    if (!peer->automatic() && !peer->netService() && syncComputerList_) {
      syncComputerList_->removeSyncComputer(peer);
      return;
    }
  }
  setViews();
}

void MutableSyncComputerController::selectionIndexDidChange(int32_t index) {
  if (selectionPopUp_->currentIndex() != index) {
    const QSignalBlocker blocker(selectionPopUp_);
    // An out-of-range stored index leaves the pop-up showing no item (-1).
    selectionPopUp_->setCurrentIndex(index >= 0 && index < MutableSyncComputer::kSelectionIndexCount ? index : -1);
  }
  alongWithSelectedAlbumsLabel_->setVisible(!isAlongWithSelectedAlbumsLabelHidden());
  albumsTableView_->setEnabled(albumTableEnabled());
}

void MutableSyncComputerController::applyChanges() {
  if (!selectedSyncComputer_) return;
  // The edits are taken at once; the sheet only explains what follows, so nothing waits on it.
  takeChanges();
  // No sheet for a manual peer, or once the user has opted out.
  if (!mutableSyncComputer_->automatic() || UserDefaults::boolValue(kDontShowAutoSyncMessageAgainKey)) return;
  Sheet::Options options;
  options.message = autoSyncMessage();
  options.buttons = {"OK", "Learn More"};
  options.cancelButton = 0;
  options.checkBox = "Do not show this message again";
  sheets_.present(std::move(options), [this](const Sheet::Reply& reply) {
    // The opt-out box counts whichever button closed the sheet.
    if (reply.checked) UserDefaults::setBoolValue(kDontShowAutoSyncMessageAgainKey, true);
    // Button 1 is "Learn More".
    if (reply.button == 1 && services_.openHelp) services_.openHelp("Autosync");
  });
}

void MutableSyncComputerController::takeChanges() {
  Error error;
  if (!mutableSyncComputer_->applyChanges(&error)) presentAlert(error.description(), "");
  // The album model reloads whether or not the apply succeeded.
  albumListModel_->reload();
}

void MutableSyncComputerController::cancelChanges() {
  mutableSyncComputer_->cancelChanges();
  // The mode views follow the restored "automatic" value.
  setViews();
}

void MutableSyncComputerController::updateEditButtons() {
  const bool dirty = mutableSyncComputer_->dirty();
  // Apply and Cancel are enabled exactly while the edits differ from the peer.
  applyButton_->setEnabled(dirty);
  cancelButton_->setEnabled(dirty);
}

void MutableSyncComputerController::presentAlert(const std::string& message, const std::string& text) {
  // Alerts pass no reply handler.
  sheets_.present(Sheet::alert(message, text), nullptr);
}

}  // namespace fotello
