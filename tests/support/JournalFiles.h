// Journal files made for tests without a journal daemon: entries written in the journal export
// format and turned into a journal file by systemd-journal-remote.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fotello::test {

// One entry: its fields (values may hold any bytes) and its time in microseconds since 1970.
struct JournalEntry {
  uint64_t realtimeUsec = 0;
  std::map<std::string, std::string> fields;
};

// The converter, or empty when it is not installed (the caller skips).
std::optional<std::string> journalRemotePath();

// Writes the entries, in order, as "<dir>/test.journal"; its path, or nothing with *problem set.
std::optional<std::string> makeJournalFile(const std::string& dir, const std::vector<JournalEntry>& entries,
                                           std::string* problem);

}  // namespace fotello::test
