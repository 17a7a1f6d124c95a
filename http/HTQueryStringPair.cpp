#include "http/HTQueryStringPair.h"

#include <algorithm>

#include "http/HTParameterSet.h"
#include "http/internal/HTStringEncoding.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"

namespace http {
namespace {

// Legal in a URL, but they separate or mean something inside a query.
constexpr const char* kAlwaysEscaped = ":/?&=;+!@#$()',*";

std::string escape(const std::string& text, std::uint64_t encoding, const char* leaveUnescaped) {
  // Text with no form in the encoding is escaped as UTF-8.
  std::string bytes = internal::encodeText(text, encoding).value_or(text);
  return pf::url::addPercentEscapes(bytes, leaveUnescaped, kAlwaysEscaped);
}

// The platform's plain string comparison orders by UTF-16 code units.
bool lessByText(const std::string& a, const std::string& b) { return pf::text::toUtf16(a) < pf::text::toUtf16(b); }

void flatten(const std::optional<std::string>& key, const pf::Value& value, std::vector<HTQueryStringPair>& out) {
  if (value.isDictionary()) {
    std::vector<std::string> keys = value.keys();
    std::stable_sort(keys.begin(), keys.end(), lessByText);
    for (const auto& k : keys) {
      pf::Value entry = value.get(k);
      if (entry.isNil()) continue;
      flatten(key ? *key + "[" + k + "]" : k, entry, out);
    }
  } else if (value.isArray()) {
    std::string keyText = key.value_or("(null)");
    for (std::size_t i = 0; i < value.count(); ++i) flatten(keyText, value.at(i), out);
  } else if (auto set = value.isObject() ? std::dynamic_pointer_cast<HTParameterSet>(value.object()) : nullptr) {
    pf::Array elements = set->allObjects();
    std::stable_sort(elements.begin(), elements.end(),
                     [](const pf::Value& a, const pf::Value& b) { return lessByText(HTTextForm(a), HTTextForm(b)); });
    for (const auto& element : elements) flatten(key, element, out);
  } else {
    out.emplace_back(key, value);
  }
}

}  // namespace

std::string HTTextForm(const pf::Value& value) {
  if (value.isString()) return value.string();
  if (value.isNumber()) return value.stringValue();
  if (value.isNull()) return "<null>";
  if (value.isNil()) return "(null)";
  return value.description();
}

std::string HTQueryStringPair::URLEncodedStringValueWithEncoding(std::uint64_t stringEncoding) const {
  std::string key = HTPercentEscapedQueryKey(field_.value_or("(null)"), stringEncoding);
  if (value_.isNilOrNull()) return key;
  return key + "=" + HTPercentEscapedQueryValue(HTTextForm(value_), stringEncoding);
}

std::vector<HTQueryStringPair> HTFlattenedQueryStringPairs(const std::optional<std::string>& key,
                                                           const pf::Value& value) {
  std::vector<HTQueryStringPair> out;
  flatten(key, value, out);
  return out;
}

std::string HTPercentEscapedQueryKey(const std::string& text, std::uint64_t stringEncoding) {
  return escape(text, stringEncoding, "[].");
}

std::string HTPercentEscapedQueryValue(const std::string& text, std::uint64_t stringEncoding) {
  return escape(text, stringEncoding, "");
}

std::string HTQueryStringFromParameters(const pf::Value& parameters, std::uint64_t stringEncoding) {
  std::string out;
  bool first = true;
  for (const auto& pair : HTFlattenedQueryStringPairs(std::nullopt, parameters)) {
    if (!first) out += "&";
    first = false;
    out += pair.URLEncodedStringValueWithEncoding(stringEncoding);
  }
  return out;
}

}  // namespace http
