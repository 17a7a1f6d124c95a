// Text helpers: UTF-16 counting on UTF-8 strings, the platform's lenient
// number value of a text, and printf-style formatting into std::string.
//
// Strings are UTF-8 everywhere; where the system counts characters (lengths,
// limits, ranges, substrings) it counts UTF-16 code units, as the phone does.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pf::text {

// Not found, as the platform's NSNotFound.
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// UTF-8 <-> UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s);

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// Length in UTF-16 code units.
std::size_t utf16Length(std::string_view utf8);
// The UTF-16 range [location, location + length), clamped to the text. A
// range edge that falls inside a surrogate pair takes the whole pair.
std::string utf16Substring(std::string_view utf8, std::size_t location, std::size_t length);
std::string utf16SubstringFrom(std::string_view utf8, std::size_t location);
std::string utf16SubstringTo(std::string_view utf8, std::size_t end);
// UTF-16 index of the first occurrence of `needle` at or after `from`, or kNotFound.
std::size_t utf16IndexOf(std::string_view haystack, std::string_view needle, std::size_t from = 0);
// The UTF-16 unit at `index` (0 when out of range).
char16_t utf16CharAt(std::string_view utf8, std::size_t index);

// The platform's lenient number value of a text: leading blanks, an optional
// sign, digits, and stop at the first character that does not fit; no digits
// gives 0 ("x" -> 0, " 12ab" -> 12, "-3.5e2x" -> -350). Integer values that
// overflow clamp to the type's range.
std::int32_t intValue(std::string_view s);
std::int64_t integerValue(std::string_view s);
double doubleValue(std::string_view s);
float floatValue(std::string_view s);
// True on a leading "Y", "y", "T", "t" or a non-zero digit (after blanks,
// sign and leading zeros), as the platform's boolValue.
bool boolValue(std::string_view s);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list args);

// Trims blanks and line ends at both ends.
std::string trim(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace pf::text
