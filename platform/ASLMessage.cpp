#include "platform/ASLMessage.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "loomkit/io/Utf8.h"
#include "platform/ASLQuery.h"

namespace fotello {

namespace {

// ctime's form of seconds since 1970, without its line feed; the text itself when it is no time.
std::string ctimeText(const std::string& seconds) {
  if (seconds.empty()) return seconds;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(seconds.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return seconds;
  time_t time = static_cast<time_t>(value);
  char buffer[64];
  struct tm parts;
  if (!localtime_r(&time, &parts) || !asctime_r(&parts, buffer)) return seconds;
  std::string text(buffer);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> ASLMessage::valueForKey(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::string ASLMessage::description() const {
  auto value = [this](const char* key) { return valueForKey(key).value_or(""); };
  // Joined rather than formatted, so that a message with a NUL byte keeps its end.
  std::string line = ctimeText(value(ASLQuery::kTimeKey));
  line += ' ';
  line += value(ASLQuery::kHostKey);
  line += ' ';
  line += value(ASLQuery::kSenderKey);
  line += '[';
  line += value(ASLQuery::kPIDKey);
  line += "]: ";
  line += value(ASLQuery::kMessageKey);
  return loomkit::Utf8::withReplacementCharacters(line);
}

}  // namespace fotello
