// pf::KeyedArchiver — any pf::Value to bytes and back, keeping what a plain
// property list cannot: nil, null and the exact kind of every number.
//
// The bytes are a binary property list (see KeyedArchiver.cpp for the layout):
//   { "$archiver": "PFKeyedArchiver", "$version": 1, "$top": <encoded value> }
// The layout is frozen by a golden-file test; change it only with a new $version.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace pf {

struct KeyedArchiver {
  static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
  static constexpr std::int64_t kReadErrorCode = 4864;   // archive damaged or not ours
  static constexpr std::int64_t kWriteErrorCode = 4866;  // value cannot be archived

  // Any Value (null and nil included; object references -> error) to bytes and back.
  // Also refused: a container that holds itself, and values nested deeper than
  // PropertyList::kMaxDepth - 2 (they could not be read back).
  static Data archive(const Value& v, ErrorPtr* error = nullptr);
  // An archived nil comes back as nil with *error left null; a damaged archive, or one
  // not written by this archiver, gives nil with *error set.
  static Value unarchive(const Data& bytes, ErrorPtr* error = nullptr);
};

}  // namespace pf
