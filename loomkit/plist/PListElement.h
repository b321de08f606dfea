// The element names of an XML property list, told apart with one comparison each: both XML
// readers of this folder look at every element of documents of millions.
#pragma once

namespace loomkit {

enum class PListElement : char { kPlist, kDict, kArray, kKey, kString, kInteger, kReal, kTrue, kFalse, kDate, kData, kOther };

// The element name spells; kOther for any other name. Stateless; any thread.
PListElement plistElementNamed(const char* name);

}  // namespace loomkit
