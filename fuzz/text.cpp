// Text helpers: the lenient number values agree with the C library's
// strtoll/strtod on the same text (the platform's rules are theirs, without
// hex, inf or nan), UTF-8 <-> UTF-16 round-trips valid text and repairs the
// rest to valid text, and UTF-16 lengths and substrings agree.
#include "platform/foundation/Text.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Where strtod reads more than the platform does: hex numbers, inf, nan.
bool strtodReadsMore(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  if (c == 'i' || c == 'I' || c == 'n' || c == 'N') return true;
  return c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  namespace text = pf::text;
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const std::string cString(s.substr(0, s.find('\0')));
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));

  // Numbers.
  errno = 0;
  const long long expectedInteger = std::strtoll(cString.c_str(), nullptr, 10);
  fuzz::check(text::integerValue(s) == expectedInteger, "integerValue agrees with strtoll",
              [&] { return std::string(cString.substr(0, 200)); });
  const long long clamped =
      std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, expectedInteger));
  fuzz::check(text::intValue(s) == clamped, "intValue agrees with strtoll, clamped");
  if (!strtodReadsMore(cString)) {
    const double expected = strtod_l(cString.c_str(), nullptr, cLocale);
    const double got = text::doubleValue(s);
    fuzz::check(fuzz::sameDouble(got, expected) && std::signbit(got) == std::signbit(expected),
                "doubleValue agrees with strtod",
                [&] { return std::string(cString.substr(0, 500)); });
  }
  (void)text::boolValue(s);

  // UTF-8 <-> UTF-16.
  const std::u16string u = text::toUtf16(s);
  fuzz::check(text::utf16Length(s) == u.size(), "utf16Length counts what toUtf16 gives");
  const std::string back = text::fromUtf16(u);
  fuzz::check(text::isValidUtf8(back), "fromUtf16 gives valid UTF-8");
  if (text::isValidUtf8(s)) {
    fuzz::check(back == s, "valid UTF-8 round-trips through UTF-16");
  } else {
    fuzz::check(text::toUtf16(back) == u, "repaired text is stable");
  }

  // Substrings: taken on a UTF-16 range, they are valid text and hold whole pairs.
  if (size >= 2) {
    const std::size_t location = data[0] % (u.size() + 2);
    const std::size_t length = data[1] % (u.size() + 2);
    const std::string part = text::utf16Substring(s, location, length);
    fuzz::check(text::isValidUtf8(part), "utf16Substring gives valid UTF-8");
    const std::size_t n = text::utf16Length(part);
    fuzz::check(n <= length + 2 && (location < u.size() || n == 0),
                "utf16Substring stays within the range (a pair at each edge may add a unit)");
    if (n > 0) {
      const std::size_t at = text::utf16IndexOf(back, part, 0);
      fuzz::check(at != text::kNotFound, "a substring is found in its text");
    }
  }

  const std::string trimmed = text::trim(s);
  fuzz::check(text::trim(trimmed) == trimmed, "trim is idempotent");
  return 0;
}
