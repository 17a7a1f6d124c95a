/*
 * Turns values into script source text. One recursive writer appends each value to a single output
 * string, passing strings and dictionary keys to an escaper and floating-point numbers to a
 * formatter. A call is built by checking the function path first, then writing the arguments
 * between parentheses with the same writer. Nothing is kept between calls.
 */
#include "platform/jsc/ScriptCall.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/foundation/Log.h"

namespace pf {

namespace {

void appendStringLiteral(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line in older script
    // grammars, which would end the string literal early.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
}

void appendNumber(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "Infinity" : "-Infinity";
  } else {
    char buf[64];
    // Gives the shortest text that reads back as the same double, with a dot whatever the locale:
    // 0.1 stays 0.1.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, ec == std::errc() ? end : buf);
  }
}

void appendLiteral(std::string& out, const pf::Value& v, int depth) {
  using Kind = pf::Value::Kind;
  // Bounds the recursion: the outermost value is at depth 0, so values down to depth 64 are
  // written and whatever sits at depth 65 becomes null.
  if (depth > 64) {
    out += "null";
    return;
  }
  switch (v.kind()) {
    case Kind::Bool: out += v.boolValue() ? "true" : "false"; return;
    case Kind::String: appendStringLiteral(out, v.string()); return;
    case Kind::Array: {
      out.push_back('[');
      for (std::size_t i = 0; i < v.count(); ++i) {
        if (i) out.push_back(',');
        appendLiteral(out, v.at(i), depth + 1);
      }
      out.push_back(']');
      return;
    }
    case Kind::Dictionary: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : *v.dictionaryRef()) {
        if (!first) out.push_back(',');
        first = false;
        appendStringLiteral(out, key);
        out.push_back(':');
        appendLiteral(out, item, depth + 1);
      }
      out.push_back('}');
      return;
    }
    default: break;
  }
  if (v.isInteger()) {
    // Unsigned values take their own branch because one above 9223372036854775807 does not fit a
    // signed 64-bit integer.
    out += v.kind() == Kind::UInt64 ? std::to_string(v.unsignedLongLongValue())
                                    : std::to_string(v.integerValue());
  } else if (v.isFloating()) {
    appendNumber(out, v.doubleValue());
  } else {
    out += "null";
  }
}

}  // namespace

std::string scriptLiteral(const pf::Value& value) {
  std::string out;
  appendLiteral(out, value, 0);
  return out;
}

bool isScriptFunctionPath(std::string_view path) {
  if (path.empty()) return false;
  // True where a part must begin: at the start and after each dot. So "a..b" fails at the second
  // dot, "a.1b" at the digit, and "a." at the final check, its last part being empty.
  bool partStart = true;
  for (char c : path) {
    if (c == '.') {
      if (partStart) return false;
      partStart = true;
      continue;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && !partStart)) return false;
    partStart = false;
  }
  return !partStart;
}

std::string scriptCall(std::string_view functionPath, const std::vector<pf::Value>& arguments) {
  // The path is copied into the script unescaped, so this check has to come before any text is
  // built.
  if (!isScriptFunctionPath(functionPath)) {
    logf("scriptCall: refused function name \"%.*s\"", static_cast<int>(functionPath.size()),
         functionPath.data());
    return {};
  }
  std::string out(functionPath);
  out.push_back('(');
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) out.push_back(',');
    appendLiteral(out, arguments[i], 0);
  }
  out.push_back(')');
  return out;
}

}  // namespace pf
