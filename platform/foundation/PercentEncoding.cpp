/*
 * Escapes bytes as "%XX", reverses that, and splits and joins URL query strings on top of both. A
 * 256-bit table, indexed by byte value, decides what stays literal; the component tables are
 * function-local statics, built on first use and handed out by copy. Encoding passes through
 * appendPercentEncoded, while query parsing decodes through percentDecode, which adds a UTF-8
 * check to percentDecodeBytes.
 */
#include "platform/foundation/PercentEncoding.h"

#include "platform/foundation/Text.h"

namespace pf::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Accepts both letter cases, though the encoder writes only upper case; -1 marks a non-hex
// character, so callers must test the sign before combining digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sets below are built once: a set is a plain bit table (nothing to
// destroy at exit), and rebuilding one costs more than most texts it escapes.
const CharacterSet& alnum() {
  static const CharacterSet set =
      CharacterSet::of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  return set;
}

// What the platform's text services count as legal in a URL.
const CharacterSet& legalInURL() {
  static const CharacterSet set = alnum().with(";/?:@&=+$,-_.!~*'()");
  return set;
}

constexpr std::string_view kSubDelims = "!$&'()*+,;=";

}  // namespace

CharacterSet CharacterSet::of(std::string_view chars) { return CharacterSet().with(chars); }

CharacterSet CharacterSet::with(std::string_view chars) const {
  CharacterSet out = *this;
  // The cast keeps bytes from 0x80 up in the range 128 to 255; where char is signed, they would
  // otherwise turn into huge indexes and make set() throw.
  for (char c : chars) out.bits_.set(static_cast<unsigned char>(c));
  return out;
}

CharacterSet CharacterSet::without(std::string_view chars) const {
  CharacterSet out = *this;
  for (char c : chars) out.bits_.reset(static_cast<unsigned char>(c));
  return out;
}

CharacterSet CharacterSet::unionWith(const CharacterSet& other) const {
  CharacterSet out = *this;
  out.bits_ |= other.bits_;
  return out;
}

CharacterSet CharacterSet::unreserved() {
  static const CharacterSet set = alnum().with("-._~");
  return set;
}
CharacterSet CharacterSet::userAllowed() {
  static const CharacterSet set = unreserved().with(kSubDelims);
  return set;
}
// ":" is not in this set, so one inside a user name or password is escaped and cannot pass for the
// separator between them.
CharacterSet CharacterSet::passwordAllowed() { return userAllowed(); }
CharacterSet CharacterSet::hostAllowed() {
  // Brackets and colons stay literal for IPv6 hosts such as "[::1]".
  static const CharacterSet set = unreserved().with(kSubDelims).with("[]:");
  return set;
}
CharacterSet CharacterSet::pathAllowed() {
  static const CharacterSet set = unreserved().with(kSubDelims).with(":@/");
  return set;
}
CharacterSet CharacterSet::queryAllowed() {
  static const CharacterSet set = unreserved().with(kSubDelims).with(":@/?");
  return set;
}
CharacterSet CharacterSet::fragmentAllowed() { return queryAllowed(); }

void appendPercentEncoded(std::string& out, std::string_view text, const CharacterSet& allowed) {
  out.reserve(out.size() + text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (allowed.contains(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High four bits first, then low: byte 0xE9 becomes "%E9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

std::string percentEncode(std::string_view text, const CharacterSet& allowed) {
  std::string out;
  appendPercentEncoded(out, text, allowed);
  return out;
}

CharacterSet addPercentEscapesAllowed(std::string_view leaveUnescaped, std::string_view legalToEscape) {
  // Removal comes before addition, so a character listed in both arguments stays unescaped.
  return legalInURL().without(legalToEscape).with(leaveUnescaped);
}

std::string addPercentEscapes(std::string_view text, std::string_view leaveUnescaped,
                              std::string_view legalToEscape) {
  return percentEncode(text, addPercentEscapesAllowed(leaveUnescaped, legalToEscape));
}

std::optional<std::string> percentDecodeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" at i = 0 gives 2 >= 2 and fails, while "%41"
    // gives 2 >= 3 and goes on.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own increment steps past the "%".
    i += 2;
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  auto bytes = percentDecodeBytes(text);
  if (!bytes || !pf::text::isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

std::vector<QueryItem> parseQueryItems(std::string_view query) {
  std::vector<QueryItem> items;
  // Without this exit the loop below would run once and yield one item with an empty name.
  if (query.empty()) return items;
  std::size_t start = 0;
  // "<=" lets a trailing "&" produce a last, empty-named item: for "a&", start reaches 2, equal to
  // the size. The next start is size + 1, which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    QueryItem item;
    // Only the first "=" splits, and it does so before decoding: "a=b%3Dc=d" gives name "a" and
    // value "b=c=d".
    std::size_t eq = part.find('=');
    std::string_view name = eq == std::string_view::npos ? part : part.substr(0, eq);
    // Name and value fall back separately, so a malformed value leaves a decoded name intact.
    item.name = percentDecode(name).value_or(std::string(name));
    if (eq != std::string_view::npos) {
      std::string_view value = part.substr(eq + 1);
      item.value = percentDecode(value).value_or(std::string(value));
    }
    items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

std::string encodeQueryItems(const std::vector<QueryItem>& items) {
  static const CharacterSet allowed = CharacterSet::queryAllowed().without("&=+");
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back('&');
    appendPercentEncoded(out, items[i].name, allowed);
    // Keeps a missing value apart from an empty one: "a" against "a=".
    if (items[i].value) {
      out.push_back('=');
      appendPercentEncoded(out, *items[i].value, allowed);
    }
  }
  return out;
}

}  // namespace pf::url
