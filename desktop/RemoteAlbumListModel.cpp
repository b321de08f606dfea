/*
 * Presents the edited settings' albums as a flat list of check boxes, reading each row's name and
 * check state from MutableSyncComputer and writing clicks back to it. The remoteAlbumsReset signal
 * or a call to reload() resets the whole model.
 */
#include "desktop/RemoteAlbumListModel.h"

namespace fotello {

RemoteAlbumListModel::RemoteAlbumListModel(MutableSyncComputer& settings, QObject* parent)
    : QAbstractListModel(parent), settings_(settings) {
  connect(&settings_, &MutableSyncComputer::remoteAlbumsReset, this, [this] { reload(); });
}

int RemoteAlbumListModel::rowCount(const QModelIndex& parent) const {
  // Rows are int in Qt, so the count is capped at INT32_MAX; a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(std::min<size_t>(settings_.remoteAlbumCount(), INT32_MAX));
}

QVariant RemoteAlbumListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const auto row = static_cast<size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(settings_.remoteAlbumName(row));
    case Qt::CheckStateRole:
      return settings_.isRemoteAlbumChecked(row) ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

bool RemoteAlbumListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole ||
      !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return false;
  }
  // Any state other than Qt::Checked, partially checked included, unchecks the album.
  settings_.setRemoteAlbumChecked(static_cast<size_t>(index.row()),
                                  value.value<Qt::CheckState>() == Qt::Checked);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags RemoteAlbumListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Selectable is left out, so rows can be checked but not selected.
  return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

void RemoteAlbumListModel::reload() {
  // An empty reset: views drop their rows and read them again from the settings.
  beginResetModel();
  endResetModel();
}

}  // namespace fotello
