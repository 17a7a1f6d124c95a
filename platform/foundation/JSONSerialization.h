// pf::JSONSerialization — JSON text <-> pf::Value.
//
// Reading maps JSON onto the dynamic value: objects keep their key order,
// containers come back mutable (shared pf::Array / pf::Dictionary), numbers
// keep the kind their text implies. Writing is our own, so the output matches
// the platform's text byte for byte (escaping, "/" as "\/", the pretty layout).
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace pf {

// The options live at namespace scope (and are named inside JSONSerialization
// below) so that "= {}" default arguments work inside the struct.
struct JSONReadOptions {
  bool allowFragments = false;  // allow a bare top-level value
};
struct JSONWriteOptions {
  bool pretty = false;
  bool sortedKeys = false;    // keys in byte order instead of insertion order
  bool escapeSlashes = true;  // "/" written as "\/", as the platform does
  // Without it the top level must be an array or a dictionary.
  bool allowFragments = false;
};

struct JSONSerialization {
  // The domain and code of every JSON failure.
  static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
  static constexpr std::int64_t kErrorCode = 3840;
  // Containers nested deeper than this are refused when reading, so hostile
  // input cannot exhaust the stack.
  static constexpr std::size_t kMaxDepth = 512;

  using ReadOptions = JSONReadOptions;
  using WriteOptions = JSONWriteOptions;

  // Containers come back mutable (shared pf::Array / pf::Dictionary). JSON null -> Value::null().
  // Integers -> Int64 (UInt64 when above INT64_MAX, Double when beyond), numbers with a '.' or
  // exponent -> Double, true/false -> Bool. A key given twice: the later value wins (in the
  // first one's place). On failure: nil Value and *error set (domain "NSCocoaErrorDomain",
  // code 3840, NSLocalizedDescription / NSDebugDescription text).
  static Value read(std::string_view text, ErrorPtr* error = nullptr, ReadOptions = {});
  static Value read(const Data& bytes, ErrorPtr* error = nullptr, ReadOptions options = {}) {
    return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                error, options);
  }

  // Returns "" and sets *error when the value cannot be written: nil anywhere, data, dates,
  // object references, NaN or infinity, strings that are not valid UTF-8, or a top level
  // that is not an array or a dictionary (unless options.allowFragments).
  //
  // Numbers: integers as integers, Bool as true/false, Float and Double as the shortest
  // text that reads back the same, with ".0" added to whole values so that they read back
  // as Double ("1.0", "1e+300" stays as is since an exponent already reads back as Double).
  static std::string write(const Value& v, ErrorPtr* error = nullptr, WriteOptions = {});

  // True when write() would succeed for v (as a top-level array or dictionary).
  static bool isValidJSONObject(const Value& v);
};

}  // namespace pf
