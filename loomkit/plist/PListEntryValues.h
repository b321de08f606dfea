// The values of one dictionary under a few chosen keys, as the dictionary's tree would hold them,
// without the tree: what PListTreeBuilder hands a reader that wants only those keys of each entry
// of a large table.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace loomkit {

// Filled and read on one thread. The same object serves entry after entry (clear() between them),
// so once its strings have grown, reading an entry allocates nothing.
class PListEntryValues {
 public:
  // What the dictionary last held under a key.
  enum class Type : uint8_t {
    kNone,     // nothing (a date or data value drops its key, leaving the earlier value)
    kString,
    kInteger,
    kReal,
    kOther,    // a boolean, an array or a dictionary
  };

  // keys: the chosen keys, not owned; they outlive this object.
  explicit PListEntryValues(std::span<const std::string_view> keys);

  std::span<const std::string_view> keys() const { return keys_; }
  // The place of key among keys(), or -1.
  int indexOf(std::string_view key) const;

  Type type(size_t index) const { return values_[index].type; }
  // The value under keys()[index] when it is of that type.
  std::optional<std::string_view> string(size_t index) const;
  std::optional<int64_t> integer(size_t index) const;
  std::optional<double> real(size_t index) const;

  // Writing: each put replaces what the key held, as a repeated key does in the tree.
  void clear();
  void putString(size_t index, std::string_view value);
  void putInteger(size_t index, int64_t value);
  void putReal(size_t index, double value);
  void putOther(size_t index);

 private:
  struct Value {
    Type type = Type::kNone;
    std::string text;  // kString; its room is kept from entry to entry
    int64_t integer = 0;
    double real = 0;
  };

  std::span<const std::string_view> keys_;
  std::vector<Value> values_;
  // For each key length below 64, the places of the keys of that length (bit i: keys_[i]), so
  // that most keys of an entry are turned away without a comparison; longer keys are compared.
  std::array<uint64_t, 64> placesByLength_{};
  uint64_t longKeys_ = 0;
};

}  // namespace loomkit
