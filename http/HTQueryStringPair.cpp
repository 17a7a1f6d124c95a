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

// The bytes a key and a value keep as they are; built once (plain bit tables,
// nothing to destroy at exit).
const pf::url::CharacterSet& keyAllowed() {
  static const pf::url::CharacterSet set = pf::url::addPercentEscapesAllowed("[].", kAlwaysEscaped);
  return set;
}
const pf::url::CharacterSet& valueAllowed() {
  static const pf::url::CharacterSet set = pf::url::addPercentEscapesAllowed("", kAlwaysEscaped);
  return set;
}

void appendEscaped(std::string& out, std::string_view text, std::uint64_t encoding,
                   const pf::url::CharacterSet& allowed) {
  // UTF-8 text is already its own bytes.
  if (encoding == internal::kUTF8StringEncoding) {
    pf::url::appendPercentEncoded(out, text, allowed);
    return;
  }
  // Text with no form in the encoding is escaped as UTF-8.
  std::optional<std::string> bytes = internal::encodeText(text, encoding);
  pf::url::appendPercentEncoded(out, bytes ? std::string_view(*bytes) : text, allowed);
}

// "key=value" (the key alone for nil or null) appended to `out`.
void appendPair(std::string& out, const std::string* field, const pf::Value& value, std::uint64_t encoding) {
  appendEscaped(out, field ? std::string_view(*field) : std::string_view("(null)"), encoding, keyAllowed());
  if (value.isNilOrNull()) return;
  out.push_back('=');
  if (value.isString()) {
    appendEscaped(out, value.string(), encoding, valueAllowed());
  } else {
    appendEscaped(out, HTTextForm(value), encoding, valueAllowed());
  }
}

bool bytesAreASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The platform's plain string comparison orders by UTF-16 code units; for
// ASCII text that is the order of the bytes, which needs no conversion.
bool lessByText(std::string_view a, std::string_view b) {
  if (bytesAreASCII(a) && bytesAreASCII(b)) return a < b;
  return pf::text::toUtf16(a) < pf::text::toUtf16(b);
}

// Calls `emit(field, value)` for every pair of `value` under `key` (null: no
// key, as at the top level), in order.
template <class Emit>
void flatten(const std::string* key, const pf::Value& value, Emit& emit) {
  if (auto dictionary = value.dictionaryRef()) {
    // Parameter dictionaries are small: up to kInPlace entries are ordered
    // on the stack, by a stable insertion sort, with no buffer to allocate.
    constexpr std::size_t kInPlace = 16;
    const pf::Dictionary::Entry* inPlace[kInPlace];
    std::vector<const pf::Dictionary::Entry*> onHeap;
    const pf::Dictionary::Entry** entries = inPlace;
    const std::size_t count = dictionary->size();
    if (count > kInPlace) {
      onHeap.resize(count);
      entries = onHeap.data();
    }
    std::size_t filled = 0;
    for (const auto& entry : *dictionary) entries[filled++] = &entry;
    auto byKey = [](const auto* a, const auto* b) { return lessByText(a->first, b->first); };
    if (count > kInPlace) {
      std::stable_sort(entries, entries + count, byKey);
    } else {
      for (std::size_t i = 1; i < count; ++i) {
        const pf::Dictionary::Entry* moving = entries[i];
        std::size_t j = i;
        for (; j > 0 && byKey(moving, entries[j - 1]); --j) entries[j] = entries[j - 1];
        entries[j] = moving;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      const pf::Dictionary::Entry* entry = entries[i];
      if (entry->second.isNil()) continue;
      if (!key) {
        flatten(&entry->first, entry->second, emit);
        continue;
      }
      std::string nested;
      nested.reserve(key->size() + entry->first.size() + 2);
      nested.append(*key).append("[").append(entry->first).append("]");
      flatten(&nested, entry->second, emit);
    }
  } else if (auto array = value.arrayRef()) {
    // Elements repeat the key; an absent one reads "(null)" from here on.
    static const std::string& kNullKey = *new std::string("(null)");
    const std::string* keyText = key ? key : &kNullKey;
    for (const auto& element : *array) flatten(keyText, element, emit);
  } else if (auto set = value.isObject() ? std::dynamic_pointer_cast<HTParameterSet>(value.object()) : nullptr) {
    pf::Array elements = set->allObjects();
    std::stable_sort(elements.begin(), elements.end(),
                     [](const pf::Value& a, const pf::Value& b) { return lessByText(HTTextForm(a), HTTextForm(b)); });
    for (const auto& element : elements) flatten(key, element, emit);
  } else {
    emit(key, value);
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
  std::string out;
  appendPair(out, field_ ? &*field_ : nullptr, value_, stringEncoding);
  return out;
}

std::vector<HTQueryStringPair> HTFlattenedQueryStringPairs(const std::optional<std::string>& key,
                                                           const pf::Value& value) {
  std::vector<HTQueryStringPair> out;
  auto emit = [&out](const std::string* field, const pf::Value& v) {
    out.emplace_back(field ? std::optional<std::string>(*field) : std::nullopt, v);
  };
  flatten(key ? &*key : nullptr, value, emit);
  return out;
}

std::string HTPercentEscapedQueryKey(const std::string& text, std::uint64_t stringEncoding) {
  std::string out;
  appendEscaped(out, text, stringEncoding, keyAllowed());
  return out;
}

std::string HTPercentEscapedQueryValue(const std::string& text, std::uint64_t stringEncoding) {
  std::string out;
  appendEscaped(out, text, stringEncoding, valueAllowed());
  return out;
}

std::string HTQueryStringFromParameters(const pf::Value& parameters, std::uint64_t stringEncoding) {
  // Rendered as the pairs are found, without a list of copied pairs; room
  // for a typical form body from the start.
  std::string out;
  out.reserve(64);
  bool first = true;
  auto emit = [&](const std::string* field, const pf::Value& value) {
    if (!first) out.push_back('&');
    first = false;
    appendPair(out, field, value, stringEncoding);
  };
  flatten(nullptr, parameters, emit);
  return out;
}

}  // namespace http
