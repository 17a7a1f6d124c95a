// Small conversions shared by the purchase screen's operations.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace app::purchase {

// A page's text argument as a stored value: nil when the page gave none.
inline pf::Value text(const std::optional<std::string>& s) { return s ? pf::Value(*s) : pf::Value(); }

// A stored value as a text answer: none for nil and null.
inline std::optional<std::string> textAnswer(const pf::Value& v) {
  if (v.isNilOrNull()) return std::nullopt;
  return v.isString() ? v.string() : v.stringValue();
}

// Sets `key` to the value, or removes it when the value is unset (nil):
// documents leave out what the page never gave, and a later step that finds
// its value unset does not leave an earlier step's value behind.
inline void put(pf::Value& document, const char* key, const pf::Value& value) {
  if (value.isNil()) {
    if (auto dictionary = document.dictionaryRef()) dictionary->erase(key);
  } else {
    document.set(key, value);
  }
}

}  // namespace app::purchase
