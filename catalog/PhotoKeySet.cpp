/*
 * Keeps keys sorted and distinct in one byte buffer with an end offset per key. insert places a
 * key in order by shifting bytes and ends. The Builder appends keys as they come and notes whether
 * each one follows the one before. build then either keeps them as they are or sorts their indices
 * and copies each distinct key once.
 */
#include "catalog/PhotoKeySet.h"

#include <algorithm>

namespace fotello {

PhotoKeySet::PhotoKeySet(std::initializer_list<std::string_view> keys) {
  Builder builder;
  // A key that would pass the size or count limits is skipped here without any report.
  for (std::string_view key : keys) (void)builder.add(key);
  *this = std::move(builder).build();
}

void PhotoKeySet::append(std::string_view key) {
  bytes_.append(key);
  ends_.push_back(static_cast<uint32_t>(bytes_.size()));
}

bool PhotoKeySet::insert(std::string_view key) {
  if (key.size() > kMaxBytes - bytes_.size() || size() >= UINT32_MAX) return false;
  if (empty() || at(size() - 1) < key) {
    append(key);
    return true;
  }
  // The last key held is not below key here, so place is never end and can be dereferenced.
  const Iterator place = std::lower_bound(begin(), end(), key);
  if (*place == key) return true;
  const size_t index = static_cast<size_t>(place - begin());
  // Example: "a","c" are held as "ac" with ends [1,2]. Inserting "b" gives index 1 and start 1.
  // The bytes become "abc", the ends become [1,1,2] after the insert, then [1,2,3] once every end
  // from index grows by the key's length.
  const size_t start = index == 0 ? 0 : ends_[index - 1];
  bytes_.insert(start, key);
  ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(index), static_cast<uint32_t>(start));
  for (size_t i = index; i < ends_.size(); ++i) ends_[i] += static_cast<uint32_t>(key.size());
  return true;
}

bool PhotoKeySet::contains(std::string_view key) const { return std::binary_search(begin(), end(), key); }

bool PhotoKeySet::Builder::add(std::string_view key) {
  // The sort numbers the keys in 32 bits, as their ends are.
  if (key.size() > kMaxBytes - keys_.bytes_.size() || keys_.size() >= UINT32_MAX) return false;
  // A repeat also clears sorted_, because build's shortcut counts on strictly rising keys being
  // distinct already.
  if (sorted_ && !keys_.empty() && !(keys_.at(keys_.size() - 1) < key)) sorted_ = false;
  keys_.append(key);
  return true;
}

PhotoKeySet PhotoKeySet::Builder::build() && {
  if (sorted_) {
    PhotoKeySet set = std::move(keys_);
    keys_ = PhotoKeySet();
    set.bytes_.shrink_to_fit();
    set.ends_.shrink_to_fit();
    return set;
  }
  // Sort the keys' places, not the keys, then copy each distinct key once.
  std::vector<uint32_t> order(keys_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // Equal keys end up next to each other, so comparing each key with the last one copied drops
  // every repeat.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys_.at(a) < keys_.at(b); });
  PhotoKeySet set;
  set.bytes_.reserve(keys_.bytes_.size());
  set.ends_.reserve(keys_.size());
  for (uint32_t i : order) {
    const std::string_view key = keys_.at(i);
    if (set.empty() || set.at(set.size() - 1) != key) set.append(key);
  }
  keys_ = PhotoKeySet();
  set.bytes_.shrink_to_fit();
  set.ends_.shrink_to_fit();
  return set;
}

}  // namespace fotello
