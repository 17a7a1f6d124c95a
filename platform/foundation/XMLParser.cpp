/*
 * Feeds a whole in-memory document to expat in one call and turns its callbacks into delegate
 * calls. The handlers capture nothing, so the parser, the delegate and the expat handle reach them
 * through a ParseState on parse()'s stack. Each handler looks at the abort flag after its delegate
 * call and stops expat if it is set; parse() then reports either an error or the end of the
 * document.
 */
#include "platform/foundation/XMLParser.h"

#include <expat.h>

namespace pf {
namespace {

struct ParseState {
  XMLParser* parser;
  std::shared_ptr<XMLParserDelegate> delegate;
  XML_Parser expat;
};

// XML_FALSE makes the stop final: XML_Parse returns an error status, which leads parse() into its
// failure branch.
void stopIfAborted(ParseState& s, bool aborted) {
  if (aborted) XML_StopParser(s.expat, XML_FALSE);
}

}  // namespace

bool XMLParser::parse() {
  // A second call returns here without delegate calls and leaves the first run's error_ as it was.
  if (parsed_) return false;
  parsed_ = true;
  XML_Parser expat = XML_ParserCreate("UTF-8");
  if (!expat) {
    error_ = Error::withMessage(kErrorDomain, 1, "The parser could not be created.");
    return false;
  }
  // The locked pointer keeps the delegate alive for the whole run; with none, the document is
  // still parsed and checked.
  ParseState state{this, delegate_.lock(), expat};
  // Entities outside the document are never fetched.
  XML_SetParamEntityParsing(expat, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(expat, &state);
  XML_SetElementHandler(
      expat,
      [](void* ud, const XML_Char* name, const XML_Char** atts) {
        auto& s = *static_cast<ParseState*>(ud);
        std::map<std::string, std::string> attributes;
        // expat passes names and values alternately, ended by a null.
        for (int i = 0; atts[i] && atts[i + 1]; i += 2) attributes[atts[i]] = atts[i + 1];
        if (s.delegate) s.delegate->didStartElement(*s.parser, name, attributes);
        stopIfAborted(s, s.parser->aborted_);
      },
      [](void* ud, const XML_Char* name) {
        auto& s = *static_cast<ParseState*>(ud);
        if (s.delegate) s.delegate->didEndElement(*s.parser, name);
        stopIfAborted(s, s.parser->aborted_);
      });
  XML_SetCharacterDataHandler(expat, [](void* ud, const XML_Char* text, int len) {
    auto& s = *static_cast<ParseState*>(ud);
    // The text is not null-terminated, and one run of text may arrive in several calls.
    if (s.delegate) s.delegate->foundCharacters(*s.parser, std::string_view(text, static_cast<std::size_t>(len)));
    stopIfAborted(s, s.parser->aborted_);
  });
  XML_SetStartDoctypeDeclHandler(
      expat, [](void* ud, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
        auto& s = *static_cast<ParseState*>(ud);
        if (s.delegate) s.delegate->didStartDocumentType(*s.parser, name ? name : "");
        stopIfAborted(s, s.parser->aborted_);
      });
  // A document that declares external entities gets them refused.
  XML_SetExternalEntityRefHandler(expat, [](XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                            const XML_Char*) -> int { return XML_STATUS_ERROR; });

  if (state.delegate) state.delegate->parserDidStartDocument(*this);
  // An abort during parserDidStartDocument skips XML_Parse altogether. XML_TRUE marks the buffer
  // as the last one, so an unclosed element is an error.
  bool ok = !aborted_ && XML_Parse(expat, data_.data(), static_cast<int>(data_.size()), XML_TRUE) == XML_STATUS_OK;
  if (!ok) {
    if (aborted_) {
      error_ = Error::withMessage(kErrorDomain, 512, "The parser was aborted.");
    } else {
      XML_Error code = XML_GetErrorCode(expat);
      std::string text = XML_ErrorString(code) ? XML_ErrorString(code) : "parse error";
      text += " at line " + std::to_string(XML_GetCurrentLineNumber(expat));
      error_ = Error::withMessage(kErrorDomain, static_cast<std::int64_t>(code), text);
    }
    // error_ is set by now, so the delegate can also read it through parserError().
    if (state.delegate) state.delegate->parseErrorOccurred(*this, error_);
  } else if (state.delegate) {
    state.delegate->parserDidEndDocument(*this);
  }
  XML_ParserFree(expat);
  return ok;
}

}  // namespace pf
