/*
 * Works on UTF-8 strings whose positions are counted in UTF-16 code units, and reads numbers out
 * of loosely written text. The UTF-16 functions share decodeOne, so lengths, indexes and
 * substrings agree with each other even on malformed input; isValidUtf8 is a separate, strict
 * check that refuses such input. Substring, search and character access convert the whole text
 * with toUtf16 first, and their cost grows with its length. The integer and floating-point readers
 * both cut out a numericPrefix before they compute a value, while boolValue scans the text itself.
 */
#include "platform/foundation/Text.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include <locale.h>
#include <stdlib.h>

namespace pf::text {

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid input gives U+FFFD
// and consumes one byte.
char32_t decodeOne(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Gives the six payload bits of the byte k places on, or -1 when the text ends first or the byte
  // is not of the form 10xxxxxx.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length; a smaller result is an overlong form, such as
  // C0 80 for zero.
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
  for (int k = 1; k < len; ++k) {
    int b = cont(static_cast<std::size_t>(k));
    if (b < 0) {
      // Step over the lead byte only, so the next call looks at the following byte afresh. A
      // cut-off E2 82 therefore gives two U+FFFD, and a valid character after a broken sequence is
      // not swallowed.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | static_cast<char32_t>(b);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}


bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The numeric prefix of `s` after blanks: [sign] digits [. digits] [e [sign] digits]
// (fraction and exponent only when `allowFraction`). Empty when no digit.
std::string_view numericPrefix(std::string_view s, bool allowFraction) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  std::size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    ++i;
    ++digits;
  }
  if (allowFraction && i < s.size() && s[i] == '.') {
    // j looks ahead and i moves only when there is a digit on either side of the point: "1." and
    // ".5" are taken, a lone "." is not.
    std::size_t j = i + 1;
    std::size_t frac = 0;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
      ++j;
      ++frac;
    }
    if (digits + frac > 0) {
      i = j;
      digits += frac;
    }
  }
  if (digits == 0) return {};
  if (allowFraction && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
      ++j;
      ++expDigits;
    }
    // An "e" without digits after it stays outside the number, so "2e+" yields "2".
    if (expDigits > 0) i = j;
  }
  return s.substr(start, i - start);
}

template <class T>
T parseInteger(std::string_view s) {
  // The prefix holds at most one sign and then only digits, which lets the loop below subtract '0'
  // without a check.
  std::string_view p = numericPrefix(s, false);
  if (p.empty()) return 0;
  bool negative = p[0] == '-';
  if (p[0] == '+' || p[0] == '-') p.remove_prefix(1);
  // Accumulate with clamping: the platform saturates on overflow.
  using U = unsigned long long;
  // The negative range reaches one further than the positive one, so the magnitude may go up to
  // max + 1 when there is a minus sign.
  const U limit = negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1
                           : static_cast<U>(std::numeric_limits<T>::max());
  U acc = 0;
  // With a 32-bit limit of 2147483647 and acc at 214748364, a digit 7 still fits, since (limit -
  // 7) / 10 is 214748364; a digit 8 gives 214748363 and clamps.
  for (char c : p) {
    const U digit = static_cast<U>(c - '0');
    // Checked before the step, so the accumulator never wraps on the way.
    if (acc > (limit - digit) / 10) {
      acc = limit;
      break;
    }
    acc = acc * 10 + digit;
  }
  if (negative) {
    // The magnitude of the minimum does not fit the signed type (for 64 bits not even long long),
    // so it is returned directly and not by negation.
    if (acc == static_cast<U>(std::numeric_limits<T>::max()) + 1) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<long long>(acc));
  }
  return static_cast<T>(acc);
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // C0 and C1 could only start overlong two-byte forms, so the range begins at C2 and the length
    // check further down needs no two-byte case.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads s[i + k] without a bounds check.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a sequence never gives more units than it has bytes (four bytes give two
  // units, one bad byte gives one).
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = decodeOne(utf8, i);
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split ten and ten. U+1F600 leaves 0xF600, which
      // gives D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // A high surrogate counts as half of a pair only when a low one follows directly; otherwise
    // the next branch replaces it.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    appendUtf8(out, c);
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size()) n += decodeOne(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::string utf16Substring(std::string_view utf8, std::size_t location, std::size_t length) {
  std::u16string u = toUtf16(utf8);
  if (location >= u.size()) return "";
  // Compared by subtraction because location + length could wrap; utf16SubstringFrom passes the
  // largest size_t as its length.
  std::size_t end = length > u.size() - location ? u.size() : location + length;
  // Keep surrogate pairs whole.
  if (location > 0 && u[location] >= 0xDC00 && u[location] <= 0xDFFF) --location;
  // For an emoji between "a" and "b" the units are a, D83D, DE00, b. The range (0, 2) ends after
  // D83D and grows to three units, and (2, 1) starts on DE00 and moves back to 1. toUtf16 emits
  // surrogates only in pairs, so the neighbour is always the other half.
  if (end < u.size() && end > 0 && u[end - 1] >= 0xD800 && u[end - 1] <= 0xDBFF) ++end;
  return fromUtf16(std::u16string_view(u).substr(location, end - location));
}

std::string utf16SubstringFrom(std::string_view utf8, std::size_t location) {
  return utf16Substring(utf8, location, std::numeric_limits<std::size_t>::max());
}

std::string utf16SubstringTo(std::string_view utf8, std::size_t end) {
  return utf16Substring(utf8, 0, end);
}

std::size_t utf16IndexOf(std::string_view haystack, std::string_view needle, std::size_t from) {
  std::u16string h = toUtf16(haystack);
  std::u16string n = toUtf16(needle);
  // An empty needle counts as not found, unlike std::string::find, which would match it at once.
  if (n.empty() || from > h.size()) return kNotFound;
  auto pos = h.find(n, from);
  return pos == std::u16string::npos ? kNotFound : pos;
}

// Half of a surrogate pair may be returned. A 0 can also be a real U+0000 in the text. Each call
// converts the whole text, so to walk many indexes convert once with toUtf16.
char16_t utf16CharAt(std::string_view utf8, std::size_t index) {
  std::u16string u = toUtf16(utf8);
  return index < u.size() ? u[index] : 0;
}

std::int32_t intValue(std::string_view s) { return parseInteger<std::int32_t>(s); }
std::int64_t integerValue(std::string_view s) { return parseInteger<std::int64_t>(s); }

double doubleValue(std::string_view s) {
  std::string_view p = numericPrefix(s, true);
  if (p.empty()) return 0;
  // from_chars accepts a leading "-" but not a "+".
  if (p[0] == '+') p.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(p.data(), p.data() + p.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Outside the finite normal range: strtod follows the value's real
    // magnitude (digits and exponent together), giving infinity, a subnormal
    // or zero with the sign. The C locale keeps "." the decimal point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // The prefix is a view into a longer text, and strtod_l needs a terminated string that ends
    // where the number does.
    const std::string copy(p);
    return strtod_l(copy.c_str(), nullptr, cLocale);
  }
  return d;
}

float floatValue(std::string_view s) { return static_cast<float>(doubleValue(s)); }

bool boolValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  // The letters are tested before the sign is skipped, so "Y" is true but "+Y" is not.
  if (i < s.size() && (s[i] == 'Y' || s[i] == 'y' || s[i] == 'T' || s[i] == 't')) return true;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  // Only the first character after the zeros decides: "007" and "-1" are true, "0" and "0.5" are
  // false.
  return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  // The first pass uses up its va_list, so it runs on a copy and leaves args for a second pass
  // when the text is long.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return "";
  // n leaves out the terminating NUL, so 255 characters still fit the small buffer and 256 take
  // the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, args);
  return std::string(big.data(), static_cast<std::size_t>(n));
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace pf::text
