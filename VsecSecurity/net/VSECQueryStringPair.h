// vsec::VSECQueryStringPair and the query-string functions of SGDHTTPClient:
// nested parameters flattened into field/value pairs ("a[b]" for dictionary
// keys, "a[]" for array elements, keys sorted without regard to case), each
// pair percent-escaped in a string encoding, joined with "&".
//
// Plain values and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace vsec {

class VSECQueryStringPair {
 public:
  VSECQueryStringPair(pf::Value field, pf::Value value);

  const pf::Value& field() const { return field_; }
  const pf::Value& value() const { return value_; }

  // "field=value", both escaped; the bare field when the value is nil or
  // null. "[", "]" and "." stay as they are in the field only.
  std::string URLEncodedStringValueWithEncoding(std::uint64_t stringEncoding) const;

 private:
  pf::Value field_;
  pf::Value value_;
};

// The pairs of `value` under `key` (nil at the top level), dictionaries and
// arrays flattened recursively.
std::vector<VSECQueryStringPair> VSECQueryStringPairsFromKeyAndValue(const pf::Value& key, const pf::Value& value);
// The escaped pairs of `parameters`, joined with "&".
std::string VSECQueryStringFromParametersWithEncoding(const pf::Value& parameters, std::uint64_t stringEncoding);

}  // namespace vsec
