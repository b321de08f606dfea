/*
 * Builds a journal file for tests by writing the entries in the journal export format and
 * converting that file with systemd-journal-remote. Every field is written in the binary form, so
 * values may contain any bytes.
 */
#include "tests/support/JournalFiles.h"

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace fotello::test {

std::optional<std::string> journalRemotePath() {
  for (const char* path : {"/lib/systemd/systemd-journal-remote", "/usr/lib/systemd/systemd-journal-remote"}) {
    // Looks in two usual install locations and takes the first executable one.
    if (::access(path, X_OK) == 0) return std::string(path);
  }
  return std::nullopt;
}

std::optional<std::string> makeJournalFile(const std::string& dir, const std::vector<JournalEntry>& entries,
                                           std::string* problem) {
  std::optional<std::string> tool = journalRemotePath();
  if (!tool) {
    *problem = "systemd-journal-remote is not installed";
    return std::nullopt;
  }
  const std::string exportPath = dir + "/entries.export";
  {
    std::ofstream out(exportPath, std::ios::binary);
    // Increases by one per entry, so the timestamps keep the entries in their given order.
    uint64_t monotonic = 1;
    for (const JournalEntry& entry : entries) {
      out << "__REALTIME_TIMESTAMP=" << entry.realtimeUsec << "\n";
      out << "__MONOTONIC_TIMESTAMP=" << monotonic++ << "\n";
      out << "_BOOT_ID=0123456789abcdef0123456789abcdef\n";
      for (const auto& [name, value] : entry.fields) {
        // The binary form: the name, a line feed, the length (64-bit little-endian), the bytes.
        out << name << "\n";
        uint64_t length = value.size();
        // The length is written byte by byte, least significant first, whatever the host's byte
        // order.
        for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xff));
        out << value << "\n";
      }
      // A blank line ends each entry.
      out << "\n";
    }
    // Checked after every write, so any failed write reports the problem; the stream closes at the
    // end of this block, before the converter reads the file.
    if (!out) {
      *problem = "cannot write " + exportPath;
      return std::nullopt;
    }
  }
  const std::string journalPath = dir + "/test.journal";
  ChildProcess convert({*tool, "-o", journalPath, exportPath}, {});
  std::optional<int> status = convert.wait(std::chrono::seconds(30));
  // Compared as optional<int>, so a wait that gives up after 30 seconds, with no status, also
  // counts as a failure.
  if (status != 0) {
    *problem = "systemd-journal-remote failed: " + convert.output();
    return std::nullopt;
  }
  ::unlink(exportPath.c_str());
  return journalPath;
}

}  // namespace fotello::test
