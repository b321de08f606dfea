/*
 * Finds where a key stands among the chosen keys and keeps the value each one last took. indexOf
 * narrows its search with bit masks that the constructor files by key length.
 */
#include "loomkit/plist/PListEntryValues.h"

#include <bit>

namespace loomkit {

PListEntryValues::PListEntryValues(std::span<const std::string_view> keys) : keys_(keys), values_(keys.size()) {
  // Keys beyond the first 64 are found by comparing each of them.
  for (size_t i = 0; i < keys_.size() && i < 64; ++i) {
    // Example: for keys "name", "size", "id", bits 0 and 1 go into placesByLength_[4] and bit 2
    // into placesByLength_[2].
    uint64_t& places = keys_[i].size() < placesByLength_.size() ? placesByLength_[keys_[i].size()] : longKeys_;
    places |= uint64_t{1} << i;
  }
}

int PListEntryValues::indexOf(std::string_view key) const {
  // Most keys a table's entries hold are not read: their length turns them away at once.
  uint64_t places = key.size() < placesByLength_.size() ? placesByLength_[key.size()] : longKeys_;
  // places &= places - 1 clears the lowest bit, so the keys are tried in increasing place and the
  // first equal one wins.
  for (; places != 0; places &= places - 1) {
    const int i = std::countr_zero(places);
    if (keys_[static_cast<size_t>(i)] == key) return i;
  }
  for (size_t i = 64; i < keys_.size(); ++i) {
    if (keys_[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// The view points into the stored text and lasts until putString writes that index again.
std::optional<std::string_view> PListEntryValues::string(size_t index) const {
  const Value& value = values_[index];
  if (value.type != Type::kString) return std::nullopt;
  return std::string_view(value.text);
}

std::optional<int64_t> PListEntryValues::integer(size_t index) const {
  const Value& value = values_[index];
  if (value.type != Type::kInteger) return std::nullopt;
  return value.integer;
}

std::optional<double> PListEntryValues::real(size_t index) const {
  const Value& value = values_[index];
  if (value.type != Type::kReal) return std::nullopt;
  return value.real;
}

// Only the types are reset, so each string keeps its allocated room.
void PListEntryValues::clear() {
  for (Value& value : values_) value.type = Type::kNone;
}

void PListEntryValues::putString(size_t index, std::string_view text) {
  Value& value = values_[index];
  value.type = Type::kString;
  value.text.assign(text);
}

void PListEntryValues::putInteger(size_t index, int64_t integer) {
  values_[index].type = Type::kInteger;
  values_[index].integer = integer;
}

void PListEntryValues::putReal(size_t index, double real) {
  values_[index].type = Type::kReal;
  values_[index].real = real;
}

void PListEntryValues::putOther(size_t index) { values_[index].type = Type::kOther; }

}  // namespace loomkit
