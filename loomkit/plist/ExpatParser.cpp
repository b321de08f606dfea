/*
 * Sets up an expat parser that stops on any entity declaration or undefined entity. The first
 * reason given is recorded, so errorText reports it in place of expat's own text.
 */
#include "loomkit/plist/ExpatParser.h"

#include "loomkit/shared/Format.h"

namespace loomkit {

namespace {

void XMLCALL entityDeclaration(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<ExpatParser*>(userData)->refuse("XML entity declarations are not supported");
}

// Reached for a reference to an entity that was never declared.
void XMLCALL skippedEntity(void* userData, const XML_Char* name, int) {
  static_cast<ExpatParser*>(userData)->refuse(strprintf("undefined XML entity %s", name));
}

}  // namespace

ExpatParser::ExpatParser() : parser_(::XML_ParserCreate(nullptr)) {
  if (!parser_) return;
  ::XML_SetUserData(parser_, this);
  ::XML_SetEntityDeclHandler(parser_, entityDeclaration);
  ::XML_SetSkippedEntityHandler(parser_, skippedEntity);
  ::XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

ExpatParser::~ExpatParser() {
  if (parser_) ::XML_ParserFree(parser_);
}

// Only the first reason is kept and passed to refused(). The parser is stopped on every call, and
// not resumably (XML_FALSE).
void ExpatParser::refuse(std::string description) {
  if (!refusal_) {
    refusal_ = std::move(description);
    refused(*refusal_);
  }
  ::XML_StopParser(parser_, XML_FALSE);
}

std::string ExpatParser::errorText() const {
  return refusal_ ? *refusal_ : std::string(::XML_ErrorString(::XML_GetErrorCode(parser_)));
}

unsigned long ExpatParser::line() const { return static_cast<unsigned long>(::XML_GetCurrentLineNumber(parser_)); }

// expat counts columns from 0.
unsigned long ExpatParser::column() const {
  return static_cast<unsigned long>(::XML_GetCurrentColumnNumber(parser_)) + 1;
}

}  // namespace loomkit
