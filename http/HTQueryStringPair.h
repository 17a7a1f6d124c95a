// Query strings of this library: parameters flattened into key/value pairs
// (dictionary keys in sorted order, "outer[inner]" nesting, array elements
// repeating their key), each pair escaped for a URL query or a form body.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace http {

class HTQueryStringPair {
 public:
  // `field` absent renders as "(null)", as the platform formats a nil key.
  HTQueryStringPair(std::optional<std::string> field, pf::Value value)
      : field_(std::move(field)), value_(std::move(value)) {}

  const std::optional<std::string>& field() const { return field_; }
  const pf::Value& value() const { return value_; }
  // "key=value" escaped in `stringEncoding`; the key alone when the value is
  // nil or null.
  std::string URLEncodedStringValueWithEncoding(std::uint64_t stringEncoding) const;

 private:
  std::optional<std::string> field_;
  pf::Value value_;
};

// The pairs of `value` under `key` (none at the top level).
std::vector<HTQueryStringPair> HTFlattenedQueryStringPairs(const std::optional<std::string>& key,
                                                           const pf::Value& value);
// The escaped key: "[", "]" and "." stay as they are.
std::string HTPercentEscapedQueryKey(const std::string& text, std::uint64_t stringEncoding);
// The escaped value: only ASCII letters, digits and "-", "_", ".", "~" stay.
std::string HTPercentEscapedQueryValue(const std::string& text, std::uint64_t stringEncoding);
// The whole query text: the pairs rendered and joined with "&".
std::string HTQueryStringFromParameters(const pf::Value& parameters, std::uint64_t stringEncoding);

// The text form of a parameter value (what the platform's "%@" gives).
std::string HTTextForm(const pf::Value& value);

}  // namespace http
