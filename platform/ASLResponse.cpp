#include "platform/ASLResponse.h"

#include <systemd/sd-journal.h>
// <syslog.h>, which sd-journal.h includes, names two levels as our log macros do.
#undef LOG_INFO
#undef LOG_DEBUG

#include <algorithm>
#include <cstring>
#include <string>

#include "loomkit/shared/Log.h"
#include "platform/ASLQuery.h"

namespace fotello {

ASLResponse::ASLResponse(sd_journal* journal, bool empty) : journal_(journal), empty_(empty) {}

ASLResponse::~ASLResponse() {
  if (journal_) sd_journal_close(journal_);
}

std::optional<ASLMessage> ASLResponse::nextMessage() {
  if (!journal_ || empty_) return std::nullopt;
  int result = sd_journal_next(journal_);
  if (result < 0) LOG_WARN("error reading the journal: %s", std::strerror(-result));
  if (result <= 0) {
    empty_ = true;
    return std::nullopt;
  }
  ASLMessage message;
  uint64_t usec = 0;
  if (sd_journal_get_realtime_usec(journal_, &usec) >= 0) {
    message.setValue(std::to_string(usec / 1000000), ASLQuery::kTimeKey);
  }
  for (const char* key : {ASLQuery::kHostKey, ASLQuery::kSenderKey, ASLQuery::kFacilityKey, ASLQuery::kPIDKey,
                          ASLQuery::kUIDKey, ASLQuery::kGIDKey, ASLQuery::kLevelKey, ASLQuery::kMessageKey}) {
    const char* field = ASLQuery::journalField(key);
    const void* data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal_, field, &data, &length) < 0) continue;
    // "FIELD=value". The query's threshold bounds only what the journal decompresses; a plain
    // field is mapped from the file whole, so it is cut here.
    size_t prefix = std::strlen(field) + 1;
    if (length < prefix) continue;
    size_t valueLength = std::min(length - prefix, kMaxFieldLength);
    message.setValue(std::string(static_cast<const char*>(data) + prefix, valueLength), key);
  }
  return message;
}

}  // namespace fotello
