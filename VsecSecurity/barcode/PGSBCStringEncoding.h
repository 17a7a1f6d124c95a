// Platform string-encoding numbers as the encoders use them, and conversion
// of UTF-8 text into one of them through iconv.
//
// The plain numbers are the platform's own values; a Core Foundation encoding
// n is the platform value 0x80000000 | n.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vsec {

using StringEncoding = std::uint64_t;

namespace encoding {
inline constexpr StringEncoding kASCII = 1;
inline constexpr StringEncoding kUTF8 = 4;
inline constexpr StringEncoding kISOLatin1 = 5;
inline constexpr StringEncoding kShiftJIS = 8;
inline constexpr StringEncoding kISOLatin2 = 9;
inline constexpr StringEncoding kWindowsCP1251 = 11;
inline constexpr StringEncoding kWindowsCP1252 = 12;
inline constexpr StringEncoding kWindowsCP1250 = 15;
inline constexpr StringEncoding kUTF16BigEndian = 0x90000100;
// The platform value of a Core Foundation encoding.
constexpr StringEncoding fromCoreFoundation(std::uint32_t cf) { return 0x80000000u | cf; }
inline constexpr StringEncoding kCP437 = fromCoreFoundation(0x0400);
inline constexpr StringEncoding kEUCCN = fromCoreFoundation(0x0930);
// No particular encoding (never equal to Shift_JIS).
inline constexpr StringEncoding kNone = ~StringEncoding{0};
}  // namespace encoding

// The iconv name of an encoding, or null when there is none.
const char* iconvNameOfEncoding(StringEncoding encoding);

// `utf8` in `encoding`; none when the text cannot be represented in it (or
// the encoding is unknown). An empty text gives an empty result.
std::optional<std::string> convertFromUtf8(std::string_view utf8, StringEncoding encoding);

}  // namespace vsec
