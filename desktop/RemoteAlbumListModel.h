// The photo browser's list of a peer's albums: one row per album of the edited settings, a check
// box titled with the album's name (plain text).
#pragma once

#include <QAbstractListModel>

#include "desktop/MutableSyncComputer.h"

namespace fotello {

// Main thread only. Follows the settings it is given (which must outlive it): a new load or a
// cancel resets the rows; a click on a box changes the edited album.
class RemoteAlbumListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit RemoteAlbumListModel(MutableSyncComputer& settings, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The rows again from the settings (after an apply, say).
  void reload();

 private:
  MutableSyncComputer& settings_;
};

}  // namespace fotello
