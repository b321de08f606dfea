// The photo keys of an album, held compactly: a library's largest album names every photo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fotello {

// Distinct texts in ascending order of plain code-point comparison ("10" before "9"), back to back
// in one buffer with one 32-bit end each: a key costs its bytes and four more, where a tree of
// strings costs about eighty. A value: changed by one thread, then shared read-only.
//
// insert keeps the order at once and is cheap for a key that sorts after every key held; many keys
// in another order (an index lists them by number) go through a Builder, which sorts them once.
class PhotoKeySet {
 public:
  // The most bytes the keys may hold together.
  static constexpr size_t kMaxBytes = UINT32_MAX;

  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    std::string_view operator*() const { return set_->at(index_); }
    std::string_view operator[](difference_type n) const { return set_->at(index_ + static_cast<size_t>(n)); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++index_;
      return before;
    }
    Iterator& operator--() {
      --index_;
      return *this;
    }
    Iterator operator--(int) {
      Iterator before = *this;
      --index_;
      return before;
    }
    Iterator& operator+=(difference_type n) {
      index_ += static_cast<size_t>(n);
      return *this;
    }
    Iterator& operator-=(difference_type n) {
      index_ -= static_cast<size_t>(n);
      return *this;
    }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    friend class PhotoKeySet;
    Iterator(const PhotoKeySet* set, size_t index) : set_(set), index_(index) {}
    const PhotoKeySet* set_ = nullptr;
    size_t index_ = 0;
  };
  using const_iterator = Iterator;
  using value_type = std::string_view;

  class Builder;

  PhotoKeySet() = default;
  PhotoKeySet(std::initializer_list<std::string_view> keys);

  // Adds the key unless it is held already. False, adding nothing, when the keys would hold more
  // than kMaxBytes, or number more than UINT32_MAX. Constant time for a key that sorts after every
  // key held, else linear.
  bool insert(std::string_view key);
  bool contains(std::string_view key) const;
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The keys' bytes together.
  size_t byteCount() const { return bytes_.size(); }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }
  std::string_view at(size_t i) const {
    const size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

  friend bool operator==(const PhotoKeySet& a, const PhotoKeySet& b) {
    return a.ends_ == b.ends_ && a.bytes_ == b.bytes_;
  }

 private:
  void append(std::string_view key);

  std::string bytes_;           // the keys, back to back, in order
  std::vector<uint32_t> ends_;  // the end of each key in bytes_; it starts where the previous ends
};

// Collects keys in any order, repeats included, and makes the set of them in one sort.
class PhotoKeySet::Builder {
 public:
  // False, adding nothing, when the keys would hold more than kMaxBytes, or number more than
  // UINT32_MAX.
  [[nodiscard]] bool add(std::string_view key);
  PhotoKeySet build() &&;

 private:
  PhotoKeySet keys_;    // the keys as added: perhaps out of order, perhaps repeated
  bool sorted_ = true;  // each key added so far sorts after the one before
};

}  // namespace fotello
