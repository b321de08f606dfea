// One entry of the system log, as the log sending reads it: its fields by key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fotello {

// A plain value; copy it freely between threads. An entry read from the journal carries the keys
// it has among ASLQuery's keys; the bytes are the journal's, not necessarily UTF-8.
class ASLMessage {
 public:
  ASLMessage() = default;
  explicit ASLMessage(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}

  std::optional<std::string> valueForKey(std::string_view key) const;
  void setValue(std::string value, std::string key) { values_[std::move(key)] = std::move(value); }

  // "%s %s %s[%s]: %s": the time in ctime form (local time, without its line feed) of "Time" in
  // seconds since 1970, then "Host", "Sender", "PID" and "Message". A missing key reads as empty,
  // a time that is not a number as itself; bytes that are not UTF-8 become U+FFFD.
  std::string description() const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace fotello
