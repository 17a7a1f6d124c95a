/*
 * Flattens nested parameters depth first into pairs, then escapes and joins them. Escaping waits
 * until a pair is written, so the brackets added while flattening can be told apart by rule: kept
 * in fields, escaped in values. For example {"b": ["1", "2"], "A": {"x": "p&q"}} gives
 * A[x]=p%26q&b[]=1&b[]=2.
 */
#include "VsecSecurity/net/VSECQueryStringPair.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/StringEncoding.h"

namespace vsec {
namespace {

// Characters with a meaning of their own in a URL or query. Left alone, a "&" or "=" inside a
// value would be read as the end of a pair or of a field.
constexpr const char* kEscapedInAddition = ":/?&=;+!@#$()',*";
constexpr const char* kLeftInFieldNames = "[].";

std::string escape(const std::string& text, const char* leaveUnescaped, std::uint64_t stringEncoding) {
  // The bytes of the text in the encoding are escaped; a text the encoding
  // cannot hold keeps its UTF-8 bytes rather than vanishing.
  std::string bytes = pf::encoding::encodeText(text, stringEncoding).value_or(text);
  return pf::url::addPercentEscapes(bytes, leaveUnescaped, kEscapedInAddition);
}

// Compares case-folded Unicode text, so "A" sorts before "b". Names that differ only in case
// compare as equal, and the stable sort keeps them in the dictionary's order.
bool caseInsensitiveLess(const std::string& a, const std::string& b) {
  icu::UnicodeString ua = icu::UnicodeString::fromUTF8(a);
  icu::UnicodeString ub = icu::UnicodeString::fromUTF8(b);
  return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) < 0;
}

void appendPairs(const pf::Value& key, const pf::Value& value, std::vector<VSECQueryStringPair>& out) {
  if (value.isDictionary()) {
    std::vector<std::pair<std::string, pf::Value>> entries;
    for (const auto& [name, nested] : *value.dictionaryRef()) entries.emplace_back(name, nested);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return caseInsensitiveLess(a.first, b.first); });
    for (const auto& [name, nested] : entries) {
      // A nil entry is dropped, whereas a null one goes on as a pair and is written as the bare
      // field.
      if (nested.isNil()) continue;
      pf::Value nestedKey = key.isNil() ? pf::Value(name) : pf::Value(key.description() + "[" + name + "]");
      appendPairs(nestedKey, nested, out);
    }
  } else if (value.isArray()) {
    // Elements share one key without an index, so only their order tells them apart. An empty
    // array leaves no pair at all.
    pf::Value nestedKey(key.description() + "[]");
    for (const auto& element : *value.arrayRef()) appendPairs(nestedKey, element, out);
  } else {
    out.emplace_back(key, value);
  }
}

}  // namespace

VSECQueryStringPair::VSECQueryStringPair(pf::Value field, pf::Value value)
    : field_(std::move(field)), value_(std::move(value)) {}

std::string VSECQueryStringPair::URLEncodedStringValueWithEncoding(std::uint64_t stringEncoding) const {
  std::string field = escape(field_.description(), kLeftInFieldNames, stringEncoding);
  if (value_.isNilOrNull()) return field;
  return field + "=" + escape(value_.description(), "", stringEncoding);
}

std::vector<VSECQueryStringPair> VSECQueryStringPairsFromKeyAndValue(const pf::Value& key, const pf::Value& value) {
  std::vector<VSECQueryStringPair> out;
  appendPairs(key, value, out);
  return out;
}

std::string VSECQueryStringFromParametersWithEncoding(const pf::Value& parameters, std::uint64_t stringEncoding) {
  std::string out;
  bool first = true;
  for (const auto& pair : VSECQueryStringPairsFromKeyAndValue(pf::Value(), parameters)) {
    // A flag rather than a test for empty output, since a pair with an empty field and a null
    // value writes nothing yet still counts as the first.
    if (!first) out += '&';
    first = false;
    out += pair.URLEncodedStringValueWithEncoding(stringEncoding);
  }
  return out;
}

}  // namespace vsec
