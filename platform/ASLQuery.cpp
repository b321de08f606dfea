/*
 * Builds log searches over the systemd journal. Each supported key maps to a journal field, and
 * setObject keeps at most one condition per key. execute opens the local journal, a directory or a
 * list of files, caps field sizes, turns the conditions into journal matches and hands the
 * positioned journal to an ASLResponse. Equality becomes one match; any other operation lists the
 * field's distinct values and adds a match for each value that starts with the condition's value,
 * ignoring ASCII case.
 */
#include "platform/ASLQuery.h"

#include <systemd/sd-journal.h>
// <syslog.h>, which sd-journal.h includes, names two levels as our log macros do.
#undef LOG_INFO
#undef LOG_DEBUG

#include <algorithm>
#include <cstring>

#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace fotello {

namespace {

bool hasCaseFoldPrefix(std::string_view value, std::string_view prefix) {
  if (value.size() < prefix.size()) return false;
  // Folds only ASCII letters, so other bytes must match exactly; "Kern" fits "kernel", but
  // "kernel" does not fit "ke".
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(value[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool journalError(loomkit::Error* error, const char* call, int result) {
  // sd-journal calls return negative errno values, so -result feeds strerror while the negative
  // result itself becomes the error code.
  return loomkit::setError(error, ASLQuery::errorDomain(), result,
                           loomkit::strprintf("%s: %s", call, std::strerror(-result)));
}

struct JournalCloser {
  void operator()(sd_journal* journal) const { sd_journal_close(journal); }
};
using JournalPtr = std::unique_ptr<sd_journal, JournalCloser>;

}  // namespace

ASLQuery ASLQuery::inDirectory(std::string path) {
  ASLQuery query;
  query.source_ = Source::kDirectory;
  query.paths_.push_back(std::move(path));
  return query;
}

ASLQuery ASLQuery::inFiles(std::vector<std::string> paths) {
  ASLQuery query;
  query.source_ = Source::kFiles;
  query.paths_ = std::move(paths);
  return query;
}

const char* ASLQuery::journalField(std::string_view key) {
  // A key missing from this table gets nullptr, which setObject treats as unsupported.
  static constexpr std::pair<std::string_view, const char*> kFields[] = {
      {kTimeKey, "__REALTIME_TIMESTAMP"}, {kHostKey, "_HOSTNAME"}, {kSenderKey, "SYSLOG_IDENTIFIER"},
      {kFacilityKey, "SYSLOG_FACILITY"},  {kPIDKey, "_PID"},       {kUIDKey, "_UID"},
      {kGIDKey, "_GID"},                  {kLevelKey, "PRIORITY"}, {kMessageKey, "MESSAGE"}};
  for (const auto& [name, field] : kFields) {
    if (name == key) return field;
  }
  return nullptr;
}

void ASLQuery::setObject(std::string value, std::string key, Operation operation) {
  // The time is not a field of the entries' data, so it cannot be matched either.
  if (!journalField(key) || key == kTimeKey) {
    LOG_WARN("ignoring query parameter %s: unsupported key", key.c_str());
    return;
  }
  // Removing first leaves one condition per key, the latest replacing any earlier one.
  removeObjectForKey(key);
  conditions_.push_back({std::move(key), std::move(value), operation});
}

void ASLQuery::removeObjectForKey(std::string_view key) {
  std::erase_if(conditions_, [key](const Condition& condition) { return condition.key == key; });
}

std::unique_ptr<ASLResponse> ASLQuery::execute(loomkit::Error* error) const {
  sd_journal* opened = nullptr;
  int result = 0;
  const char* call = "sd_journal_open";
  switch (source_) {
    case Source::kLocal:
      result = sd_journal_open(&opened, SD_JOURNAL_LOCAL_ONLY);
      break;
    case Source::kDirectory:
      call = "sd_journal_open_directory";
      result = sd_journal_open_directory(&opened, paths_.front().c_str(), 0);
      break;
    case Source::kFiles: {
      call = "sd_journal_open_files";
      std::vector<const char*> paths;
      for (const std::string& path : paths_) paths.push_back(path.c_str());
      // sd_journal_open_files takes a null-terminated array of paths.
      paths.push_back(nullptr);
      result = sd_journal_open_files(&opened, paths.data(), 0);
      break;
    }
  }
  if (result < 0) {
    journalError(error, call, result);
    return nullptr;
  }
  // From here the unique_ptr closes the journal on every error return.
  JournalPtr journal(opened);
  // Every field read is cut at this length, so that no entry takes more memory than that.
  if ((result = sd_journal_set_data_threshold(journal.get(), ASLResponse::kMaxFieldLength)) < 0) {
    journalError(error, "sd_journal_set_data_threshold", result);
    return nullptr;
  }
  // Set when some condition's prefix fits no value: adding no match would leave that field
  // unconstrained, so the response is told that nothing can match.
  bool empty = false;
  for (const Condition& condition : conditions_) {
    const char* field = journalField(condition.key);
    std::vector<std::string> values;
    if (condition.operation == Operation::kEqual) {
      values.push_back(condition.value);
    } else {
      // The journal matches whole values only: list the field's values and match each that fits.
      if ((result = sd_journal_query_unique(journal.get(), field)) < 0) {
        journalError(error, "sd_journal_query_unique", result);
        return nullptr;
      }
      const void* data = nullptr;
      size_t length = 0;
      // Each unique value arrives as FIELD=value, so skipping the name and the equals sign leaves
      // the value; for _PID that skip is 5 bytes.
      const size_t prefix = std::strlen(field) + 1;
      SD_JOURNAL_FOREACH_UNIQUE(journal.get(), data, length) {
        if (length < prefix) continue;
        std::string_view value(static_cast<const char*>(data) + prefix, length - prefix);
        if (hasCaseFoldPrefix(value, condition.value)) values.emplace_back(value);
      }
    }
    // Matches of one field are alternatives; those of different fields must all hold.
    if (values.empty()) empty = true;
    for (const std::string& value : values) {
      // The length is passed explicitly, so a value containing a NUL byte is matched whole.
      std::string match = std::string(field) + "=" + value;
      if ((result = sd_journal_add_match(journal.get(), match.data(), match.size())) < 0) {
        journalError(error, "sd_journal_add_match", result);
        return nullptr;
      }
    }
  }
  // Positions before the first entry, so a following sd_journal_next reads the oldest matching
  // entry.
  if ((result = sd_journal_seek_head(journal.get())) < 0) {
    journalError(error, "sd_journal_seek_head", result);
    return nullptr;
  }
  // release hands ownership of the journal to the response.
  return std::make_unique<ASLResponse>(journal.release(), empty);
}

}  // namespace fotello
