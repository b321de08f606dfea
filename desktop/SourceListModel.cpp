/*
 * Exposes a two-level tree: the invisible root holds one group row, and the group's children are
 * the peers kept in rows_. Internal ids tell the two kinds of index apart, and a peer index finds
 * its peer only through its row in rows_. followList brings rows_ in line with the list by
 * removing, moving and inserting single rows, announcing each change to views through the matching
 * begin/end calls. A title observer is set on each peer when its row is inserted and cleared when
 * the row is removed or the model is destroyed.
 */
#include "desktop/SourceListModel.h"

#include <QColor>
#include <QFont>
#include <QPixmap>

#include <algorithm>

namespace fotello {

namespace {

// Internal ids: the group has none of its own, its rows carry kPeerId.
constexpr quintptr kGroupId = 0;
// All peer rows share this id, so the row number alone picks the peer in rows_.
constexpr quintptr kPeerId = 1;

}  // namespace

SourceListModel::SourceListModel(QObject* parent) : QAbstractItemModel(parent) {}

SourceListModel::~SourceListModel() {
  // Each observer set by observeTitle captures this model, so it is cleared before the model goes,
  // in case a peer outlives it.
  for (const auto& peer : rows_) peer->setNodeTitleObserver(nullptr);
}

// The group is always row 0 of the root.
QModelIndex SourceListModel::groupIndex() const { return createIndex(0, 0, kGroupId); }

// Finds the row by pointer identity, not by uuid; gives an invalid index when the peer is not
// shown.
QModelIndex SourceListModel::indexOf(const SyncComputer& syncComputer) const {
  for (size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row].get() == &syncComputer) return createIndex(static_cast<int>(row), 0, kPeerId);
  }
  return {};
}

std::shared_ptr<SyncComputer> SourceListModel::syncComputerAt(const QModelIndex& index) const {
  // Group indexes and indexes of other models give nullptr; the row check stops an index made
  // before rows were removed from reading past rows_.
  if (!index.isValid() || index.internalId() != kPeerId || !index.model() || index.model() != this) return nullptr;
  if (index.row() < 0 || static_cast<size_t>(index.row()) >= rows_.size()) return nullptr;
  return rows_[static_cast<size_t>(index.row())];
}

QModelIndex SourceListModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  // The root has only row 0, the group; peer rows have no children.
  if (!parent.isValid()) return row == 0 ? groupIndex() : QModelIndex();
  if (parent.internalId() == kGroupId && static_cast<size_t>(row) < rows_.size()) {
    return createIndex(row, 0, kPeerId);
  }
  return {};
}

QModelIndex SourceListModel::parent(const QModelIndex& child) const {
  if (child.isValid() && child.internalId() == kPeerId) return groupIndex();
  return {};
}

// One row under the root, one per peer under the group, none under a peer.
int SourceListModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return 1;
  if (parent.internalId() == kGroupId) return static_cast<int>(rows_.size());
  return 0;
}

int SourceListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() == kGroupId) {
    switch (role) {
      case Qt::DisplayRole:
        return QString::fromLatin1(SyncComputerList::kNodeTitle);
      case Qt::FontRole: {
        QFont font;
        font.setBold(true);
        return font;
      }
      case Qt::ForegroundRole:
        return QColor(0x6e, 0x6e, 0x73);
      default:
        return {};
    }
  }
  std::shared_ptr<SyncComputer> peer = syncComputerAt(index);
  if (!peer) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(peer->nodeTitle());
    case Qt::DecorationRole:
      // The pixmap is made from the peer's image on each call.
      return peer->hasIconImage() ? QVariant(QPixmap::fromImage(peer->iconImage())) : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags SourceListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The group is a heading: shown, never chosen.
  if (index.internalId() == kGroupId) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void SourceListModel::followList() {
  // Without a list, every row counts as gone and is removed.
  const std::vector<std::shared_ptr<SyncComputer>> empty;
  const auto& peers = list_ ? list_->syncComputers() : empty;
  const QModelIndex group = groupIndex();
  // Rows whose peer left the list.
  for (size_t row = rows_.size(); row-- > 0;) {
    if (std::find(peers.begin(), peers.end(), rows_[row]) != peers.end()) continue;
    beginRemoveRows(group, static_cast<int>(row), static_cast<int>(row));
    rows_[row]->setNodeTitleObserver(nullptr);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
    endRemoveRows();
  }
  // Then row by row: the peer in place, moved up from further down, or new.
  for (size_t row = 0; row < peers.size(); ++row) {
    // Once removals are done, each remaining row is in peers. A peer that is not in place is
    // therefore found further down and moved up, or it is new. Example: rows A,B,C and peers
    // C,A,D. B is removed, leaving A,C. At row 0, C is found at 1 and moved to 0, giving C,A. Row
    // 1 matches. D is inserted at 2.
    if (row < rows_.size() && rows_[row] == peers[row]) continue;
    auto found = std::find(rows_.begin() + static_cast<std::ptrdiff_t>(row), rows_.end(), peers[row]);
    const int to = static_cast<int>(row);
    if (found != rows_.end()) {
      const int from = static_cast<int>(found - rows_.begin());
      // found lies below row, because a match at row itself continues above, so the destination is
      // always above the source.
      beginMoveRows(group, from, from, group, to);
      std::shared_ptr<SyncComputer> moved = *found;
      rows_.erase(found);
      rows_.insert(rows_.begin() + to, std::move(moved));
      endMoveRows();
    } else {
      beginInsertRows(group, to, to);
      rows_.insert(rows_.begin() + to, peers[row]);
      // Only new rows get an observer; moved rows keep the one they already had.
      observeTitle(*peers[row]);
      endInsertRows();
    }
  }
}

void SourceListModel::observeTitle(SyncComputer& syncComputer) {
  // The row is looked up when the title changes, since the peer may have moved since it was
  // inserted.
  syncComputer.setNodeTitleObserver([this](SyncComputer& changed) {
    QModelIndex at = indexOf(changed);
    if (at.isValid()) emit dataChanged(at, at, {Qt::DisplayRole, Qt::ToolTipRole});
  });
}

void SourceListModel::syncComputerDidChange(const SyncComputer& syncComputer) {
  QModelIndex at = indexOf(syncComputer);
  if (at.isValid()) emit dataChanged(at, at, {Qt::DisplayRole, Qt::DecorationRole, Qt::ToolTipRole});
}

}  // namespace fotello
