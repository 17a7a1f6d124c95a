// Helpers shared by the predicate's evaluation, text form and SQL compile:
// errors, operators, the conversion of constants to an attribute's type,
// in-memory comparison and constant texts. Internal to pf_coredata.
#ifndef BRENOXA_PLATFORM_COREDATA_INTERNAL_PREDICATESUPPORT_H_
#define BRENOXA_PLATFORM_COREDATA_INTERNAL_PREDICATESUPPORT_H_

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/coredata/Predicate.h"
#include "platform/foundation/Text.h"

namespace pf::predicate_internal {

// ---- errors -------------------------------------------------------------------

inline void setError(ErrorPtr* error, std::int64_t code, std::string message) {
  // error is optional: with a null pointer nothing is written.
  if (error) *error = Error::withMessage(kPredicateErrorDomain, code, std::move(message));
}

// ---- operators ------------------------------------------------------------------

inline bool isTextOperator(Predicate::Operator op) {
  return op == Predicate::Operator::Contains || op == Predicate::Operator::BeginsWith ||
         op == Predicate::Operator::EndsWith;
}

// Equality, In and the text operators give false. A true result is the precondition of
// sqlOrdering().
inline bool isOrdering(Predicate::Operator op) {
  return op == Predicate::Operator::Less || op == Predicate::Operator::LessOrEqual ||
         op == Predicate::Operator::Greater || op == Predicate::Operator::GreaterOrEqual;
}

// The operator that gives the same result with the operands swapped.
inline Predicate::Operator mirrored(Predicate::Operator op) {
  // Swapping is not negating: 5 < x turns into x > 5, not x >= 5. Equal and NotEqual are symmetric
  // and stay as they are.
  switch (op) {
    case Predicate::Operator::Less: return Predicate::Operator::Greater;
    case Predicate::Operator::LessOrEqual: return Predicate::Operator::GreaterOrEqual;
    case Predicate::Operator::Greater: return Predicate::Operator::Less;
    case Predicate::Operator::GreaterOrEqual: return Predicate::Operator::LessOrEqual;
    default: return op;
  }
}

inline const char* operatorText(Predicate::Operator op) {
  switch (op) {
    case Predicate::Operator::Equal: return "==";
    case Predicate::Operator::NotEqual: return "!=";
    case Predicate::Operator::Less: return "<";
    case Predicate::Operator::LessOrEqual: return "<=";
    case Predicate::Operator::Greater: return ">";
    case Predicate::Operator::GreaterOrEqual: return ">=";
    case Predicate::Operator::Contains: return "CONTAINS";
    case Predicate::Operator::BeginsWith: return "BEGINSWITH";
    case Predicate::Operator::EndsWith: return "ENDSWITH";
    case Predicate::Operator::In: return "IN";
  }
  // With no default label above, a compiler can warn when a new operator has no text here. This
  // line catches values outside the enumerators.
  return "?";
}

// Expects an operator for which isOrdering() is true. The default stands for GreaterOrEqual, so
// Equal or Contains would also come out as ">=".
inline const char* sqlOrdering(Predicate::Operator op) {
  switch (op) {
    case Predicate::Operator::Less: return "<";
    case Predicate::Operator::LessOrEqual: return "<=";
    case Predicate::Operator::Greater: return ">";
    default: return ">=";
  }
}

// cmp is the sign of left against right, as compareValues() gives it: 3 against 5 is -1, so Less
// and LessOrEqual hold. An operator that is no ordering never holds.
inline bool orderingHolds(Predicate::Operator op, int cmp) {
  switch (op) {
    case Predicate::Operator::Less: return cmp < 0;
    case Predicate::Operator::LessOrEqual: return cmp <= 0;
    case Predicate::Operator::Greater: return cmp > 0;
    case Predicate::Operator::GreaterOrEqual: return cmp >= 0;
    default: return false;
  }
}

// ---- conversion of constants to an attribute's type -----------------------------

// The families that a constant is converted to. Values of the attribute types
// are held in these Value kinds (the object layer converts on set).
enum class Family { None, Text, Integer, Double, Float, Bool, Date, Data };

// Integer widths share one family, so a constant is not checked against the width: 70000 stays
// 70000 for an Integer16 attribute. Decimal is treated as Double.
inline Family familyOfType(AttributeType type) {
  switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64: return Family::Integer;
    case AttributeType::Decimal:
    case AttributeType::Double: return Family::Double;
    case AttributeType::Float: return Family::Float;
    case AttributeType::String: return Family::Text;
    case AttributeType::Boolean: return Family::Bool;
    case AttributeType::Date: return Family::Date;
    case AttributeType::BinaryData: return Family::Data;
    default: return Family::None;
  }
}

// Families whose values order against each other the same way in SQLite and
// in memory (bools are stored as integers).
inline int comparableGroup(Family f) {
  // The result is a label, not a rank. 0 marks a family without a group, so two equal results mean
  // comparable values just when they are not 0.
  switch (f) {
    case Family::Integer:
    case Family::Double:
    case Family::Float:
    case Family::Bool: return 1;
    case Family::Text: return 2;
    case Family::Date: return 3;
    case Family::Data: return 4;
    case Family::None: return 0;
  }
  return 0;
}

// Kinds that hold no attribute value, such as Nil and Array, give None.
inline Family familyOfValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int32:
    case Value::Kind::Int64:
    case Value::Kind::UInt64: return Family::Integer;
    case Value::Kind::Double: return Family::Double;
    case Value::Kind::Float: return Family::Float;
    case Value::Kind::String: return Family::Text;
    case Value::Kind::Bool: return Family::Bool;
    case Value::Kind::Date: return Family::Date;
    case Value::Kind::Data: return Family::Data;
    default: return Family::None;
  }
}

// A text that wholly spells a finite number (blanks around it allowed).
inline std::optional<Value> numberFromText(const std::string& s) {
  // from_chars accepts neither leading blanks nor a plus sign, so both go first.
  std::string t = text::trim(s);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  // Integers are tried before doubles to keep every digit: "9007199254740993" stays exact, while a
  // double would round it to 9007199254740992. The test against end rejects a partial read, as in
  // "12.5", where the integer parse stops at the point.
  std::int64_t i = 0;
  auto ri = std::from_chars(begin, end, i);
  if (ri.ec == std::errc() && ri.ptr == end) return Value(i);
  // What does not fit an std::int64_t is tried as a double: "1e3" gives 1000.0, and
  // "9223372036854775808", one past the integer range, lands here too. from_chars also reads "inf"
  // and "nan", which isfinite() turns away.
  double d = 0;
  auto rd = std::from_chars(begin, end, d);
  if (rd.ec == std::errc() && rd.ptr == end && std::isfinite(d)) return Value(d);
  return std::nullopt;
}

// Case and outer blanks are ignored, and a text that is none of the four words has to be a number:
// " YES " gives true, "2" true, "0.0" false, "maybe" nullopt.
inline std::optional<Value> boolFromText(const std::string& s) {
  std::string t = text::trim(s);
  for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (t == "true" || t == "yes") return Value(true);
  if (t == "false" || t == "no") return Value(false);
  auto n = numberFromText(t);
  if (!n) return std::nullopt;
  return Value(n->doubleValue() != 0);
}

// Rounds a floating constant to float precision. 0.1 as a double is not the 0.1f that a Float
// value holds, and without this step the two would compare unequal. Integers pass unrounded.
inline Value toFloat(const Value& n) {
  if (n.isFloating()) return Value(n.floatValue());
  return n;
}

// The constant `c` as a value of the family `f`; nullopt when it has no such
// form (then it equals nothing of that family). nil and null pass unchanged;
// containers and object references never compare with attribute values.
inline std::optional<Value> coerce(const Value& c, Family f) {
  // Tested first, so that nil comes back as a value. An empty optional means something else: the
  // constant has no form in this family.
  if (c.isNilOrNull()) return c;
  if (c.isArray() || c.isDictionary() || c.isObject()) return std::nullopt;
  switch (f) {
    case Family::None: return c;
    case Family::Text:
      if (c.isString()) return c;
      if (c.isNumber()) return Value(c.stringValue());
      return std::nullopt;
    case Family::Integer:
    case Family::Double:
    case Family::Float: {
      // Stays empty when no branch below applies, for instance for a date or a text such as "abc";
      // the caller then gets nullopt.
      std::optional<Value> n;
      if (c.isBool()) {
        n = Value(c.boolValue() ? 1 : 0);
      } else if (c.kind() == Value::Kind::UInt64 &&
                 c.unsignedLongLongValue() >
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        // SQLite's integers are signed 64-bit; beyond them it compares as a real.
        n = Value(static_cast<double>(c.unsignedLongLongValue()));
      } else if (c.isNumber()) {
        n = c;
      } else if (c.isString()) {
        n = numberFromText(c.string());
      }
      if (n && f == Family::Float) n = toFloat(*n);
      return n;
    }
    case Family::Bool:
      if (c.isBool()) return c;
      if (c.isNumber()) return Value(c.doubleValue() != 0);
      if (c.isString()) return boolFromText(c.string());
      return std::nullopt;
    case Family::Date:
      if (c.isDate()) return c;
      // A number is read as seconds from the reference date, the unit that date columns hold. The
      // isBool() test keeps true from becoming the date one second after it.
      if (c.isNumber() && !c.isBool()) return Value(Date::fromReferenceDate(c.doubleValue()));
      return std::nullopt;
    case Family::Data:
      if (c.isData()) return c;
      return std::nullopt;
  }
  return std::nullopt;
}

// ---- in-memory comparison ---------------------------------------------------------

// ASCII letters to lower case, as SQLite's lower() does.
inline std::string foldCase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

inline bool isIntegerLike(const Value& v) { return v.isInteger() || v.isBool(); }

// 128 bits hold both the signed and the unsigned 64-bit range, so -1 against 18446744073709551615
// comes out as less. Casting -1 to std::uint64_t would make the two equal.
inline __int128 wideInteger(const Value& v) {
  if (v.kind() == Value::Kind::UInt64) return static_cast<__int128>(v.unsignedLongLongValue());
  if (v.isBool()) return v.boolValue() ? 1 : 0;
  return static_cast<__int128>(v.integerValue());
}

// Compares instead of subtracting, which could overflow or, for unsigned sizes, wrap. NaN has to
// be ruled out beforehand, because it would come out as 0.
template <class T>
inline int sign(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Ordering of two values of one family; nullopt when they do not compare.
inline std::optional<int> compareValues(const Value& a, const Value& b, bool fold) {
  if (a.isNumber() && b.isNumber()) {
    if (isIntegerLike(a) && isIntegerLike(b)) return sign(wideInteger(a), wideInteger(b));
    // An integer against a floating value compares exactly, as SQLite does
    // (long double holds every 64-bit integer on this platform).
    auto wide = [](const Value& v) -> long double {
      if (isIntegerLike(v)) return static_cast<long double>(wideInteger(v));
      return static_cast<long double>(v.doubleValue());
    };
    long double x = wide(a);
    long double y = wide(b);
    // NaN is neither less nor greater than a number, so sign() would call the two equal.
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return sign(x, y);
  }
  if (a.isString() && b.isString()) {
    // std::string compares bytes as unsigned, like SQLite's default BINARY collation: a UTF-8 "é"
    // sorts after "z". Folding touches ASCII letters alone, so "É" and "é" stay different.
    int c = fold ? foldCase(a.string()).compare(foldCase(b.string())) : a.string().compare(b.string());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a.isDate() && b.isDate()) return sign(a.date().secondsSince1970, b.date().secondsSince1970);
  if (a.isData() && b.isData()) {
    const Data& x = a.data();
    const Data& y = b.data();
    // The common length is compared first and the size settles a tie: {1, 2} sorts before {1, 2,
    // 3}. memcmp is skipped at length 0, since an empty buffer may have a null pointer, which
    // memcmp must not be given.
    std::size_t n = std::min(x.size(), y.size());
    int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return sign(x.size(), y.size());
  }
  return std::nullopt;
}

// Values that compareValues() cannot order fall back on isEqual(). Nil against nil gives false
// here, so a caller that wants nil to match nil has to test for it separately.
inline bool valuesEqual(const Value& a, const Value& b, bool fold) {
  if (auto c = compareValues(a, b, fold)) return *c == 0;
  return a.isEqual(b) && !a.isNilOrNull();
}

// ---- text forms -------------------------------------------------------------------

inline bool isReservedWord(const std::string& key) {
  // Matches whole words in either case: "size" and "Size" are reserved, "sizes" is not.
  static const char* const kWords[] = {
      "AND",   "OR",    "NOT",     "IN",       "CONTAINS",      "BEGINSWITH",     "ENDSWITH",
      "LIKE",  "MATCHES", "BETWEEN", "ANY",    "ALL",           "SOME",           "NONE",
      "SELF",  "NIL",   "NULL",    "YES",      "NO",            "TRUE",           "FALSE",
      "FIRST", "LAST",  "SIZE",    "SUBQUERY", "FUNCTION",      "TRUEPREDICATE",  "FALSEPREDICATE",
      "CAST",  "INDEX", "UTI-CONFORMS-TO", "UTI-EQUALS"};
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (const char* w : kWords) {
    if (upper == w) return true;
  }
  return false;
}

// The backslash is escaped as well as the quote, otherwise a text that ends in a backslash would
// swallow the closing quote: a"b becomes "a\"b". Control characters other than newline, tab and
// return are kept as they are.
inline std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Arrays recurse, so nested ones keep their braces: the texts a and b give {"a", "b"}, an empty
// array gives {}. Texts inside are quoted, so a comma in one cannot be taken for a separator.
inline std::string constantText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null: return "nil";
    case Value::Kind::String: return quoted(v.string());
    case Value::Kind::Date:
      // Written as seconds from the reference date, the same measure that coerce() uses to turn a
      // number into a date.
      return "CAST(" + formatShortest(v.date().sinceReferenceDate()) + ", \"NSDate\")";
    case Value::Kind::Array: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.count(); ++i) {
        if (i) out += ", ";
        out += constantText(v.at(i));
      }
      return out + "}";
    }
    default: return v.description();
  }
}

}  // namespace pf::predicate_internal

#endif  // BRENOXA_PLATFORM_COREDATA_INTERNAL_PREDICATESUPPORT_H_
