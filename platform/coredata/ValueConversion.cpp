/*
 * Turns loosely typed values into the form an attribute stores, and gives any two values a total
 * order. Conversion settles nil first, then switches on the attribute type; the numeric cases
 * share two helpers that accept numbers or text and report failure for other kinds. Comparison
 * ranks both values by storage class and looks at their contents only when the ranks are equal. No
 * state is kept between calls.
 */
#include "platform/coredata/ValueConversion.h"

#include <cmath>
#include <cstring>

#include "platform/foundation/Text.h"

namespace pf::coredata {

namespace {

// The integer a number or text stands for (C-cast truncation for floating values).
bool integerOf(const Value& in, std::int64_t* out) {
  if (in.isNumber()) {
    *out = in.integerValue();
    return true;
  }
  if (in.isString()) {
    *out = text::integerValue(in.string());
    return true;
  }
  return false;
}

bool doubleOf(const Value& in, double* out) {
  if (in.isNumber()) {
    *out = in.doubleValue();
    return true;
  }
  if (in.isString()) {
    *out = text::doubleValue(in.string());
    return true;
  }
  return false;
}

// Rank of a value's storage class in the database's ordering.
int storageRank(const Value& v) {
  if (v.isNilOrNull()) return 0;
  if (v.isNumber() || v.isDate()) return 1;
  if (v.isString()) return 2;
  return 3;
}

double numberOf(const Value& v) {
  return v.isDate() ? v.date().sinceReferenceDate() : v.doubleValue();
}

}  // namespace

bool convertToAttributeType(const Value& in, AttributeType type, Value* out) {
  // Handled ahead of the switch, so nil converts successfully for every attribute type, even one
  // the switch refuses.
  if (in.isNilOrNull()) {
    *out = Value();
    return true;
  }
  switch (type) {
    case AttributeType::String:
      if (in.isString()) {
        *out = in;
        return true;
      }
      if (in.isNumber()) {
        *out = Value(in.stringValue());
        return true;
      }
      return false;
    case AttributeType::Integer16:
    case AttributeType::Integer32: {
      std::int64_t n = 0;
      if (!integerOf(in, &n)) return false;
      // Narrowing keeps the low 16 bits and still reports success: 70000 becomes 4464.
      if (type == AttributeType::Integer16) {
        *out = Value(static_cast<std::int32_t>(static_cast<std::int16_t>(n)));
      } else {
        *out = Value(static_cast<std::int32_t>(n));
      }
      return true;
    }
    case AttributeType::Integer64: {
      std::int64_t n = 0;
      if (!integerOf(in, &n)) return false;
      *out = Value(n);
      return true;
    }
    case AttributeType::Double:
    case AttributeType::Decimal: {
      double d = 0;
      if (!doubleOf(in, &d)) return false;
      *out = Value(d);
      return true;
    }
    case AttributeType::Float: {
      double d = 0;
      if (!doubleOf(in, &d)) return false;
      *out = Value(static_cast<float>(d));
      return true;
    }
    case AttributeType::Boolean:
      if (in.isNumber()) {
        *out = Value(in.boolValue());
        return true;
      }
      if (in.isString()) {
        *out = Value(text::boolValue(in.string()));
        return true;
      }
      return false;
    case AttributeType::Date:
      if (in.isDate()) {
        *out = in;
        return true;
      }
      return false;
    case AttributeType::BinaryData:
    case AttributeType::Transformable:
      if (in.isData()) {
        *out = in;
        return true;
      }
      return false;
    default:
      return false;
  }
}

int compareValues(const Value& a, const Value& b) {
  int ra = storageRank(a);
  int rb = storageRank(b);
  // Unequal ranks decide alone: the number 5 sorts before the text "3" (1 against 2).
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1: {
      // Signed integers are compared exactly, because doubles merge neighbours above 2^53
      // (9007199254740993 would equal 9007199254740992). UInt64 goes through double instead, as
      // its upper half does not fit in int64.
      if (a.isInteger() && b.isInteger() && a.kind() != Value::Kind::UInt64 &&
          b.kind() != Value::Kind::UInt64) {
        auto x = a.integerValue();
        auto y = b.integerValue();
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      double x = numberOf(a);
      double y = numberOf(b);
      // NaN is neither less nor greater than anything, so without this line it would tie with
      // every number and break sorting. It goes before all other numbers and equals itself.
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
      int c = a.string().compare(b.string());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
      // Rank 3 is a catch-all, so a value that is not data is compared as empty bytes.
      const auto& x = a.isData() ? a.data() : Data();
      const auto& y = b.isData() ? b.data() : Data();
      std::size_t n = std::min(x.size(), y.size());
      // An empty buffer may have a null pointer, which memcmp must not be given even for zero
      // bytes.
      int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
      if (c != 0) return c < 0 ? -1 : 1;
      // With a common prefix the shorter one comes first: bytes 1 2 precede 1 2 3.
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
  }
}

}  // namespace pf::coredata
