// Percent-escaping of URL text and query items.
//
// The caller chooses which bytes stay as they are; everything else becomes
// "%XX" (upper-case hex) byte by byte, so UTF-8 text round-trips exactly.
// Decoding never turns "+" into a space: that is a form-encoding rule, left
// to the code that speaks form encoding.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf::url {

// A set of byte values (only ASCII ones are ever useful in a URL).
class CharacterSet {
 public:
  CharacterSet() = default;
  static CharacterSet of(std::string_view chars);
  // ALPHA / DIGIT / "-" / "." / "_" / "~"
  static CharacterSet unreserved();
  // The bytes allowed unescaped in each component (RFC 3986).
  static CharacterSet userAllowed();
  static CharacterSet passwordAllowed();
  static CharacterSet hostAllowed();
  static CharacterSet pathAllowed();
  static CharacterSet queryAllowed();
  static CharacterSet fragmentAllowed();

  bool contains(unsigned char c) const { return bits_.test(c); }
  CharacterSet with(std::string_view chars) const;
  CharacterSet without(std::string_view chars) const;
  CharacterSet unionWith(const CharacterSet& other) const;

 private:
  std::bitset<256> bits_;
};

// Every byte not in `allowed` becomes %XX. "%" itself is escaped unless the
// caller put it in `allowed`.
std::string percentEncode(std::string_view text, const CharacterSet& allowed);
// The same, appended to `out`.
void appendPercentEncoded(std::string& out, std::string_view text, const CharacterSet& allowed);

// The escaping rule of the platform's text services
// (CFURLCreateStringByAddingPercentEscapes): bytes that are not legal in a URL
// are escaped, and so are the legal ones listed in `legalToEscape`; the
// characters in `leaveUnescaped` are never escaped. Legal are ASCII letters,
// digits and ";/?:@&=+$,-_.!~*'()"; "%", "#", "[", "]", spaces, controls and
// every non-ASCII byte are not.
std::string addPercentEscapes(std::string_view text, std::string_view leaveUnescaped,
                              std::string_view legalToEscape);
// The bytes that rule leaves as they are, for a caller that escapes many texts
// with one rule and builds the set once.
CharacterSet addPercentEscapesAllowed(std::string_view leaveUnescaped, std::string_view legalToEscape);

// "%XX" sequences back to bytes. Empty when an escape is malformed ("%",
// "%4", "%zz").
std::optional<std::string> percentDecodeBytes(std::string_view text);
// As above, and also empty when the result is not valid UTF-8 (the platform
// gives no string then).
std::optional<std::string> percentDecode(std::string_view text);

// One "name=value" of a query. A name without "=" has no value (distinct
// from an empty value).
struct QueryItem {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const QueryItem&) const = default;
};

// Splits a query (without the "?") at "&" and decodes each name and value.
// Items whose escapes do not decode keep their raw text.
std::vector<QueryItem> parseQueryItems(std::string_view query);
// Joins items with "&", escaping each name and value with queryAllowed()
// minus "&", "=" and "+" (so a "+" in a value survives form decoding).
std::string encodeQueryItems(const std::vector<QueryItem>& items);

}  // namespace pf::url
