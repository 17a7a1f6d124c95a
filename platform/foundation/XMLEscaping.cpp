/*
 * Reads the input once and appends to the caller's string, so the "&" of an entity just written is
 * not escaped again; a flag tells attribute values from element content.
 */
#include "platform/foundation/XMLEscaping.h"

namespace pf::xml {
namespace {

void appendEscaped(std::string& out, std::string_view text, bool attribute) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        // Element content keeps a quote as it is, through the default case.
        [[fallthrough]];
      default: out += c;
    }
  }
}

}  // namespace

std::string escapeText(std::string_view text) {
  std::string out;
  appendEscaped(out, text, false);
  return out;
}

void appendEscapedText(std::string& out, std::string_view text) { appendEscaped(out, text, false); }

std::string escapeAttribute(std::string_view text) {
  std::string out;
  appendEscaped(out, text, true);
  return out;
}

void appendEscapedAttribute(std::string& out, std::string_view text) { appendEscaped(out, text, true); }

}  // namespace pf::xml
