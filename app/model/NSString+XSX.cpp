/*
 * Validates form text, maps short labels to codes and back, and converts between JSON text and
 * values, all through free functions. The pattern validators share one path: a function made by
 * XSX_PATTERN hands out a pattern compiled on first use, and matchesWhole runs it over the text. A
 * pattern that did not compile, or an ICU error, ends in false. Those cached patterns are the only
 * state held here, and the calls may come in any order.
 */
#include "app/model/NSString+XSX.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NoDestructor.h"

namespace app {

namespace XSX {
namespace {

// A compiled pattern; null when it does not compile (then nothing matches).
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
  if (U_FAILURE(status)) {
    return nullptr;
  }
  return compiled;
}

// The pattern covers the whole text.
bool matchesWhole(const icu::RegexPattern* pattern, const std::string& text) {
  if (!pattern) {
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) {
    return false;
  }
  bool matched = matcher->matches(status);
  // An error raised while matching also counts as no match, so the status is read after the call.
  return U_SUCCESS(status) && matched;
}

// The patterns are compiled once (thread-safe static initialisation) and
// shared; every match makes its own matcher.
#define XSX_PATTERN(name, text)                                  \
  const icu::RegexPattern* name() {                              \
    static const pf::NoDestructor<std::unique_ptr<icu::RegexPattern>> p(compile(text)); \
    return p->get();                                             \
  }

// Each line defines a function returning its shared pattern. In this first one, 14 or 17 digits
// and a last digit or X make 15 or 18 characters.
XSX_PATTERN(identityCardPattern, R"(^(\d{14}|\d{17})(\d|[xX])$)")
XSX_PATTERN(mobilePattern, R"(^((13[0-9])|(15[^4,\D])|(18[0,0-9]))\d{8}$)")
XSX_PATTERN(emailPattern, R"([A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,4})")
XSX_PATTERN(passwordPattern, R"([a-z|A-Z|0-9]*)")
XSX_PATTERN(mobileNumberPattern1, R"(^1(3[0-9]|5[0-35-9]|8[025-9])\d{8}$)")
XSX_PATTERN(mobileNumberPattern2, R"(^1(34[0-8]|(3[5-9]|5[017-9]|8[278])\d)\d{7}$)")
XSX_PATTERN(mobileNumberPattern3, R"(^1((33|53|8[09])[0-9]|349)\d{7}$)")
XSX_PATTERN(mobileNumberPattern4, R"(^1(3[0-2]|5[256]|8[56])\d{8}$)")

#undef XSX_PATTERN

bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

bool isEmply(const pf::Value& value) {
  if (value.isNilOrNull()) {
    return true;
  }
  std::string text = value.isString() ? value.string() : value.description();
  const char* s = text.data();
  std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Advances i past a whole character, so a multi-byte space such as U+3000 is judged as one. A
    // malformed sequence gives a negative c, which is no blank.
    U8_NEXT(s, i, length, c);
    if (!isBlank(c)) {
      // Something other than blanks: since trimming only removes blanks
      // from the ends, the text is not empty.
      return false;
    }
  }
  return true;
}

bool validateIdentityCard(const std::string& text) {
  if (text.empty()) {
    return false;
  }
  return matchesWhole(identityCardPattern(), text);
}

// 15 may be followed by any digit but 4, so 15000000000 passes and 15400000000 does not.
bool validateMobile(const std::string& text) { return matchesWhole(mobilePattern(), text); }

bool isMobileNumber(const std::string& text) {
  // The patterns overlap, and together they differ from mobilePattern: 18100000000 passes
  // validateMobile, yet none of these four allows 181.
  return matchesWhole(mobileNumberPattern1(), text) || matchesWhole(mobileNumberPattern2(), text) ||
         matchesWhole(mobileNumberPattern3(), text) || matchesWhole(mobileNumberPattern4(), text);
}

bool isValidateEmail(const std::string& text) { return matchesWhole(emailPattern(), text); }

// The star accepts zero characters, so an empty text passes; no length is tested.
bool examinePassWord(const std::string& text) { return matchesWhole(passwordPattern(), text); }

bool isValidZipcode(const std::string& text) {
  // This counts bytes, so two full-width digits also reach six; the loop then refuses them, as
  // their bytes lie outside '0' to '9'.
  if (text.size() != 6) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Compares exact UTF-8 bytes without trimming: "男" gives "1", while "男 " gives "".
std::string isSex(const std::string& text) {
  if (text == "女") return "0";
  if (text == "男") return "1";
  return "";
}

std::string isSexToH(const std::string& text) {
  if (text == "0") return "女";
  if (text == "1") return "男";
  return "";
}

std::string isOperator(const std::string& text) {
  if (text == "移动") return "1";
  if (text == "联通") return "2";
  if (text == "电信") return "3";
  return "";
}

std::string isOperatorToH(const std::string& text) {
  if (text == "1") return "移动";
  if (text == "2") return "联通";
  if (text == "3") return "电信";
  return "";
}

pf::Value stringToDictionaryJson(const std::string& json) {
  // Fragments are not allowed here, so the text 5 gives nil, while toArrayOrNSDictionary reads it
  // as a number.
  return pf::JSONSerialization::read(json);
}

std::string dictToJsonString(const pf::Value& object) {
  if (!object.isArray() && !object.isDictionary()) {
    return "";
  }
  return pf::JSONSerialization::write(object);
}

pf::Value toArrayOrNSDictionary(const std::string& json) {
  pf::ErrorPtr error;
  pf::Value value = pf::JSONSerialization::read(json, &error, {.allowFragments = true});
  // The error decides: whatever a failed read returned is dropped for nil.
  return error ? pf::Value() : value;
}

}  // namespace XSX

}  // namespace app
