// Common — the authorisation SDK's general string helpers: user agent,
// percent-encoding, digests, URLs of code paths, measuring, emoji and number
// tests, trimming and a pinyin transform. Lengths and ranges count UTF-16
// units, as the phone does. The text helpers are pure and callable from any
// thread; userAgentStr and the measures read the device, the screen and the
// bundle, which belong to the main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"

namespace auth {

namespace Common {

// A (location, length) pair in UTF-16 units.
struct Range {
  std::size_t location = 0;
  std::size_t length = 0;
  bool operator==(const Range&) const = default;
};

// A set of UTF-16 units.
using CharacterSet = std::function<bool(char16_t)>;
// Blanks and tabs (the platform's whitespace set); with line breaks.
CharacterSet whitespaceCharacterSet();
CharacterSet whitespaceAndNewlineCharacterSet();

// "<executable>/<version> (<machine>; iOS <system version>; Scale/<scale>)".
std::string userAgentStr();

// Every byte but A-Z a-z 0-9 "-._~" as %XX.
std::string URLEncoding(std::string_view text);
// "+" as a blank, then %XX decoded; nothing when the escapes do not decode
// to UTF-8.
std::optional<std::string> URLDecoding(std::string_view text);

// Lower-case hex digests: MD5 of the bytes up to the first zero byte, SHA-1
// of all of them.
std::string md5Str(std::string_view text);
std::string sha1Str(std::string_view text);

// The URL of a code path: a text beginning with "http" as it stands, any
// other after the service base URL (HUEGlobalConf); nothing for "" or a
// text that makes no valid URL.
std::optional<pf::URL> urlWithCodePath(std::string_view text);

// The size the text needs in `font` within `maxSize`, each side rounded up
// to a whole number and never beyond the maximum; zero for "".
pf::Size getSizeWithFont(std::string_view text, const pf::Font& font, pf::Size maxSize);
double getHeightWithFont(std::string_view text, const pf::Font& font, pf::Size maxSize);
double getWidthWithFont(std::string_view text, const pf::Font& font, pf::Size maxSize);

// True when a composed character of the text is an emoji of the SDK's table.
bool containsEmoji(std::string_view text);

// "1023.00 bytes", "1.50 KB", "1.00 M", "3.00 G".
std::string sizeDisplayWithByte(double bytes);

// Blanks and line breaks trimmed at both ends; isEmpty when nothing is left.
std::string trimWhitespace(std::string_view text);
bool isEmpty(std::string_view text);

// The whole text is one integer / one number, blanks around it allowed.
bool isPureInt(std::string_view text);
bool isPureFloat(std::string_view text);

// (count of leading members, the rest); (0, end of the last non-member).
Range rangeByTrimmingLeftCharactersInSet(std::string_view text, const CharacterSet& set);
Range rangeByTrimmingRightCharactersInSet(std::string_view text, const CharacterSet& set);
std::string stringByTrimmingLeftCharactersInSet(std::string_view text, const CharacterSet& set);
std::string stringByTrimmingRightCharactersInSet(std::string_view text, const CharacterSet& set);

// Latin letters of the text, without diacritics, in capitals: "中文" gives
// "ZHONG WEN".
std::string transformToPinyin(std::string_view text);

}  // namespace Common

}  // namespace auth
