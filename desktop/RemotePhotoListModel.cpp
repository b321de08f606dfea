/*
 * Exposes a shared list of photos to Qt views in batches. setPhotos resets the model to its first
 * kBatchSize rows, and the view's canFetchMore/fetchMore calls add later batches until every photo
 * is a row. data() derives each role from the photo when asked. rowOf maps a photo back to its row
 * through a pointer hash that grows lazily up to the fetched count, and photoDidLoad uses it to
 * announce a new thumbnail. notifying_ is raised around every reset, insertion and change signal,
 * so canFetchMore answers false while one is in flight.
 */
#include "desktop/RemotePhotoListModel.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

#include "loomkit/shared/ReferenceDate.h"

namespace fotello {

namespace {

// Built from pointer and length, so a string_view that is not null-terminated is read only up to
// its size.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

RemotePhotoListModel::RemotePhotoListModel(QObject* parent) : QAbstractListModel(parent) {}

RemotePhotoListModel::~RemotePhotoListModel() = default;

void RemotePhotoListModel::setPhotos(std::vector<std::shared_ptr<RemotePhoto>> photos) {
  // Raised before beginResetModel, so a view reacting to the reset cannot fetch and insert rows in
  // the middle of it.
  notifying_ = true;
  beginResetModel();
  // The old list is let go of after the reset, outside the views' reaction to it.
  std::vector<std::shared_ptr<RemotePhoto>> old = std::exchange(photos_, std::move(photos));
  // Only the first batch becomes rows: for 2,500 photos fetched_ is 1000, and for 300 photos it is
  // 300.
  fetched_ = std::min(photos_.size(), static_cast<size_t>(kBatchSize));
  // The hash holds pointers into the old list, so it is emptied and hashed_ reset; rowOf then
  // rebuilds it from row 0 against the new list.
  rows_.clear();
  hashed_ = 0;
  endResetModel();
  notifying_ = false;
}

void RemotePhotoListModel::clear() { setPhotos({}); }

std::shared_ptr<RemotePhoto> RemotePhotoListModel::photoAt(const QModelIndex& index) const {
  // Only column-0 indices of this model name a photo; any other index yields nullptr.
  if (!index.isValid() || index.model() != this || index.column() != 0 || index.row() < 0) return nullptr;
  const auto row = static_cast<size_t>(index.row());
  return row < fetched_ ? photos_[row] : nullptr;
}

int RemotePhotoListModel::rowOf(const RemotePhoto& photo) const {
  // Extends the hash over the rows fetched since the last lookup: each row is hashed once. A
  // photo listed twice keeps its first row.
  if (hashed_ < fetched_) rows_.reserve(static_cast<qsizetype>(fetched_));
  for (; hashed_ < fetched_; ++hashed_) {
    const RemotePhoto* key = photos_[hashed_].get();
    if (!rows_.contains(key)) rows_.insert(key, static_cast<int>(hashed_));
  }
  // The lookup is by address, so photo must be the very object held in the list, not an equal
  // copy.
  return rows_.value(&photo, -1);
}

void RemotePhotoListModel::photoDidLoad(const RemotePhoto& photo) {
  const int row = rowOf(photo);
  if (row < 0) return;
  const QModelIndex at = index(row);
  notifying_ = true;
  emit dataChanged(at, at, {ImageVersionRole, Qt::DecorationRole});
  notifying_ = false;
}

QString RemotePhotoListModel::displayText(const RemotePhoto& photo) {
  if (auto caption = photo.photo().caption(); caption && !caption->empty()) return fromView(*caption);
  if (auto name = photo.photo().originalFileName(); name && !name->empty()) return fromView(*name);
  return {};
}

QString RemotePhotoListModel::dateText(double secondsSince2001) {
  // The date comes from the peer: anything outside a few thousand years is no date.
  constexpr double kLimit = 100.0 * 365 * 86400 * 100;
  if (!std::isfinite(secondsSince2001) || std::fabs(secondsSince2001) > kLimit) return {};
  // Floored rather than truncated, so a fractional time before 1970 lands on the earlier second:
  // -0.5 gives -1.
  const auto unix = static_cast<qint64>(std::floor(loomkit::ReferenceDate::toUnixTime(secondsSince2001)));
  const QDateTime when = QDateTime::fromSecsSinceEpoch(unix);
  if (!when.isValid()) return {};
  return QLocale().toString(when.date(), QLocale::ShortFormat);
}

QString RemotePhotoListModel::toolTipText(const RemotePhoto& photo) {
  QString text = displayText(photo);
  const QString date = dateText(photo.dateTaken());
  // The newline goes only between two non-empty parts, so a photo that has just a date gets the
  // date alone.
  if (!text.isEmpty() && !date.isEmpty()) text += QLatin1Char('\n');
  return text + date;
}

int RemotePhotoListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent has no rows, and the count is the fetched rows, not
  // photos_.size().
  return parent.isValid() ? 0 : static_cast<int>(fetched_);
}

QVariant RemotePhotoListModel::data(const QModelIndex& index, int role) const {
  // Rows at or past fetched_ are not rows yet, so they give an empty QVariant even though photos_
  // holds them.
  if (!index.isValid() || index.model() != this || index.row() < 0 || static_cast<size_t>(index.row()) >= fetched_) {
    return {};
  }
  RemotePhoto& photo = *photos_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return displayText(photo);
    case Qt::ToolTipRole:
      return toolTipText(photo);
    case PhotoRole:
      // A raw pointer into the list, valid only until setPhotos replaces that list.
      return QVariant::fromValue(&photo);
    case ImageVersionRole:
      return QVariant::fromValue(static_cast<qulonglong>(photo.imageVersion()));
    case DateTextRole:
      return dateText(photo.dateTaken());
    case SHA1Role:
      return fromView(photo.originalSHA1());
    default:
      return {};
  }
}

Qt::ItemFlags RemotePhotoListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool RemotePhotoListModel::canFetchMore(const QModelIndex& parent) const {
  // False during the model's own notifications, so a fetchMore from a slot does nothing.
  return !parent.isValid() && !notifying_ && fetched_ < photos_.size();
}

void RemotePhotoListModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // The last batch may be short: with 2,500 photos the second fetchMore adds rows 2000 to 2499
  // (count 500).
  const size_t count = std::min(photos_.size() - fetched_, static_cast<size_t>(kBatchSize));
  notifying_ = true;
  // The last row is inclusive, hence fetched_ + count - 1; count is at least 1, because
  // canFetchMore required fetched_ < size.
  beginInsertRows({}, static_cast<int>(fetched_), static_cast<int>(fetched_ + count - 1));
  fetched_ += count;
  endInsertRows();
  notifying_ = false;
}

}  // namespace fotello
