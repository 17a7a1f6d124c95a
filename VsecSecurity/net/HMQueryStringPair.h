// Query texts of the security SDK: a parameter dictionary flattened into
// field/value pairs and each pair percent-escaped for a URL query or a form
// body.
//
// Flattening (HMQueryStringPairsFromKeyAndValue): a dictionary's keys in
// case-insensitive order, each nested key used alone (the enclosing key is
// not put in front of it); an array's elements under "key[]"; a set's members
// (HMQueryValueSet) under the key itself, in the set's own order; anything
// else is one pair.
//
// Escaping works on the UTF-8 form of the text: the SDK only ever names the
// UTF-8 encoding, and texts are escaped over their UTF-8 bytes whatever
// encoding is named. Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace vsec {

// The platform's number for UTF-8 (NSUTF8StringEncoding).
inline constexpr std::uint64_t kHMUTF8StringEncoding = 4;

// An unordered collection of parameter values (the platform's set), held in
// a pf::Value as an object reference. Members enumerate in the order added.
class HMQueryValueSet : public pf::Object {
 public:
  explicit HMQueryValueSet(pf::Array members = {}) : members_(std::move(members)) {}
  static pf::Value make(pf::Array members) { return pf::Value(std::make_shared<HMQueryValueSet>(std::move(members))); }
  const pf::Array& members() const { return members_; }
  std::string className() const override { return "NSSet"; }

 private:
  pf::Array members_;
};

// One field/value pair of a query text. A nil or null value means a key
// without a value; otherwise both are written by their description.
class HMQueryStringPair {
 public:
  HMQueryStringPair(pf::Value field, pf::Value value) : field_(std::move(field)), value_(std::move(value)) {}

  const pf::Value& field() const { return field_; }
  const pf::Value& value() const { return value_; }
  // "key=value" with both escaped; the escaped key alone for a nil or null value.
  std::string URLEncodedStringValueWithEncoding(std::uint64_t stringEncoding) const;

 private:
  pf::Value field_;
  pf::Value value_;
};

// The escaped pairs of `parameters` joined by "&" ("" for an empty dictionary).
std::string HMQueryStringFromParametersWithEncoding(const pf::Value& parameters, std::uint64_t stringEncoding);
// The pairs of `value` under `key` (nil at the top level).
std::vector<HMQueryStringPair> HMQueryStringPairsFromKeyAndValue(const pf::Value& key, const pf::Value& value);
// A key escaped: ASCII letters, digits, "-", "_", ".", "~", "[" and "]" stay.
std::string HMPercentEscapedQueryKey(const std::string& text, std::uint64_t stringEncoding);
// A value escaped: ASCII letters, digits, "-", "_", ".", "~" stay.
std::string HMPercentEscapedQueryValue(const std::string& text, std::uint64_t stringEncoding);

}  // namespace vsec
