/*
 * Connects the main window's source list to the model and the selection to background loads. A
 * selected peer is loaded by SyncComputerLoader. Its result comes back through
 * syncComputerLoaderDidFinish, which either shows the peer's pane and tells the observer, or
 * queues a sheet. The peer list's delegate calls bring the model in line with followList, then
 * restore or clear the selection. selectedSyncComputer_, shownResult_ and pane_ are shared by
 * these paths; a result for a peer that is no longer selected is dropped.
 */
#include "desktop/SourceOutlineController.h"

#include <QItemSelectionModel>
#include <QTreeView>

#include "desktop/ImageAndTextCell.h"
#include "desktop/RemoteAlbumData.h"
#include "loomkit/io/SocketInputStream.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"
#include "protocol/IQVData.h"
#include "protocol/IQVKeyChain.h"

namespace fotello {

using loomkit::Error;
using loomkit::strprintf;

SourceOutlineController::SourceOutlineController(MainWindow& window, SourceListModel& model, SheetQueue& sheets,
                                                 PeerDataSource& source)
    : window_(window), model_(model), sheets_(sheets),
      syncComputerLoader_(std::make_unique<SyncComputerLoader>(this, source)) {
  QTreeView* view = window_.sourceList();
  // The view is the delegate's parent.
  view->setItemDelegate(new ImageAndTextCell(view));
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  // The signal's arguments are ignored; selectionDidChange reads the selection afresh.
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionDidChange(); });
  resetNoSelectionText();
  setPane(kNoSelectionPane);
}

SourceOutlineController::~SourceOutlineController() = default;

void SourceOutlineController::setSyncComputerList(SyncComputerList* list) {
  list_ = list;
  model_.setSyncComputerList(list);
  resetNoSelectionText();
}

// --- Selection and loads ----------------------------------------------------------------------

void SourceOutlineController::selectionDidChange() {
  const QModelIndexList rows = window_.sourceList()->selectionModel()->selectedRows();
  std::string described;
  for (const QModelIndex& row : rows) described += (described.empty() ? "" : ",") + std::to_string(row.row());
  LOG_DEBUG("selection changed to [%s]", described.c_str());
  if (rows.isEmpty()) {
    // The observer is told only when a peer was selected before, so a second empty selection does
    // not tell it again.
    const bool hadOne = selectedSyncComputer_ != nullptr;
    selectedSyncComputer_.reset();
    shownResult_.reset();
    setPane(kNoSelectionPane);
    if (hadOne) tellObserver(nullptr);
    return;
  }
  std::shared_ptr<SyncComputer> peer = model_.syncComputerAt(rows.front());
  // The group row gives nullptr and is ignored. Selecting the peer already selected, as
  // selectRowOf does after an addition, does not load it again.
  if (!peer || peer == selectedSyncComputer_) return;
  selectedSyncComputer_ = std::move(peer);
  reloadSelectedSyncComputer();
}

void SourceOutlineController::reloadSelectedSyncComputer() {
  if (!selectedSyncComputer_) return;
  setPane(kLoadingPane);
  // The pane stays on loading until syncComputerLoaderDidFinish gets the result for this peer.
  syncComputerLoader_->loadSyncComputer(selectedSyncComputer_);
}

void SourceOutlineController::syncComputerLoaderDidFinish(SyncComputerLoader&,
                                                          const std::shared_ptr<const SyncComputerLoaderResult>& result) {
  // A load that finishes after the selection moved on is ignored.
  if (!result || result->syncComputer() != selectedSyncComputer_) return;
  const std::shared_ptr<SyncComputer>& peer = result->syncComputer();
  if (!result->errorOccurred()) {
    shownResult_ = result;
    setPane(kBrowserPane);
    tellObserver(result);
    return;
  }
  const Error& error = *result->error();
  const std::string name = peer->computerName();
  // The selection is kept here, so that the reload after the password is stored loads the same
  // peer.
  if (error.is(IQVData::httpErrorDomain(), 403)) {
    showPasswordSheet(peer);
    return;
  }
  // Code -3 of the agent-status domain gets the version alert; any other error gets the generic
  // alert, with its text from errorText.
  if (error.is(IQVAgentStatus::errorDomain(), -3)) {
    sheets_.present(Sheet::alert("Invalid Fotello version",
                          strprintf("Fotello on %s is a different version. Please update Fotello on all computers to "
                                    "the latest version. Choose \"Check for Updates...\" from the menu to update.",
                                    name.c_str())),
                    nullptr);
  } else {
    const std::string text = errorText(error, name);
    LOG_DEBUG("SyncComputerLoader error: %s", text.c_str());
    sheets_.present(Sheet::alert(strprintf("There was an error communicating with %s", name.c_str()), text), nullptr);
  }
  // At once, not when the alert is dismissed.
  clearSelection();
}

std::string SourceOutlineController::errorText(const Error& error, const std::string& computerName) {
  if (error.is(loomkit::kInputStreamErrorDomain, loomkit::SocketInputStream::kReadTimeoutCode)) {
    // The read time-out of the socket input stream gets its own sentence.
    return strprintf("Timed out waiting for a response from %s", computerName.c_str());
  }
  return error.description().empty() ? "Unknown error" : error.description();
}

void SourceOutlineController::showPasswordSheet(const std::shared_ptr<SyncComputer>& syncComputer) {
  const std::string name = syncComputer->computerName();
  Sheet::Options options;
  options.message = strprintf("%s asks for a password", name.c_str());
  options.informative = "Enter the password set in Fotello's preferences on that computer.";
  options.buttons = {"OK", "Cancel"};
  options.secureTextField = true;
  // Button 0 is the first button, OK. The closure holds the peer until the sheet is answered.
  sheets_.present(std::move(options), [this, syncComputer, name](const Sheet::Reply& reply) {
    if (reply.button != 0) {
      clearSelection();
      return;
    }
    Error error;
    // The password is stored under the peer's uuid. If that fails, a second alert is queued and
    // the selection is cleared.
    if (!IQVKeyChain::setPasswordForUUID(reply.text, syncComputer->uuid(), &error)) {
      LOG_ERROR("error saving password for %s: %s", name.c_str(), error.description().c_str());
      sheets_.present(Sheet::alert(strprintf("error saving password for %s", name.c_str()), error.description()), nullptr);
      clearSelection();
      return;
    }
    // The peer may have gone while the sheet was up.
    if (syncComputer == selectedSyncComputer_) reloadSelectedSyncComputer();
  });
}

// --- The peer list ----------------------------------------------------------------------------

void SourceOutlineController::syncComputerListWillChange(SyncComputerList&) {}

void SourceOutlineController::syncComputerListWasReloaded(SyncComputerList&) {
  model_.followList();
  // Rows added to a collapsed group would stay hidden, so the tree is expanded after each change.
  window_.sourceList()->expandAll();
  // After a full reload, the selection is always dropped.
  clearSelection();
  resetNoSelectionText();
}

void SourceOutlineController::syncComputerWasAdded(SyncComputerList&, const std::shared_ptr<SyncComputer>& syncComputer) {
  LOG_DEBUG("%s was added", syncComputer->description().c_str());
  // The model moves rows rather than resetting them, so the selected peer stays selected.
  model_.followList();
  window_.sourceList()->expandAll();
  // Selecting it again runs selectionDidChange, which finds the same peer and does not reload.
  if (selectedSyncComputer_) selectRowOf(selectedSyncComputer_);
  resetNoSelectionText();
}

void SourceOutlineController::syncComputerWasUpdated(SyncComputerList&, const std::shared_ptr<SyncComputer>& syncComputer,
                                                     const IQVAgentStatus& status) {
  // Every peer's row is refreshed; only the selected one, matched by uuid, goes on to a reload or
  // the observer.
  model_.syncComputerDidChange(*syncComputer);
  if (!selectedSyncComputer_ || syncComputer->uuid() != selectedSyncComputer_->uuid()) return;
  // Its catalog may have changed.
  if (status.albumDataSHA1()) reloadSelectedSyncComputer();
  // The observer gets its own copy of the status.
  if (observer_) observer_->selectedSyncComputerAgentStatusDidChange(std::make_shared<const IQVAgentStatus>(status));
}

void SourceOutlineController::syncComputerWasRemoved(SyncComputerList&, const std::shared_ptr<SyncComputer>& syncComputer) {
  const bool wasSelected = syncComputer == selectedSyncComputer_;
  // A removed row leaves the selection of the others as it was; the removed one's is dropped.
  model_.followList();
  window_.sourceList()->expandAll();
  if (wasSelected) {
    clearSelection();
    // The alert is shown only for a peer that has a net service.
    if (syncComputer->netService()) {
      sheets_.present(Sheet::alert("Communication error",
                            strprintf("%s is no longer available.", syncComputer->computerName().c_str())),
                      nullptr);
    }
  }
  resetNoSelectionText();
}

// --- The window -------------------------------------------------------------------------------

void SourceOutlineController::setPane(Pane pane) {
  pane_ = pane;
  // pane_ is kept so that clearSelection can tell whether a pane other than no-selection is still
  // showing.
  window_.setPane(pane);
  window_.setLoadingAnimating(pane == kLoadingPane);
}

void SourceOutlineController::resetNoSelectionText() {
  // A missing list counts as no peers.
  const bool anyPeer = list_ && !list_->syncComputers().empty();
  noSelectionLabelText_ = anyPeer ? "No computer selected" : "No computers running Fotello found";
  window_.setNoSelectionText(QString::fromStdString(noSelectionLabelText_));
}

void SourceOutlineController::selectRowOf(const std::shared_ptr<SyncComputer>& syncComputer) {
  const QModelIndex row = model_.indexOf(*syncComputer);
  if (!row.isValid()) return;
  LOG_DEBUG("selecting index %d", row.row());
  // ClearAndSelect replaces the selection, and the view's signal then runs selectionDidChange.
  window_.sourceList()->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
}

void SourceOutlineController::clearSelection() {
  window_.sourceList()->selectionModel()->clearSelection();
  // The view's signal runs selectionDidChange; without a selection before, it does not come.
  if (selectedSyncComputer_ || pane_ != kNoSelectionPane) {
    selectedSyncComputer_.reset();
    shownResult_.reset();
    setPane(kNoSelectionPane);
    tellObserver(nullptr);
  }
}

void SourceOutlineController::tellObserver(std::shared_ptr<const SyncComputerLoaderResult> result) {
  // With no observer set, the result is only kept in shownResult_.
  if (observer_) observer_->selectedSyncComputerDidChange(std::move(result));
}

}  // namespace fotello
