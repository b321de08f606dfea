// The source list's model: one group, "COMPUTERS", whose rows are the peers of the peer list in
// its order, each with its title and icon. It hears the peer list's changes as its delegate and
// tells the views through Qt's model signals.
#pragma once

#include <QAbstractItemModel>

#include <memory>

#include "desktop/SyncComputerList.h"
#include "desktop/SyncComputerListDelegate.h"

namespace fotello {

// Main thread only. The list must be set (setSyncComputerList) before it starts and outlive the
// model's calls into it. The model observes the titles of the peers it shows (until they leave
// or the model goes), and keeps its own rows and brings
// them in line with the list after each change, row by row (removals, moves, insertions), so that
// views keep their selection.
class SourceListModel final : public QAbstractItemModel, public SyncComputerListDelegate {
  Q_OBJECT

 public:
  // The peer of a row, for views and controllers.
  static constexpr int kSyncComputerRole = Qt::UserRole + 1;

  explicit SourceListModel(QObject* parent = nullptr);
  ~SourceListModel() override;
  void setSyncComputerList(const SyncComputerList* list) { list_ = list; }

  // The group's index, and the peer of an index (nullptr for the group or an invalid index).
  QModelIndex groupIndex() const;
  QModelIndex indexOf(const SyncComputer& syncComputer) const;
  std::shared_ptr<SyncComputer> syncComputerAt(const QModelIndex& index) const;

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // SyncComputerListDelegate
  void syncComputerListWillChange(SyncComputerList& list) override;
  void syncComputerListWasReloaded(SyncComputerList& list) override;
  void syncComputerWasAdded(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer) override;
  void syncComputerWasUpdated(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer,
                              const IQVAgentStatus& status) override;
  void syncComputerWasRemoved(SyncComputerList& list, const std::shared_ptr<SyncComputer>& syncComputer) override;

 private:
  // Brings rows_ in line with the list's peers.
  void followList();
  void observeTitle(SyncComputer& syncComputer);

  const SyncComputerList* list_ = nullptr;
  std::vector<std::shared_ptr<SyncComputer>> rows_;
};

}  // namespace fotello
