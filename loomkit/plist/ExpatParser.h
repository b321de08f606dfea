// The expat parser as both property-list readers set it up for untrusted input: entity
// declarations and undefined entities are refused (they could expand a small input into a huge
// text or name an outside file, and property lists never use them), parameter entities are never
// parsed. A reader's event handler derives from it; expat's user data is this object, so the
// handler's callbacks reach the handler with `ExpatParser::handler<Handler>(userData)`.
#pragma once

#include <expat.h>

#include <optional>
#include <string>

namespace loomkit {

// Owned and used by the one thread that parses.
class ExpatParser {
 public:
  ExpatParser();
  virtual ~ExpatParser();
  ExpatParser(const ExpatParser&) = delete;
  ExpatParser& operator=(const ExpatParser&) = delete;

  template <typename Handler>
  static Handler& handler(void* userData) {
    return static_cast<Handler&>(*static_cast<ExpatParser*>(userData));
  }

  // Null when expat could not make a parser (no memory); nothing else may be called then.
  XML_Parser parser() const { return parser_; }

  // Stops the parse with the handler's own reason, which errorText() then gives instead of the
  // parser's "aborted". The first refusal stands.
  void refuse(std::string description);
  const std::optional<std::string>& refusal() const { return refusal_; }

  // The refusal, else expat's text for its error.
  std::string errorText() const;
  // Where the parser stands: the line, and the column counted from 1.
  unsigned long line() const;
  unsigned long column() const;

 protected:
  // Called once, with the first refusal (a handler passes it on to its reader).
  virtual void refused(const std::string& description) {}

 private:
  XML_Parser parser_;
  std::optional<std::string> refusal_;
};

}  // namespace loomkit
