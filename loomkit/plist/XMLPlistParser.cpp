/*
 * Turns an XML property-list file into a stream of delegate calls without building a tree. Handler
 * feeds the file to the XML parser chunk by chunk and forwards element starts, ends and text to
 * the owning XMLPlistParser. XMLPlistParser keeps the open elements, the open containers and the
 * pending keys on three stacks. startElement decides whether text is collected. endElement
 * converts the collected text to a string, integer, real or boolean and hands it to endValue,
 * which picks the dictionary or array form of the delegate call and, in a dictionary, uses up the
 * key. parse() resets all of this state before each run.
 */
#include "loomkit/plist/XMLPlistParser.h"

#include <charconv>
#include <limits>
#include <memory>

#include "loomkit/io/FileInputStream.h"
#include "loomkit/plist/ExpatParser.h"
#include "loomkit/plist/RealNode.h"
#include "loomkit/shared/Format.h"
#include "loomkit/shared/Log.h"

namespace loomkit {

namespace {

// Bytes handed to the XML parser per read.
constexpr int kChunkSize = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Owns the XML parser for one parse and routes its events to the plist parser.
class XMLPlistParser::Handler final : public ExpatParser {
 public:
  // Without an XML parser no handlers are installed; run() then reports the failure before reading
  // anything.
  explicit Handler(XMLPlistParser& owner) : owner_(owner) {
    if (parser()) ::XML_SetElementHandler(parser(), startElement, endElement);
  }

  // Streams the file through the parser; false after reporting the failure to the delegate.
  bool run(InputStream& in) {
    XMLPlistParserDelegate& delegate = *owner_.delegate_;
    if (!parser()) {
      Error error(std::string(kXMLPlistParserErrorDomain), XML_ERROR_NO_MEMORY, "XML parser could not be created");
      delegate.parseErrorOccurred(owner_, error, 0, 0);
      return false;
    }
    for (;;) {
      // Reading straight into the XML parser's own buffer spares a copy of each chunk.
      void* buffer = ::XML_GetBuffer(parser(), kChunkSize);
      if (!buffer) return fail();
      Error readError;
      int64_t n = in.read(buffer, kChunkSize, &readError);
      if (n < 0) {
        delegate.parseErrorOccurred(owner_, readError, 0, 0);
        return false;
      }
      // A read of 0 bytes marks the final call, which lets the XML parser reject a document that
      // stops early; run() returns true only after that final call succeeds.
      if (::XML_ParseBuffer(parser(), static_cast<int>(n), n == 0) != XML_STATUS_OK) return fail();
      if (n == 0) return true;
    }
  }

 private:
  static Handler& of(void* userData) { return handler<Handler>(userData); }

  // Text is wanted only inside key and scalar value elements: elsewhere (the white space between
  // elements, most of a document's text runs) the XML parser is given no handler to call.
  static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char**) {
    // The owner sets collecting_ in its startElement, so the text handler can only be chosen after
    // that call; every end removes the handler again.
    Handler& handler = of(userData);
    handler.owner_.startElement(name);
    ::XML_SetCharacterDataHandler(handler.parser(), handler.owner_.collecting_ ? characters : nullptr);
  }
  static void XMLCALL endElement(void* userData, const XML_Char*) {
    Handler& handler = of(userData);
    handler.owner_.endElement();
    ::XML_SetCharacterDataHandler(handler.parser(), nullptr);
  }
  static void XMLCALL characters(void* userData, const XML_Char* text, int length) {
    of(userData).owner_.characters(std::string_view(text, static_cast<size_t>(length)));
  }
  // A refusal (an entity declaration) is reported as ours, not as the parser's "aborted".
  bool fail() {
    // The code, text and position are read before the delegate runs, while the parser still holds
    // the failure.
    const XML_Error code = ::XML_GetErrorCode(parser());
    const std::string description = errorText();
    const auto lineNumber = static_cast<int64_t>(line());
    const auto columnNumber = static_cast<int64_t>(column());
    Error error(std::string(kXMLPlistParserErrorDomain), code, description);
    LOG_TRACE("XML parse error at line %lld column %lld: %s", static_cast<long long>(lineNumber),
              static_cast<long long>(columnNumber), description.c_str());
    owner_.delegate_->parseErrorOccurred(owner_, error, lineNumber, columnNumber);
    return false;
  }

  XMLPlistParser& owner_;
};

XMLPlistParser::XMLPlistParser(std::string path) : path_(std::move(path)) {}

bool XMLPlistParser::parse() {
  // Without a delegate, calls go to the parser's own default delegate, so no call site needs a
  // null check.
  if (!delegate_) delegate_ = &noDelegate_;
  // A failed run can leave the stacks and text half filled; clearing them lets the same parser
  // parse again.
  keyCount_ = 0;
  containerNames_.clear();
  openElements_.clear();
  currentStringValue_.clear();
  hasText_ = false;
  collecting_ = false;
  FileInputStream in(path_);
  // The Handler, and with it the XML parser, lives only for this run; the end of the plist is
  // reported only when the whole file was read without error.
  if (!Handler(*this).run(in)) return false;
  delegate_->parserDidEndPlist(*this);
  return true;
}

int64_t XMLPlistParser::integerValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The result is clamped to the 32-bit range even though it is returned as 64 bits.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t magnitude = 0;
  // Scanning stops at the first non-digit, so "12abc" gives 12 and text without digits gives 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits stop counting once the magnitude passes kMax + 1, so the 64-bit sum cannot overflow.
    // "99999999999" stops at 9999999999 and clamps to 2147483647. "-2147483648" gives a magnitude
    // of exactly kMax + 1 and returns kMin.
    if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative) return -magnitude < kMin ? kMin : -magnitude;
  return magnitude > kMax ? kMax : magnitude;
}

double XMLPlistParser::realValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  // std::from_chars accepts no leading '+', so one is skipped; "+-1" keeps its '+' and falls
  // through to the fallback scan.
  if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-' && text[i + 1] != '+') ++i;
  double value = 0;
  // Trailing text after the number is ignored; only a failed or out-of-range scan reaches the
  // fallback.
  auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (ec == std::errc()) return value;
  // Out of range or not a plain number: the property-list reader's own scan decides.
  std::unique_ptr<RealNode> real = RealNode::newWithString(text);
  if (real) return real->doubleValue();
  LOG_ERROR("error scanning double from '%s'", std::string(text).c_str());
  return 0;
}

XMLPlistParserDelegate::Key XMLPlistParser::currentKey() const {
  // A key element with no text never got a text event, so its present flag is false and it reports
  // as no key at all.
  if (keyCount_ == 0 || !keyNames_[keyCount_ - 1].present) return std::nullopt;
  return std::string_view(keyNames_[keyCount_ - 1].text);
}

void XMLPlistParser::pushKey() {
  // Slots above keyCount_ are kept after pops, so the vector grows only when every slot is in use.
  if (keyCount_ == keyNames_.size()) keyNames_.emplace_back();
  PendingKey& key = keyNames_[keyCount_++];
  key.present = hasText_;
  key.text.swap(currentStringValue_);  // the old buffer comes back for the next text
}

void XMLPlistParser::popKey() {
  // A dictionary value without a preceding key leaves nothing to pop; the guard keeps the count
  // from wrapping below zero.
  if (keyCount_ > 0) --keyCount_;
}

void XMLPlistParser::startElement(const char* name) {
  currentStringValue_.clear();
  hasText_ = false;
  collecting_ = false;
  const Element element = plistElementNamed(name);
  // Unknown elements are pushed as well, so every end pops exactly its own start.
  openElements_.push_back(element);  // its end needs no second look at the name
  switch (element) {
    case Element::kDict: return startContainer(Container::kDict);
    case Element::kArray: return startContainer(Container::kArray);
    case Element::kKey:
    case Element::kString:
    case Element::kInteger:
    // Handler reads collecting_ right after this returns to decide whether text events are
    // delivered.
    case Element::kReal: collecting_ = true; return;
    default: return;
  }
}

void XMLPlistParser::startContainer(Container container) {
  XMLPlistParserDelegate& delegate = *delegate_;
  // A container with no parent is the root and reports nothing, whether it is a dictionary or an
  // array.
  const Container* parent = top();
  if (parent) {
    bool inArray = *parent == Container::kArray;
    if (container == Container::kDict) {
      // The root dictionary, met with no key, reports nothing.
      if (keyCount_ > 0) {
        if (inArray) delegate.didStartDictInArray(*this, currentKey());
        else delegate.didStartDict(*this, currentKey());
      }
    } else if (inArray) {
      delegate.didStartArrayInArray(*this, currentKey());
    } else {
      delegate.didStartArray(*this, currentKey());
    }
  }
  // The container is pushed only after reporting, so top() during the report still names the
  // parent.
  containerNames_.push_back(container);
}

void XMLPlistParser::endContainer() {
  XMLPlistParserDelegate& delegate = *delegate_;
  Container ended = containerNames_.back();  // the XML parser guarantees the matching start
  containerNames_.pop_back();
  const Container* parent = top();
  // The end of the root container reports nothing, as its start did.
  if (!parent) return;
  // This mirrors the start, so a dictionary that reported no start reports no end either.
  if (ended == Container::kDict && keyCount_ == 0) return;
  if (*parent == Container::kArray) {
    if (ended == Container::kDict) delegate.didEndDictInArray(*this, currentKey());
    else delegate.didEndArrayInArray(*this, currentKey());
  } else {
    if (ended == Container::kDict) delegate.didEndDict(*this, currentKey());
    else delegate.didEndArray(*this, currentKey());
    // The key of a container in a dictionary stays pending through its contents, so the keys
    // inside stack above it; it is used up only here, at the container's end.
    popKey();
  }
}

template <class InDict, class InArray>
void XMLPlistParser::endValue(InDict inDict, InArray inArray) {
  // A value with no open container reports nothing and uses up no key.
  const Container* parent = top();
  if (parent && *parent == Container::kArray) {
    inArray(currentKey());
  } else if (parent) {
    inDict(currentKey());
    popKey();
  }
}

void XMLPlistParser::endElement() {
  // Text after this end, such as white space before the next element, is no longer wanted.
  collecting_ = false;
  XMLPlistParserDelegate& delegate = *delegate_;
  const Element element = openElements_.back();  // the XML parser guarantees the matching start
  openElements_.pop_back();
  switch (element) {
    case Element::kDict:
    case Element::kArray: endContainer(); break;
    case Element::kKey: pushKey(); break;
    case Element::kString: {
      // The view points into currentStringValue_, which is cleared after the report, so a delegate
      // that keeps the string must copy it.
      std::string_view value = text();
      endValue([&](Key key) { delegate.foundString(*this, value, key); },
               [&](Key key) { delegate.foundStringInArray(*this, value, key); });
      break;
    }
    case Element::kInteger: {
      int64_t value = integerValue(text());
      endValue([&](Key key) { delegate.foundInteger(*this, value, key); },
               [&](Key key) { delegate.foundIntegerInArray(*this, value, key); });
      break;
    }
    case Element::kReal: {
      double value = realValue(text());
      endValue([&](Key key) { delegate.foundReal(*this, value, key); },
               [&](Key key) { delegate.foundRealInArray(*this, value, key); });
      break;
    }
    case Element::kTrue:
    case Element::kFalse: {
      bool value = element == Element::kTrue;
      endValue([&](Key key) { delegate.foundBoolean(*this, value, key); },
               [&](Key key) { delegate.foundBooleanInArray(*this, value, key); });
      break;
    }
    case Element::kDate:
    case Element::kData: endValue([](Key) {}, [](Key) {}); break;
    case Element::kPlist:
    case Element::kOther: break;
  }
  // This also empties the recycled buffer that pushKey swapped in.
  currentStringValue_.clear();
  hasText_ = false;
}

void XMLPlistParser::characters(std::string_view data) {
  // The XML parser may split one element's text into several events, so pieces are appended;
  // hasText_ tells an empty key from one that had text.
  hasText_ = true;
  currentStringValue_.append(data);
}

}  // namespace loomkit
