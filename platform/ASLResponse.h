// The entries an ASLQuery found, one at a time in journal order.
#pragma once

#include <optional>

#include "platform/ASLMessage.h"

struct sd_journal;

namespace fotello {

// Used by one thread at a time (the journal handle it owns is not thread-safe).
class ASLResponse {
 public:
  // Takes the open journal, its matches set and its position at the head; with empty set, it
  // answers nothing (a search whose prefix matched no value).
  ASLResponse(sd_journal* journal, bool empty);
  virtual ~ASLResponse();
  ASLResponse(const ASLResponse&) = delete;
  ASLResponse& operator=(const ASLResponse&) = delete;

  // The next entry, or nothing at the end; an entry the journal cannot read ends the walk (WARN
  // "error reading the journal: %s"). Each field is at most kMaxFieldLength bytes, longer ones cut.
  virtual std::optional<ASLMessage> nextMessage();

  static constexpr size_t kMaxFieldLength = 64 * 1024;

 protected:
  // For other sources of entries (tests).
  ASLResponse() = default;

 private:
  sd_journal* journal_ = nullptr;
  bool empty_ = true;
};

}  // namespace fotello
