// Escaping of text written into XML (and HTML) documents.
//
// Only the characters that would end or change the markup are replaced;
// every other byte, control characters and UTF-8 sequences included, goes
// out as it is (the writers' peers read their documents byte for byte).
#pragma once

#include <string>
#include <string_view>

namespace pf::xml {

// Element content: "&" "<" ">" become "&amp;" "&lt;" "&gt;".
std::string escapeText(std::string_view text);
void appendEscapedText(std::string& out, std::string_view text);

// A value between double quotes: as escapeText, and '"' becomes "&quot;".
// "'" stays as it is.
std::string escapeAttribute(std::string_view text);
void appendEscapedAttribute(std::string& out, std::string_view text);

}  // namespace pf::xml
