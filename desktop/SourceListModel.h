// The source list's model: one group, "COMPUTERS", whose rows are the peers of the peer list in
// its order, each with its title and icon. Whoever hears the peer list's changes (the source list's
// controller) tells it, and it tells the views through Qt's model signals.
#pragma once

#include <QAbstractItemModel>

#include <memory>

#include "desktop/SyncComputerList.h"

namespace fotello {

// Main thread only. The list must be set (setSyncComputerList) before it starts and outlive the
// model's calls into it. The model observes the titles of the peers it shows (until they leave
// or the model goes), and keeps its own rows and brings
// them in line with the list after each change, row by row (removals, moves, insertions), so that
// views keep their selection.
class SourceListModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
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

  // Brings the rows in line with the list's peers: after the list reloaded, added or removed.
  void followList();
  // The peer's title or icon changed.
  void syncComputerDidChange(const SyncComputer& syncComputer);

 private:
  void observeTitle(SyncComputer& syncComputer);

  const SyncComputerList* list_ = nullptr;
  std::vector<std::shared_ptr<SyncComputer>> rows_;
};

}  // namespace fotello
