// The image grid's model: one row per photo of the list it is given, brought in batch by batch
// as the view scrolls towards the end, so that a peer's list of 100,000 photos costs one short
// reset and the rows the user has actually reached.
#pragma once

#include <QAbstractListModel>
#include <QHash>

#include <memory>
#include <vector>

#include "desktop/RemotePhoto.h"

namespace fotello {

// Main thread only. The photos are shared with the thumbnail thread (see RemotePhoto); the model
// reads only their constant fields and their atomic image version.
//
// Memory: the list itself, plus a hash from photo to row that covers the fetched rows and is
// filled in on demand (photoDidLoad), never in a pass over the whole list.
class RemotePhotoListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    PhotoRole = Qt::UserRole + 1,  // a RemotePhoto*, valid while the model holds the list
    ImageVersionRole,              // RemotePhoto::imageVersion(), as qulonglong
    DateTextRole,                  // the date taken as a short date of the locale
    SHA1Role,                      // the original digest ("" without one)
  };
  // Rows brought in by setPhotos and by each fetchMore.
  static constexpr int kBatchSize = 1000;

  explicit RemotePhotoListModel(QObject* parent = nullptr);
  ~RemotePhotoListModel() override;

  // Replaces the list (a model reset) and exposes its first batch; the view brings in the rest
  // through canFetchMore/fetchMore. Nothing is fetched from within the model's own signals.
  void setPhotos(std::vector<std::shared_ptr<RemotePhoto>> photos);
  void clear();
  // All of them, fetched or not.
  const std::vector<std::shared_ptr<RemotePhoto>>& photos() const { return photos_; }
  // Nullptr for an invalid index or one of another model.
  std::shared_ptr<RemotePhoto> photoAt(const QModelIndex& index) const;
  // The first fetched row showing photo; -1 when none does (not in the list, or not fetched yet).
  int rowOf(const RemotePhoto& photo) const;

  // A thumbnail of photo was stored: dataChanged (ImageVersionRole, Qt::DecorationRole) for its
  // row when it is fetched; nothing otherwise (the row shows the new version when it arrives).
  void photoDidLoad(const RemotePhoto& photo);

  // Plain texts of a photo, as data() gives them: the caption, else the original file name, else
  // ""; the short date ("" for a date no calendar holds); and the tool tip: both, one per line.
  static QString displayText(const RemotePhoto& photo);
  static QString dateText(double secondsSince2001);
  static QString toolTipText(const RemotePhoto& photo);

  // QAbstractItemModel
  int rowCount(const QModelIndex& parent = {}) const override;  // the rows fetched so far
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  std::vector<std::shared_ptr<RemotePhoto>> photos_;
  // Rows [0, fetched_) of photos_ are rows of the model.
  size_t fetched_ = 0;
  // Photo to first row for rows [0, hashed_); extended up to fetched_ when a lookup needs it.
  mutable QHash<const RemotePhoto*, int> rows_;
  mutable size_t hashed_ = 0;
  // The model is announcing a change of its own (a reset, an insertion, a changed row): nothing
  // more is fetched meanwhile, so a listener that asks for more from its slot (as Qt's model
  // tester does) never nests an insertion inside the one in flight.
  bool notifying_ = false;
};

}  // namespace fotello

Q_DECLARE_METATYPE(fotello::RemotePhoto*)
