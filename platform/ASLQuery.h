// A search of the system log (the systemd journal) by the values of an entry's fields.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "loomkit/shared/Error.h"
#include "platform/ASLResponse.h"

namespace fotello {

// A plain value, used by one thread at a time; each execute() opens the journal anew.
class ASLQuery {
 public:
  // The keys of an entry and the journal fields they stand for.
  static constexpr const char* kTimeKey = "Time";          // __REALTIME_TIMESTAMP, in whole seconds
  static constexpr const char* kHostKey = "Host";          // _HOSTNAME
  static constexpr const char* kSenderKey = "Sender";      // SYSLOG_IDENTIFIER
  static constexpr const char* kFacilityKey = "Facility";  // SYSLOG_FACILITY
  static constexpr const char* kPIDKey = "PID";            // _PID
  static constexpr const char* kUIDKey = "UID";            // _UID
  static constexpr const char* kGIDKey = "GID";            // _GID
  static constexpr const char* kLevelKey = "Level";        // PRIORITY
  static constexpr const char* kMessageKey = "Message";    // MESSAGE

  enum class Operation {
    kEqual,           // the value as it is
    kCaseFoldPrefix,  // values beginning with it, ignoring ASCII case
  };

  // "ASLQueryErrorDomain", with the negative system error number of the journal call.
  static std::string_view errorDomain() { return "ASLQueryErrorDomain"; }

  // The journals of this machine that the user may read (the system's and the user's own).
  ASLQuery() = default;
  // The journal files of one directory, or the given files (exported or copied journals).
  static ASLQuery inDirectory(std::string path);
  static ASLQuery inFiles(std::vector<std::string> paths);

  // Entries must have this value (by operation) for the key, replacing an earlier condition on
  // it. A key without a journal field is ignored with WARN "ignoring query parameter %s:
  // unsupported key".
  void setObject(std::string value, std::string key, Operation operation = Operation::kEqual);
  void removeObjectForKey(std::string_view key);

  // Opens the journal and finds the entries, oldest first. Nothing when the journal cannot be
  // opened or its values listed ("sd_journal_open: %s" and so on).
  std::unique_ptr<ASLResponse> execute(loomkit::Error* error = nullptr) const;

  // The journal field of a key; null for an unknown key.
  static const char* journalField(std::string_view key);

 private:
  struct Condition {
    std::string key;
    std::string value;
    Operation operation;
  };
  enum class Source { kLocal, kDirectory, kFiles };

  Source source_ = Source::kLocal;
  std::vector<std::string> paths_;
  std::vector<Condition> conditions_;
};

}  // namespace fotello
