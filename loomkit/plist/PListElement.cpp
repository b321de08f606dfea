#include "loomkit/plist/PListElement.h"

#include <cstddef>

namespace loomkit {

namespace {

// name is the element name: compares it with a literal, the terminating zero included, in a few
// fixed-size loads. Every name of a document is at least one byte and its zero, so reading as far
// as the literal's length stops at the first byte that differs: a shorter name differs at its zero.
template <size_t N>
bool named(const char* name, const char (&literal)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (name[i] != literal[i]) return false;
  }
  return true;
}

}  // namespace

PListElement plistElementNamed(const char* name) {
  // Dispatch on the first letter, then the whole name.
  switch (name[0]) {
    case 'a': return named(name, "array") ? PListElement::kArray : PListElement::kOther;
    case 'd':
      if (named(name, "dict")) return PListElement::kDict;
      if (named(name, "date")) return PListElement::kDate;
      return named(name, "data") ? PListElement::kData : PListElement::kOther;
    case 'f': return named(name, "false") ? PListElement::kFalse : PListElement::kOther;
    case 'i': return named(name, "integer") ? PListElement::kInteger : PListElement::kOther;
    case 'k': return named(name, "key") ? PListElement::kKey : PListElement::kOther;
    case 'p': return named(name, "plist") ? PListElement::kPlist : PListElement::kOther;
    case 'r': return named(name, "real") ? PListElement::kReal : PListElement::kOther;
    case 's': return named(name, "string") ? PListElement::kString : PListElement::kOther;
    case 't': return named(name, "true") ? PListElement::kTrue : PListElement::kOther;
    default: return PListElement::kOther;
  }
}

}  // namespace loomkit
