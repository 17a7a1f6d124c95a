/*
 * Turns a tree of parameters into query text. HMQueryStringFromParametersWithEncoding has flatten
 * walk the tree depth first into a list of pairs, then lets each pair escape itself and joins the
 * results with "&". Escaping comes after flattening and before joining, so the "=" and "&" that
 * give the text its structure stay unescaped.
 */
#include "VsecSecurity/net/HMQueryStringPair.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"

namespace vsec {
namespace {

// Legal in a URL, but they separate or mean something inside a query.
constexpr const char* kEscapedInQuery = ":/?&=;+!@#$()',*";

// The platform's caseInsensitiveCompare: case-folded, then UTF-16 unit order.
bool utf16CaseInsensitiveLess(const std::string& a, const std::string& b) {
  const std::u16string ua = pf::text::toUtf16(a);
  const std::u16string ub = pf::text::toUtf16(b);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = u_strCaseCompare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                         static_cast<int32_t>(ub.size()), U_FOLD_CASE_DEFAULT, &status);
  // When ICU reports an error, plain UTF-16 unit order decides instead.
  return U_SUCCESS(status) ? order < 0 : ua < ub;
}

// Appends the pairs of `value` to `out` by recursion. {"b": [1, 2], "A": "x"} gives A=x, b[]=1 and
// b[]=2, in that order; an empty array, set or dictionary adds nothing.
void flatten(const pf::Value& key, const pf::Value& value, std::vector<HMQueryStringPair>& out) {
  if (value.isDictionary()) {
    std::vector<std::string> keys = value.keys();
    // The sort is stable, so keys that differ only in case keep the order keys() gave them.
    std::stable_sort(keys.begin(), keys.end(), utf16CaseInsensitiveLess);
    for (const std::string& nested : keys) flatten(pf::Value(nested), value.get(nested), out);
  } else if (value.isArray()) {
    // The suffix grows with each level: the elements of an array inside the array under "a" get
    // the key "a[][]".
    const pf::Value arrayKey(key.description() + "[]");
    for (std::size_t i = 0; i < value.count(); ++i) flatten(arrayKey, value.at(i), out);
  } else if (auto set = value.objectAs<HMQueryValueSet>()) {
    for (const pf::Value& member : set->members()) flatten(key, member, out);
  } else {
    out.emplace_back(key, value);
  }
}

}  // namespace

std::string HMQueryStringPair::URLEncodedStringValueWithEncoding(std::uint64_t stringEncoding) const {
  std::string key = HMPercentEscapedQueryKey(field_.description(), stringEncoding);
  if (value_.isNilOrNull()) return key;
  return key + "=" + HMPercentEscapedQueryValue(value_.description(), stringEncoding);
}

std::string HMQueryStringFromParametersWithEncoding(const pf::Value& parameters, std::uint64_t stringEncoding) {
  std::string out;
  bool first = true;
  for (const HMQueryStringPair& pair : HMQueryStringPairsFromKeyAndValue(pf::Value(), parameters)) {
    if (!first) out += '&';
    first = false;
    out += pair.URLEncodedStringValueWithEncoding(stringEncoding);
  }
  return out;
}

std::vector<HMQueryStringPair> HMQueryStringPairsFromKeyAndValue(const pf::Value& key, const pf::Value& value) {
  std::vector<HMQueryStringPair> out;
  flatten(key, value, out);
  return out;
}

std::string HMPercentEscapedQueryKey(const std::string& text, std::uint64_t) {
  // Brackets are spared here so that the "[]" flatten adds to array keys stays as it is; in a
  // value they are escaped.
  return pf::url::addPercentEscapes(text, "[].", kEscapedInQuery);
}

std::string HMPercentEscapedQueryValue(const std::string& text, std::uint64_t) {
  return pf::url::addPercentEscapes(text, "", kEscapedInQuery);
}

}  // namespace vsec
