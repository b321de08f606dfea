// The source list: feeds the main window's list of peers from the peer list, keeps its selection,
// loads the selected peer in the background and switches the right-hand pane between nothing
// selected, loading and the peer; asks for a peer's password when the peer refuses access, and
// reports failed loads.
#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "desktop/MainWindow.h"
#include "desktop/SelectedSyncComputerObserver.h"
#include "desktop/SheetQueue.h"
#include "desktop/SourceListModel.h"
#include "desktop/SyncComputerList.h"
#include "desktop/SyncComputerListDelegate.h"
#include "desktop/SyncComputerLoader.h"
#include "desktop/SyncComputerLoaderDelegate.h"
#include "protocol/PeerDataSource.h"

class QItemSelection;

namespace fotello {

// Main thread only: the peer list's and the loader's calls, the selection and the sheets' answers
// all arrive there. The window, model and sheet queue (not owned) must outlive it; the peer list
// (set with setSyncComputerList) must be destroyed before it, since this is its delegate.
class SourceOutlineController final : public QObject,
                                      public SyncComputerListDelegate,
                                      public SyncComputerLoaderDelegate {
  Q_OBJECT

 public:
  enum Pane : int { kNoSelectionPane = 0, kLoadingPane = 1, kBrowserPane = 2 };

  SourceOutlineController(MainWindow& window, SourceListModel& model, SheetQueue& sheets,
                          PeerDataSource& source = PeerDataSource::peerRequestSourceReportingTimeOuts());
  ~SourceOutlineController() override;

  void setSyncComputerList(SyncComputerList* list);
  // The photo browser, told of each load of the selected peer and of its statuses; nullptr for
  // none. Must outlive this or be unset first.
  void setSelectedSyncComputerObserver(SelectedSyncComputerObserver* observer) { observer_ = observer; }

  // Loads the selected peer again (its catalog may have changed, or a password was stored).
  void reloadSelectedSyncComputer();

  const std::shared_ptr<SyncComputer>& selectedSyncComputer() const { return selectedSyncComputer_; }
  int rightTabViewSelectedIndex() const { return pane_; }
  const std::string& noSelectionLabelText() const { return noSelectionLabelText_; }
  // The result shown in the peer's pane, if any.
  const std::shared_ptr<const SyncComputerLoaderResult>& shownResult() const { return shownResult_; }

  // SyncComputerListDelegate
  void syncComputerListWillChange(SyncComputerList& list) override;
  void syncComputerListWasReloaded(SyncComputerList& list) override;
  void syncComputerWasAdded(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer) override;
  void syncComputerWasUpdated(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer,
                              const IQVAgentStatus& status) override;
  void syncComputerWasRemoved(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer) override;

  // SyncComputerLoaderDelegate
  void syncComputerLoaderDidFinish(SyncComputerLoader& loader,
                                   const std::shared_ptr<const SyncComputerLoaderResult>& result) override;

  // The text of a failed load's alert: the error's description, or the time-out's sentence when
  // the peer did not answer in time, or "Unknown error".
  static std::string errorText(const loomkit::Error& error, const std::string& computerName);

 private:
  void selectionDidChange();
  void setPane(Pane pane);
  void resetNoSelectionText();
  void selectRowOf(const std::shared_ptr<SyncComputer>& syncComputer);
  void clearSelection();
  void showPasswordSheet(const std::shared_ptr<SyncComputer>& syncComputer);
  void tellObserver(std::shared_ptr<const SyncComputerLoaderResult> result);

  MainWindow& window_;
  SourceListModel& model_;
  SheetQueue& sheets_;
  SyncComputerList* list_ = nullptr;
  SelectedSyncComputerObserver* observer_ = nullptr;
  std::unique_ptr<SyncComputerLoader> syncComputerLoader_;

  std::shared_ptr<SyncComputer> selectedSyncComputer_;
  std::shared_ptr<const SyncComputerLoaderResult> shownResult_;
  Pane pane_ = kNoSelectionPane;
  std::string noSelectionLabelText_;
  // Set while the controller changes the selection itself, so that its own change is not taken
  // for the user's.
  bool selecting_ = false;
};

}  // namespace fotello
