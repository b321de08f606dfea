#include "loomkit/plist/PListTreeBuilder.h"

#include <algorithm>
#include <cstring>

#include "loomkit/plist/ExpatParser.h"
#include "loomkit/plist/XMLPListReader.h"
#include "loomkit/shared/Format.h"

namespace loomkit {

namespace {

// The parser takes an int length, so larger inputs go in pieces.
constexpr size_t kPiece = 1 << 20;
// Bytes read from a stream per step.
constexpr size_t kReadStep = 64 * 1024;

bool onlySpace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

// An open dictionary or array below "plist", with the value it is building, if any.
struct PListTreeBuilder::Frame {
  std::unique_ptr<DictNode> dict;    // set for a dictionary that is built
  std::unique_ptr<ArrayNode> array;  // set for an array that is built
  std::string key;                   // a dictionary's pending key (its text only where it is read)
  bool hasKey = false;
  bool isDict = false;
  // An entry read into entryValues_; a frame that is neither built nor this is a container
  // within such an entry, whose values are only checked.
  bool readsValues = false;

  bool built() const { return dict || array; }
  bool checkedOnly() const { return !built() && !readsValues; }

  static Frame builtDict() { return Frame{std::make_unique<DictNode>(), nullptr, {}, false, true, false}; }
  static Frame builtArray() { return Frame{nullptr, std::make_unique<ArrayNode>(), {}, false, false, false}; }
  static Frame unbuilt(bool isDict, bool readsValues) { return Frame{nullptr, nullptr, {}, false, isDict, readsValues}; }
};

// Owns the XML parser for one builder and routes its events there.
class PListTreeBuilder::Handler final : public ExpatParser {
 public:
  explicit Handler(PListTreeBuilder& owner) : owner_(owner) {
    if (!parser()) return;
    ::XML_SetElementHandler(parser(), startElement, endElement);
    if (owner.dialect_ == Dialect::kOwnFiles) {
      // Only this form refuses them; the other skips them, so it needs no calls.
      ::XML_SetCommentHandler(parser(), comment);
      ::XML_SetProcessingInstructionHandler(parser(), processingInstruction);
    }
  }

  bool feed(std::span<const uint8_t> data, bool last) {
    if (!parser()) {
      owner_.xmlError_ = "XML parser could not be created";
      return false;
    }
    size_t offset = 0;
    do {
      size_t length = std::min(kPiece, data.size() - offset);
      bool final = last && offset + length == data.size();
      if (::XML_Parse(parser(), reinterpret_cast<const char*>(data.data()) + offset, static_cast<int>(length),
                      final) != XML_STATUS_OK) {
        if (!owner_.xmlError_) {
          owner_.xmlError_ = strprintf("XML parse error at line %lu column %lu: %s", line(), column(), errorText().c_str());
        }
        return false;
      }
      offset += length;
    } while (offset < data.size());
    return true;
  }

  // Stops the parse; the parser's own "aborted" error is not reported.
  void stop() { ::XML_StopParser(parser(), XML_FALSE); }

  // Character data is delivered only while wanted: most of a document's text is the white space
  // between its elements.
  void wantText(bool want) { ::XML_SetCharacterDataHandler(parser(), want ? characters : nullptr); }

 private:
  static PListTreeBuilder& of(void* userData) { return handler<Handler>(userData).owner_; }

  void refused(const std::string& description) override {
    if (!owner_.xmlError_) owner_.xmlError_ = description;
  }

  static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char**) {
    of(userData).startElement(name);
  }
  static void XMLCALL endElement(void* userData, const XML_Char*) { of(userData).endElement(); }
  static void XMLCALL characters(void* userData, const XML_Char* text, int length) {
    of(userData).characters(text, static_cast<size_t>(length));
  }
  static void XMLCALL comment(void* userData, const XML_Char*) { of(userData).markup(); }
  static void XMLCALL processingInstruction(void* userData, const XML_Char*, const XML_Char*) {
    of(userData).markup();
  }

  PListTreeBuilder& owner_;
};

PListTreeBuilder::PListTreeBuilder(Dialect dialect, size_t maxDepth)
    : dialect_(dialect), maxDepth_(maxDepth), handler_(std::make_unique<Handler>(*this)) {}

PListTreeBuilder::~PListTreeBuilder() = default;

std::unique_ptr<DictNode> PListTreeBuilder::dictNodeWithData(Dialect dialect, std::span<const uint8_t> data,
                                                             Error* error) {
  PListTreeBuilder builder(dialect);
  builder.feed(data, true);
  return builder.finish(error);
}

std::unique_ptr<DictNode> PListTreeBuilder::dictNodeWithStream(Dialect dialect, InputStream& in, Error* error) {
  PListTreeBuilder builder(dialect);
  return builder.readStream(in, error);
}

std::unique_ptr<DictNode> PListTreeBuilder::dictNodeWithStream(InputStream& in, EntrySink& sink, Error* error) {
  PListTreeBuilder builder(Dialect::kDocument);
  builder.sink_ = &sink;
  return builder.readStream(in, error);
}

std::unique_ptr<DictNode> PListTreeBuilder::readStream(InputStream& in, Error* error) {
  std::vector<uint8_t> buffer(kReadStep);
  for (;;) {
    int64_t n = in.read(buffer.data(), buffer.size(), error);
    if (n < 0) return nullptr;
    if (!feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), n == 0)) break;
    if (n == 0) break;
  }
  return finish(error);
}

bool PListTreeBuilder::feed(std::span<const uint8_t> data, bool last) {
  if (xmlError_) return false;
  return handler_->feed(data, last);
}

std::unique_ptr<DictNode> PListTreeBuilder::finish(Error* error) {
  auto failure = [&](const std::string& description) -> std::unique_ptr<DictNode> {
    setError(error, kPListErrorDomain, -1, description);
    return nullptr;
  };
  auto valueFailure = [&]() -> std::unique_ptr<DictNode> {
    // A number's own error was logged where it was made.
    if (!valueErrorLogged_) return failure(*valueError_);
    if (error) *error = Error(std::string(kPListErrorDomain), -1, *valueError_);
    return nullptr;
  };
  if (xmlError_) return failure(*xmlError_);
  if (rootError_) return failure(*rootError_);
  if (dialect_ == Dialect::kOwnFiles) {
    // The root element's values are read like an array's elements: the first failure among
    // them stands before their number and type are looked at.
    if (valueError_) return valueFailure();
    if (rootValues_ != 1) return failure("empty root array in PList");
    if (!root_) return failure("expected root array in PList");
  } else {
    if (rootValues_ != 1) return failure("expected one root value in plist");
    if (!rootIsDict_) return failure("expected root dictionary in plist");
    if (valueError_) return valueFailure();
  }
  return std::move(root_);
}

void PListTreeBuilder::refuse(std::string description) {
  if (!xmlError_) xmlError_ = std::move(description);
  handler_->stop();
}

void PListTreeBuilder::fail(std::string description, bool logged) {
  if (!valueError_) {
    valueError_ = std::move(description);
    valueErrorLogged_ = logged;
  }
  frames_.clear();
  root_.reset();
  leaf_ = Leaf::kNone;
  wantText(false);
  text_.clear();
  // Everything still open inside "plist" is skipped to its end.
  skipDepth_ = depth_ > 0 ? depth_ - 1 : 0;
}

void PListTreeBuilder::startElement(const char* name) {
  if (xmlError_) return;  // the parser may still deliver a call after being stopped
  if (depth_ >= maxDepth_) {
    refuse(strprintf("XML elements nested deeper than %zu levels", maxDepth_));
    return;
  }
  ++depth_;
  if (ignoreAll_ || skipDepth_ > 0) {
    ++skipDepth_;
    return;
  }
  const PListElement element = plistElementNamed(name);
  if (!seenRoot_) {
    seenRoot_ = true;
    if (element != PListElement::kPlist) {
      rootError_ = "expected root element 'plist'";
      ignoreAll_ = true;
    } else {
      inPlist_ = true;
    }
    return;
  }
  if (leaf_ != Leaf::kNone) {
    // A leaf's own children are not values: only its direct text counts.
    leafHasElementChild_ = true;
    skipElement();
    return;
  }
  if (frames_.empty()) {  // a value of "plist"
    ++rootValues_;
    if (valueError_) return skipElement();
    if (dialect_ == Dialect::kDocument) {
      if (rootValues_ > 1 || element != PListElement::kDict) return skipElement();
      rootIsDict_ = true;
      frames_.push_back(Frame::builtDict());
      return;
    }
    return startValue(name, element);
  }
  Frame& top = frames_.back();
  if (top.isDict) {
    if (element == PListElement::kKey) {
      leaf_ = Leaf::kKey;
      leafHasElementChild_ = false;
      text_.clear();
      // An unread container's keys are only counted.
      wantText(!top.checkedOnly());
      return;
    }
    if (dialect_ == Dialect::kDocument) {
      if (!top.hasKey) return fail("must have key before adding value");
      if (isDropped(element)) {
        top.hasKey = false;
        return skipElement();
      }
    }
    return startValue(name, element);
  }
  if (dialect_ == Dialect::kDocument && isDropped(element)) return skipElement();
  startValue(name, element);
}

void PListTreeBuilder::startValue(const char* name, PListElement element) {
  // Inside an entry that is read, not built: the value goes to entryValues_ when its key is
  // read, and is otherwise only checked.
  bool read = false;
  int value = -1;
  if (!frames_.empty()) {
    const Frame& top = frames_.back();
    read = !top.built();
    if (top.readsValues) value = entryValues_->indexOf(top.key);
  }
  auto container = [&](bool isDict) {
    if (read) {
      if (value >= 0) entryValues_->putOther(static_cast<size_t>(value));
      frames_.push_back(Frame::unbuilt(isDict, false));
    } else if (frames_.size() == 1 && sink_) {
      // A container of the root: what the sink reads of its entries.
      std::span<const std::string_view> keys = sink_->entryKeysToRead(frames_.back().key);
      if (keys.empty()) entryValues_.reset();
      else entryValues_.emplace(keys);
      frames_.push_back(isDict ? Frame::builtDict() : Frame::builtArray());
    } else if (isDict && frames_.size() == 2 && entryValues_) {
      entryValues_->clear();
      frames_.push_back(Frame::unbuilt(true, true));
    } else {
      frames_.push_back(isDict ? Frame::builtDict() : Frame::builtArray());
    }
  };
  Leaf leaf = Leaf::kNone;
  switch (element) {
    case PListElement::kArray: return container(false);
    case PListElement::kDict: return container(true);
    case PListElement::kString: leaf = Leaf::kString; break;
    case PListElement::kInteger: leaf = Leaf::kInteger; break;
    case PListElement::kReal: leaf = Leaf::kReal; break;
    case PListElement::kTrue: leaf = Leaf::kTrue; break;
    case PListElement::kFalse: leaf = Leaf::kFalse; break;
    default: break;
  }
  if (leaf == Leaf::kNone) {
    return fail(dialect_ == Dialect::kOwnFiles ? std::string("invalid node type")
                                               : strprintf("unexpected element <%s>", name));
  }
  leaf_ = leaf;
  leafIsRead_ = read;
  leafValue_ = value;
  leafHasElementChild_ = false;
  text_.clear();
  // A number's text is always checked; a string's only where it is kept.
  wantText(leaf == Leaf::kInteger || leaf == Leaf::kReal || (leaf == Leaf::kString && (!read || value >= 0)));
}

void PListTreeBuilder::wantText(bool want) {
  if (want != wantsText_) {
    wantsText_ = want;
    handler_->wantText(want);
  }
}

void PListTreeBuilder::endElement() {
  if (xmlError_) return;
  --depth_;
  if (ignoreAll_) return;
  if (skipDepth_ > 0) {
    --skipDepth_;
    return;
  }
  if (leaf_ != Leaf::kNone) {
    Leaf leaf = leaf_;
    leaf_ = Leaf::kNone;
    wantText(false);
    // Text that is only white space around child elements is no text, as in an element tree.
    if (leafHasElementChild_ && onlySpace(text_)) text_.clear();
    if (leaf == Leaf::kKey) {
      Frame& top = frames_.back();
      top.hasKey = true;
      if (!top.checkedOnly()) top.key.swap(text_);  // text_ is cleared before its next use
      return;
    }
    if (leafIsRead_) return readLeaf(leaf);
    std::unique_ptr<PListNode> node = leafNode(leaf);
    if (node) attach(std::move(node));
    return;
  }
  if (frames_.empty()) {  // "plist" itself
    inPlist_ = false;
    return;
  }
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  if (frame.checkedOnly()) return useKey();
  if (frame.readsValues) {
    Frame& table = frames_.back();
    std::optional<std::string_view> entryKey;
    if (table.isDict) entryKey = table.key;
    sink_->takeEntryValues(frames_.front().key, entryKey, *entryValues_);
    return useKey();
  }
  // The tree is read, not grown, from here on: spare room is given back.
  if (frame.dict) {
    frame.dict->shrinkToFit();
    attach(std::move(frame.dict));
  } else {
    frame.array->shrinkToFit();
    attach(std::move(frame.array));
  }
}

std::unique_ptr<PListNode> PListTreeBuilder::leafNode(Leaf leaf) {
  switch (leaf) {
    case Leaf::kString:
      if (dialect_ == Dialect::kOwnFiles) return std::make_unique<StringNode>(XMLPListReader::unescapedStringValue(text_));
      return std::make_unique<StringNode>(text_);
    case Leaf::kInteger: {
      Error error;
      std::unique_ptr<IntegerNode> node = IntegerNode::newWithString(text_, &error);
      if (!node) fail(error.description(), true);
      return node;
    }
    case Leaf::kReal: {
      Error error;
      std::unique_ptr<RealNode> node = RealNode::newWithString(text_, &error);
      if (!node) fail(error.description(), true);
      return node;
    }
    case Leaf::kTrue: return std::make_unique<BooleanNode>(true);
    case Leaf::kFalse: return std::make_unique<BooleanNode>(false);
    case Leaf::kNone:
    case Leaf::kKey: break;
  }
  return nullptr;
}

void PListTreeBuilder::attach(std::unique_ptr<PListNode> node) {
  if (frames_.empty()) {  // a value of "plist": only the first one can be the result
    if (rootValues_ == 1 && !root_ && node->type() == PListNode::kDictType) {
      root_.reset(static_cast<DictNode*>(node.release()));
    }
    return;
  }
  Frame& top = frames_.back();
  if (!top.isDict) {
    if (sink_ && frames_.size() == 2) return sink_->takeEntry(frames_.front().key, std::nullopt, std::move(node));
    top.array->add(std::move(node));
    return;
  }
  if (!top.hasKey) return fail("must have key before adding value");
  if (sink_ && frames_.size() == 2) {  // an entry of a container of the root
    sink_->takeEntry(frames_.front().key, std::string_view(top.key), std::move(node));
    top.hasKey = false;
    return;
  }
  if (sink_ && frames_.size() == 1) {
    const PListNode& value = *node;
    top.dict->put(std::move(node), top.key);
    sink_->didPutRootValue(top.key, value);
    top.hasKey = false;
    return;
  }
  if (dialect_ == Dialect::kOwnFiles) {
    // The key stays: a second value after it replaces the first.
    top.dict->put(std::move(node), top.key);
  } else {
    top.dict->put(std::move(node), std::move(top.key));
    top.hasKey = false;
  }
}

void PListTreeBuilder::readLeaf(Leaf leaf) {
  // The same rules as leafNode, without the node.
  const bool kept = leafValue_ >= 0;
  const size_t value = kept ? static_cast<size_t>(leafValue_) : 0;
  Error error;
  switch (leaf) {
    case Leaf::kString:
      if (kept) entryValues_->putString(value, text_);
      break;
    case Leaf::kInteger: {
      std::optional<int64_t> integer = IntegerNode::valueWithString(text_, &error);
      if (!integer) return fail(error.description(), true);
      if (kept) entryValues_->putInteger(value, *integer);
      break;
    }
    case Leaf::kReal:
      if (kept) {
        std::optional<double> real = RealNode::valueWithString(text_, &error);
        if (!real) return fail(error.description(), true);
        entryValues_->putReal(value, *real);
      } else if (!RealNode::isNumberString(text_, &error)) {
        return fail(error.description(), true);
      }
      break;
    case Leaf::kTrue:
    case Leaf::kFalse:
      if (kept) entryValues_->putOther(value);
      break;
    case Leaf::kNone:
    case Leaf::kKey: break;
  }
  useKey();
}

void PListTreeBuilder::useKey() {
  // Only the document dialect reads entries this way, and there each value uses up its key.
  Frame& top = frames_.back();
  if (top.isDict) top.hasKey = false;
}

void PListTreeBuilder::characters(const char* text, size_t length) {
  if (xmlError_ || skipDepth_ > 0 || !wantsText_) return;
  text_.append(text, length);
}

void PListTreeBuilder::markup() {
  if (xmlError_ || ignoreAll_ || skipDepth_ > 0 || !inPlist_ || leaf_ != Leaf::kNone) return;
  // Inside "plist" and its containers a comment or processing instruction is a child that no
  // node stands for.
  fail("invalid node type");
}

}  // namespace loomkit
