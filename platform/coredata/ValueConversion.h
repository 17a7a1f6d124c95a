// Conversions between pf::Value and the attribute types of the object store
// (internal to pf_coredata).
#pragma once

#include "platform/coredata/AttributeType.h"
#include "platform/foundation/Value.h"

namespace pf::coredata {

// Converts `in` to what an attribute of `type` holds:
//   nil/null -> nil; String: text as is, numbers as their decimal text;
//   Integer16/32 -> Int32, Integer64 -> Int64, Double/Decimal -> Double,
//   Float -> Float, Boolean -> Bool (from numbers, or texts read leniently);
//   Date: dates only; BinaryData/Transformable: data only.
// False when the value does not fit (the output is then untouched).
bool convertToAttributeType(const Value& in, AttributeType type, Value* out);

// Orders two attribute values as the database orders its columns: nil first,
// then numbers (by value), then texts (byte for byte), then data (bytes);
// dates compare as numbers. Returns <0, 0 or >0.
int compareValues(const Value& a, const Value& b);

}  // namespace pf::coredata
