// pf::PropertyList — XML and binary property lists <-> pf::Value, on libplist.
//
// Kinds: dictionary, array, string, Bool, integer, real, data and date.
// Integers are written signed (Int32/Int64) or unsigned (UInt64) and read back
// as Int64 unless the value only fits UInt64; Float and Double are written as
// reals and read back as Double. Dates are stored as seconds since 2001, the
// plist epoch; binary plists keep them exactly, XML ones to the second (that
// is the XML form) and only in the years 0 to 9999: other dates are refused
// when writing XML, and a date text not of the exact form when reading it.
// Strings must be valid UTF-8 without NUL characters, when writing and when
// reading (so whatever is read can be written again).
#pragma once

#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace pf {

enum class PlistFormat { Xml, Binary };

struct PropertyList {
  static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
  static constexpr std::int64_t kReadErrorCode = 3840;   // corrupt or unreadable input
  static constexpr std::int64_t kWriteErrorCode = 3851;  // value a plist cannot hold
  // Containers nested deeper than this are refused when reading, so hostile
  // input cannot exhaust the stack.
  static constexpr std::size_t kMaxDepth = 512;

  // Whether a string can be stored as a plist string: libplist takes C strings,
  // so a NUL inside would silently cut the text, and invalid UTF-8 comes out
  // garbled; both are refused.
  static bool canHoldText(std::string_view s);

  // Reads XML or binary (detected); containers come back mutable. nil + *error on failure.
  // Damaged or hostile input (too deep, cyclic, expanding to millions of objects through
  // shared references) is refused before libplist parses it.
  static Value read(const Data& bytes, ErrorPtr* error = nullptr, PlistFormat* format = nullptr);
  // Binary output starts with "bplist00". Empty Data + *error when v holds something a plist
  // cannot (nil, null, object references, text with a NUL or invalid UTF-8, a container
  // that holds itself).
  static Data write(const Value& v, PlistFormat format, ErrorPtr* error = nullptr);
};

}  // namespace pf
