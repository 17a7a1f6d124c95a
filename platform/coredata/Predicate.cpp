#include "platform/coredata/Predicate.h"
#include "platform/coredata/internal/PredicateSQL.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/coredata/PredicateParser.h"
#include "platform/foundation/Text.h"

namespace pf {

namespace {

// ---- errors -------------------------------------------------------------------

void setError(ErrorPtr* error, std::int64_t code, std::string message) {
  if (error) *error = Error::withMessage(kPredicateErrorDomain, code, std::move(message));
}

// ---- operators ------------------------------------------------------------------

bool isTextOperator(Predicate::Operator op) {
  return op == Predicate::Operator::Contains || op == Predicate::Operator::BeginsWith ||
         op == Predicate::Operator::EndsWith;
}

bool isOrdering(Predicate::Operator op) {
  return op == Predicate::Operator::Less || op == Predicate::Operator::LessOrEqual ||
         op == Predicate::Operator::Greater || op == Predicate::Operator::GreaterOrEqual;
}

// The operator that gives the same result with the operands swapped.
Predicate::Operator mirrored(Predicate::Operator op) {
  switch (op) {
    case Predicate::Operator::Less: return Predicate::Operator::Greater;
    case Predicate::Operator::LessOrEqual: return Predicate::Operator::GreaterOrEqual;
    case Predicate::Operator::Greater: return Predicate::Operator::Less;
    case Predicate::Operator::GreaterOrEqual: return Predicate::Operator::LessOrEqual;
    default: return op;
  }
}

const char* operatorText(Predicate::Operator op) {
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
  return "?";
}

const char* sqlOrdering(Predicate::Operator op) {
  switch (op) {
    case Predicate::Operator::Less: return "<";
    case Predicate::Operator::LessOrEqual: return "<=";
    case Predicate::Operator::Greater: return ">";
    default: return ">=";
  }
}

bool orderingHolds(Predicate::Operator op, int cmp) {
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

Family familyOfType(AttributeType type) {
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
int comparableGroup(Family f) {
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

Family familyOfValue(const Value& v) {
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
std::optional<Value> numberFromText(const std::string& s) {
  std::string t = text::trim(s);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  std::int64_t i = 0;
  auto ri = std::from_chars(begin, end, i);
  if (ri.ec == std::errc() && ri.ptr == end) return Value(i);
  double d = 0;
  auto rd = std::from_chars(begin, end, d);
  if (rd.ec == std::errc() && rd.ptr == end && std::isfinite(d)) return Value(d);
  return std::nullopt;
}

std::optional<Value> boolFromText(const std::string& s) {
  std::string t = text::trim(s);
  for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (t == "true" || t == "yes") return Value(true);
  if (t == "false" || t == "no") return Value(false);
  auto n = numberFromText(t);
  if (!n) return std::nullopt;
  return Value(n->doubleValue() != 0);
}

Value toFloat(const Value& n) {
  if (n.isFloating()) return Value(n.floatValue());
  return n;
}

// The constant `c` as a value of the family `f`; nullopt when it has no such
// form (then it equals nothing of that family). nil and null pass unchanged;
// containers and object references never compare with attribute values.
std::optional<Value> coerce(const Value& c, Family f) {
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
std::string foldCase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool isIntegerLike(const Value& v) { return v.isInteger() || v.isBool(); }

__int128 wideInteger(const Value& v) {
  if (v.kind() == Value::Kind::UInt64) return static_cast<__int128>(v.unsignedLongLongValue());
  if (v.isBool()) return v.boolValue() ? 1 : 0;
  return static_cast<__int128>(v.integerValue());
}

template <class T>
int sign(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Ordering of two values of one family; nullopt when they do not compare.
std::optional<int> compareValues(const Value& a, const Value& b, bool fold) {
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
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return sign(x, y);
  }
  if (a.isString() && b.isString()) {
    int c = fold ? foldCase(a.string()).compare(foldCase(b.string())) : a.string().compare(b.string());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a.isDate() && b.isDate()) return sign(a.date().secondsSince1970, b.date().secondsSince1970);
  if (a.isData() && b.isData()) {
    const Data& x = a.data();
    const Data& y = b.data();
    std::size_t n = std::min(x.size(), y.size());
    int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return sign(x.size(), y.size());
  }
  return std::nullopt;
}

bool valuesEqual(const Value& a, const Value& b, bool fold) {
  if (auto c = compareValues(a, b, fold)) return *c == 0;
  return a.isEqual(b) && !a.isNilOrNull();
}

// ---- text forms -------------------------------------------------------------------

bool isReservedWord(const std::string& key) {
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

std::string quoted(const std::string& s) {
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

std::string constantText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null: return "nil";
    case Value::Kind::String: return quoted(v.string());
    case Value::Kind::Date:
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

// ---- SQL ----------------------------------------------------------------------------

// GLOB pattern that matches `text` literally: the pattern characters are put
// in brackets, where they stand for themselves.
std::string globLiteral(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// How deeply a predicate's SQL nests, as SqlCompiler writes it: an odd run
// of NOTs is one level (an even run none: NOT NOT x is x), an AND or OR one
// level unless it sits directly in one of its own kind (a AND (b AND c) is
// written a AND b AND c). SQLite's parser has a fixed stack, so a deeper
// predicate would fail when prepared; it is refused up front instead.
std::size_t sqlNesting(const Predicate& p, Predicate::Kind parent) {
  const Predicate* q = &p;
  std::size_t nots = 0;
  while (q->kind() == Predicate::Kind::Not) {
    ++nots;
    q = q->subpredicates().front().get();
  }
  const std::size_t own = nots % 2;
  if (q->kind() != Predicate::Kind::And && q->kind() != Predicate::Kind::Or) return own;
  const bool flat = own == 0 && q->kind() == parent;
  std::size_t deepest = 0;
  for (const auto& sub : q->subpredicates()) deepest = std::max(deepest, sqlNesting(*sub, q->kind()));
  return own + (flat ? 0 : 1) + deepest;
}

class SqlCompiler {
 public:
  SqlCompiler(const PredicateSchema& schema, ErrorPtr* error) : schema_(schema), error_(error) {}

  // `parent` is the kind of the compound `p` sits in directly (True when none).
  bool compile(const Predicate& p, SqlFragment& out, Predicate::Kind parent = Predicate::Kind::True) {
    switch (p.kind()) {
      case Predicate::Kind::True: out.sql += "1"; return true;
      case Predicate::Kind::False: out.sql += "0"; return true;
      case Predicate::Kind::Not: {
        // A run of NOTs folds: an even run is its operand (whose NULL drops a
        // row just as false does), an odd run one NOT.
        const Predicate* inner = &p;
        std::size_t nots = 0;
        while (inner->kind() == Predicate::Kind::Not) {
          ++nots;
          inner = inner->subpredicates().front().get();
        }
        if (nots % 2 == 0) return compile(*inner, out, parent);
        // A comparison with NULL gives NULL in SQL, and NOT NULL is NULL again:
        // the row would be dropped where the in-memory test (false, negated)
        // keeps it. IFNULL makes the inner result a plain false first.
        out.sql += "NOT IFNULL(";
        if (!compile(*inner, out)) return false;
        out.sql += ", 0)";
        return true;
      }
      case Predicate::Kind::And:
      case Predicate::Kind::Or: {
        if (p.subpredicates().empty()) {
          out.sql += p.kind() == Predicate::Kind::And ? "1" : "0";
          return true;
        }
        const bool flat = parent == p.kind();
        if (!flat) out.sql += "(";
        bool first = true;
        for (const auto& sub : p.subpredicates()) {
          if (!first) out.sql += p.kind() == Predicate::Kind::And ? " AND " : " OR ";
          first = false;
          if (!compile(*sub, out, p.kind())) return false;
        }
        if (!flat) out.sql += ")";
        return true;
      }
      case Predicate::Kind::Comparison: return comparison(p, out);
    }
    return false;
  }

 private:
  struct Operand {
    std::string sql;
    Family family = Family::None;
    bool aggregate = false;
  };

  std::optional<Operand> operand(const PredicateExpression& e) {
    auto type = schema_.attributeType(e.key());
    if (!type) {
      setError(error_, kPredicateUnknownKeyError,
               "keypath " + e.key() + " not found in entity");
      return std::nullopt;
    }
    Operand o;
    o.family = familyOfType(*type);
    o.sql = schema_.columnFor(e.key());
    if (e.isAggregate()) {
      o.aggregate = true;
      o.sql = std::string("(SELECT ") + (e.kind() == PredicateExpression::Kind::Min ? "min(" : "max(") +
              o.sql + ") FROM " + schema_.tableName() + ")";
    }
    return o;
  }

  void bind(SqlFragment& out, Value v) {
    out.sql += "?";
    out.bindings.push_back(std::move(v));
  }

  bool selfComparison(const Predicate& p, SqlFragment& out) {
    const std::string column = schema_.selfColumn();
    if (p.op() == Predicate::Operator::In) {
      std::vector<std::int64_t> ids;
      const Value& refs = p.rhs().value();
      for (std::size_t i = 0; i < refs.count(); ++i) {
        Value ref = refs.at(i);
        if (ref.isNilOrNull()) continue;
        if (auto id = schema_.rowIdOf(ref)) ids.push_back(*id);
      }
      if (ids.empty()) {
        out.sql += "0";
        return true;
      }
      out.sql += column + " IN (";
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out.sql += ", ";
        bind(out, Value(ids[i]));
      }
      out.sql += ")";
      return true;
    }
    const bool equal = p.op() == Predicate::Operator::Equal;
    std::optional<std::int64_t> id;
    if (!p.rhs().value().isNilOrNull()) id = schema_.rowIdOf(p.rhs().value());
    if (!id) {
      out.sql += equal ? "0" : "1";
      return true;
    }
    out.sql += column + (equal ? " = " : " != ");
    bind(out, Value(*id));
    return true;
  }

  bool comparison(const Predicate& p, SqlFragment& out) {
    if (p.lhs().kind() == PredicateExpression::Kind::Self) return selfComparison(p, out);
    auto lhs = operand(p.lhs());
    if (!lhs) return false;
    const bool fold = (p.options() & Predicate::kCaseInsensitive) != 0;
    const Predicate::Operator op = p.op();

    if (isTextOperator(op)) {
      if (lhs->family != Family::Text) {
        setError(error_, kPredicateUnsupportedError,
                 std::string(operatorText(op)) + " needs a text attribute: " + p.lhs().key());
        return false;
      }
      const Value& rhs = p.rhs().value();
      if (!rhs.isString()) {
        out.sql += "0";
        return true;
      }
      std::string column = fold ? "lower(" + lhs->sql + ")" : lhs->sql;
      std::string needle = fold ? foldCase(rhs.string()) : rhs.string();
      if (op == Predicate::Operator::Contains) {
        out.sql += "instr(" + column + ", ";
        bind(out, Value(needle));
        out.sql += ") > 0";
      } else if (needle.find('\0') != std::string::npos) {
        // GLOB reads its pattern only up to a NUL; the bytes are compared
        // instead (a prefix or suffix of the needle's length).
        const auto length = static_cast<std::int64_t>(needle.size());
        out.sql += "substr(CAST(" + column + " AS BLOB), ";
        if (op == Predicate::Operator::BeginsWith) {
          out.sql += "1, ";
          bind(out, Value(length));
        } else {
          bind(out, Value(-length));
        }
        out.sql += ") = CAST(";
        bind(out, Value(needle));
        out.sql += " AS BLOB)";
      } else {
        // GLOB is case-sensitive (LIKE is not) and its pattern characters can
        // be made literal, so the text matches only itself.
        out.sql += column + " GLOB ";
        bind(out, Value(op == Predicate::Operator::BeginsWith ? globLiteral(needle) + "*"
                                                              : "*" + globLiteral(needle)));
      }
      return true;
    }

    if (op == Predicate::Operator::In) {
      const bool foldText = fold && lhs->family == Family::Text;
      std::vector<Value> items;
      const Value& list = p.rhs().value();
      for (std::size_t i = 0; i < list.count(); ++i) {
        Value item = list.at(i);
        if (item.isNilOrNull()) continue;
        auto c = coerce(item, lhs->family);
        if (!c || c->isNilOrNull()) continue;
        if (foldText && c->isString()) c = Value(foldCase(c->string()));
        items.push_back(std::move(*c));
      }
      if (items.empty()) {
        out.sql += "0";
        return true;
      }
      out.sql += (foldText ? "lower(" + lhs->sql + ")" : lhs->sql) + " IN (";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.sql += ", ";
        bind(out, std::move(items[i]));
      }
      out.sql += ")";
      return true;
    }

    const bool equal = op == Predicate::Operator::Equal;
    const bool notEqual = op == Predicate::Operator::NotEqual;

    if (p.rhs().kind() != PredicateExpression::Kind::Constant) {
      // A key against an aggregate: any missing side makes it false, which is
      // what plain SQL comparisons give.
      auto rhs = operand(p.rhs());
      if (!rhs) return false;
      // SQLite orders values of different storage classes by class (numbers
      // before texts), which no in-memory comparison reproduces.
      if (comparableGroup(lhs->family) == 0 ||
          comparableGroup(lhs->family) != comparableGroup(rhs->family)) {
        setError(error_, kPredicateUnsupportedError,
                 "cannot compare " + p.lhs().format() + " with " + p.rhs().format() +
                     ": their types differ");
        return false;
      }
      const bool foldText = fold && lhs->family == Family::Text && rhs->family == Family::Text;
      std::string l = foldText ? "lower(" + lhs->sql + ")" : lhs->sql;
      std::string r = foldText ? "lower(" + rhs->sql + ")" : rhs->sql;
      out.sql += l + (equal ? " = " : notEqual ? " != " : std::string(" ") + sqlOrdering(op) + " ") + r;
      return true;
    }

    const Value& constant = p.rhs().value();
    if (constant.isNilOrNull()) {
      if (lhs->aggregate || isOrdering(op)) {
        out.sql += "0";
      } else {
        out.sql += lhs->sql + (equal ? " IS NULL" : " IS NOT NULL");
      }
      return true;
    }
    auto c = coerce(constant, lhs->family);
    if (!c) {
      // Nothing of the attribute's type equals this constant.
      if (notEqual) {
        out.sql += lhs->aggregate ? lhs->sql + " IS NOT NULL" : "1";
      } else {
        out.sql += "0";
      }
      return true;
    }
    std::string l = lhs->sql;
    if (fold && lhs->family == Family::Text && c->isString()) {
      l = "lower(" + l + ")";
      c = Value(foldCase(c->string()));
    }
    if (equal) {
      out.sql += l + " = ";
    } else if (notEqual) {
      // IS NOT keeps rows whose value is missing, as the in-memory test does.
      out.sql += l + (lhs->aggregate ? " != " : " IS NOT ");
    } else {
      out.sql += l + " " + sqlOrdering(op) + " ";
    }
    bind(out, std::move(*c));
    return true;
  }

  const PredicateSchema& schema_;
  ErrorPtr* error_;
};

// ---- evaluation ---------------------------------------------------------------------

class Evaluator {
 public:
  explicit Evaluator(const PredicateEvaluation& subject) : s_(subject) {}

  bool eval(const Predicate& p) const {
    switch (p.kind()) {
      case Predicate::Kind::True: return true;
      case Predicate::Kind::False: return false;
      case Predicate::Kind::Not: return !eval(*p.subpredicates().front());
      case Predicate::Kind::And:
        for (const auto& sub : p.subpredicates()) {
          if (!eval(*sub)) return false;
        }
        return true;
      case Predicate::Kind::Or:
        for (const auto& sub : p.subpredicates()) {
          if (eval(*sub)) return true;
        }
        return false;
      case Predicate::Kind::Comparison: return comparison(p);
    }
    return false;
  }

 private:
  Value resolve(const PredicateExpression& e) const {
    switch (e.kind()) {
      case PredicateExpression::Kind::KeyPath: return s_.valueOf ? s_.valueOf(e.key()) : Value();
      case PredicateExpression::Kind::Constant: return e.value();
      case PredicateExpression::Kind::Self: return s_.self;
      case PredicateExpression::Kind::Min:
      case PredicateExpression::Kind::Max:
        return s_.aggregate ? s_.aggregate(e.kind(), e.key()) : Value();
    }
    return Value();
  }

  bool isSame(const Value& ref) const {
    if (ref.isNilOrNull()) return false;
    if (s_.sameObject) return s_.sameObject(s_.self, ref);
    return s_.self.isEqual(ref);
  }

  bool comparison(const Predicate& p) const {
    const Predicate::Operator op = p.op();
    const bool fold = (p.options() & Predicate::kCaseInsensitive) != 0;

    if (p.lhs().kind() == PredicateExpression::Kind::Self) {
      if (op == Predicate::Operator::In) {
        const Value& refs = p.rhs().value();
        for (std::size_t i = 0; i < refs.count(); ++i) {
          if (isSame(refs.at(i))) return true;
        }
        return false;
      }
      bool same = isSame(p.rhs().value());
      return op == Predicate::Operator::Equal ? same : !same;
    }

    Value a = resolve(p.lhs());

    if (isTextOperator(op)) {
      const Value& needleValue = p.rhs().value();
      if (!a.isString() || !needleValue.isString()) return false;
      std::string hay = fold ? foldCase(a.string()) : a.string();
      std::string needle = fold ? foldCase(needleValue.string()) : needleValue.string();
      if (op == Predicate::Operator::Contains) return hay.find(needle) != std::string::npos;
      if (op == Predicate::Operator::BeginsWith) return text::startsWith(hay, needle);
      return text::endsWith(hay, needle);
    }

    if (op == Predicate::Operator::In) {
      if (a.isNilOrNull()) return false;
      const Value& list = p.rhs().value();
      for (std::size_t i = 0; i < list.count(); ++i) {
        Value item = list.at(i);
        if (item.isNilOrNull()) continue;
        auto c = coerce(item, familyOfValue(a));
        if (c && valuesEqual(a, *c, fold)) return true;
      }
      return false;
    }

    const bool equal = op == Predicate::Operator::Equal;
    const bool notEqual = op == Predicate::Operator::NotEqual;
    const bool rhsConstant = p.rhs().kind() == PredicateExpression::Kind::Constant;
    Value b = resolve(p.rhs());

    if (p.lhs().isAggregate() || p.rhs().isAggregate()) {
      if (a.isNilOrNull() || b.isNilOrNull()) return false;
    }
    if (a.isNilOrNull() || b.isNilOrNull()) {
      if (isOrdering(op)) return false;
      bool bothNil = a.isNilOrNull() && b.isNilOrNull();
      return equal ? bothNil : !bothNil;
    }
    if (rhsConstant) {
      auto c = coerce(b, familyOfValue(a));
      if (!c) return notEqual;
      b = std::move(*c);
    }
    if (equal) return valuesEqual(a, b, fold);
    if (notEqual) return !valuesEqual(a, b, fold);
    auto cmp = compareValues(a, b, fold);
    return cmp && orderingHolds(op, *cmp);
  }

  const PredicateEvaluation& s_;
};

// ---- format -------------------------------------------------------------------------

void appendFormat(const Predicate& p, std::string& out);

void appendChild(const Predicate& child, std::string& out) {
  bool wrap = child.kind() == Predicate::Kind::And || child.kind() == Predicate::Kind::Or;
  if (wrap) out += "(";
  appendFormat(child, out);
  if (wrap) out += ")";
}

void appendFormat(const Predicate& p, std::string& out) {
  switch (p.kind()) {
    case Predicate::Kind::True: out += "TRUEPREDICATE"; return;
    case Predicate::Kind::False: out += "FALSEPREDICATE"; return;
    case Predicate::Kind::Not:
      out += "NOT ";
      appendChild(*p.subpredicates().front(), out);
      return;
    case Predicate::Kind::And:
    case Predicate::Kind::Or: {
      if (p.subpredicates().empty()) {
        out += p.kind() == Predicate::Kind::And ? "TRUEPREDICATE" : "FALSEPREDICATE";
        return;
      }
      bool first = true;
      for (const auto& sub : p.subpredicates()) {
        if (!first) out += p.kind() == Predicate::Kind::And ? " AND " : " OR ";
        first = false;
        appendChild(*sub, out);
      }
      return;
    }
    case Predicate::Kind::Comparison:
      out += p.lhs().format();
      out += " ";
      out += operatorText(p.op());
      if (p.options() & Predicate::kCaseInsensitive) out += "[c]";
      out += " ";
      out += p.rhs().format();
      return;
  }
}

}  // namespace

// ---- PredicateExpression ------------------------------------------------------------------

PredicateExpression::PredicateExpression(Kind kind, std::string key, Value value)
    : kind_(kind), key_(std::move(key)), value_(std::move(value)) {}

PredicateExpression PredicateExpression::keyPath(std::string key) {
  return PredicateExpression(Kind::KeyPath, std::move(key), Value());
}

PredicateExpression PredicateExpression::constant(Value value) {
  // Containers are shared by reference; the predicate keeps its own copy so
  // that it stays as it was built, and can be read from any thread.
  if (value.isArray() || value.isDictionary()) value = value.copy();
  return PredicateExpression(Kind::Constant, std::string(), std::move(value));
}

PredicateExpression PredicateExpression::self() {
  return PredicateExpression(Kind::Self, std::string(), Value());
}

PredicateExpression PredicateExpression::min(std::string key) {
  return PredicateExpression(Kind::Min, std::move(key), Value());
}

PredicateExpression PredicateExpression::max(std::string key) {
  return PredicateExpression(Kind::Max, std::move(key), Value());
}

std::string PredicateExpression::format() const {
  switch (kind_) {
    case Kind::KeyPath: return isReservedWord(key_) ? "#" + key_ : key_;
    case Kind::Constant: return constantText(value_);
    case Kind::Self: return "SELF";
    case Kind::Min: return "min(" + (isReservedWord(key_) ? "#" + key_ : key_) + ")";
    case Kind::Max: return "max(" + (isReservedWord(key_) ? "#" + key_ : key_) + ")";
  }
  return "";
}

// ---- Predicate: building ------------------------------------------------------------------

Predicate::Predicate(Private, Kind kind) : kind_(kind) {}

PredicatePtr Predicate::withFormat(const std::string& format, std::vector<Value> args,
                                   ErrorPtr* error) {
  PredicatePtr p = predicate_parser::parse(format, args, error);
  if (p && sqlNesting(*p, Kind::True) > kMaxNesting) {
    setError(error, kPredicateParseError,
             "Unable to parse the format string \"" + format +
                 "\": nested more than " + std::to_string(kMaxNesting) + " levels deep");
    return nullptr;
  }
  return p;
}

PredicatePtr Predicate::truePredicate() { return std::make_shared<Predicate>(Private{}, Kind::True); }

PredicatePtr Predicate::falsePredicate() {
  return std::make_shared<Predicate>(Private{}, Kind::False);
}

PredicatePtr Predicate::comparison(PredicateExpression lhs, Operator op, PredicateExpression rhs,
                                   unsigned options, ErrorPtr* error) {
  using EK = PredicateExpression::Kind;
  auto fail = [&](const std::string& message) -> PredicatePtr {
    setError(error, kPredicateUnsupportedError, message);
    return nullptr;
  };
  if (options & ~static_cast<unsigned>(kCaseInsensitive)) return fail("unknown comparison option");

  if (isTextOperator(op)) {
    if (lhs.kind() != EK::KeyPath || rhs.kind() != EK::Constant) {
      return fail(std::string(operatorText(op)) + " needs a key on the left and a text on the right");
    }
    const Value& v = rhs.value();
    if (v.isNumber()) {
      rhs = PredicateExpression::constant(Value(v.stringValue()));
    } else if (v.isNull()) {
      rhs = PredicateExpression::constant(Value());
    } else if (!v.isString() && !v.isNil()) {
      return fail(std::string(operatorText(op)) + " needs a text, not " + Value::kindName(v.kind()));
    }
  } else if (op == Operator::In) {
    if (lhs.kind() != EK::KeyPath && lhs.kind() != EK::Self) {
      return fail("IN needs a key or SELF on the left");
    }
    if (rhs.kind() != EK::Constant || !rhs.value().isArray()) {
      return fail("IN needs an array on the right");
    }
  } else {
    if (lhs.kind() == EK::Constant && rhs.kind() != EK::Constant) {
      std::swap(lhs, rhs);
      op = mirrored(op);
    }
    if (lhs.kind() == EK::Constant) return fail("a comparison needs a key");
    if (rhs.kind() == EK::Self) return fail("SELF compares only with a value");
    if (lhs.kind() == EK::Self) {
      if (rhs.kind() != EK::Constant) return fail("SELF compares only with a value");
      if (op != Operator::Equal && op != Operator::NotEqual) {
        return fail(std::string("SELF cannot be compared with ") + operatorText(op));
      }
    }
    if (lhs.kind() == EK::KeyPath && rhs.kind() == EK::KeyPath) {
      return fail("comparing two keys is not supported");
    }
    if (lhs.isAggregate() && rhs.isAggregate()) {
      return fail("comparing two aggregates is not supported");
    }
  }

  auto p = std::make_shared<Predicate>(Private{}, Kind::Comparison);
  p->op_ = op;
  p->options_ = options;
  p->lhs_ = std::move(lhs);
  p->rhs_ = std::move(rhs);
  return p;
}

namespace {

PredicatePtr keyComparison(std::string key, Predicate::Operator op, Value value, unsigned options) {
  return Predicate::comparison(PredicateExpression::keyPath(std::move(key)), op,
                               PredicateExpression::constant(std::move(value)), options);
}

}  // namespace

PredicatePtr Predicate::equal(std::string key, Value value) {
  return keyComparison(std::move(key), Operator::Equal, std::move(value), kNoOptions);
}

PredicatePtr Predicate::notEqual(std::string key, Value value) {
  return keyComparison(std::move(key), Operator::NotEqual, std::move(value), kNoOptions);
}

PredicatePtr Predicate::less(std::string key, Value value) {
  return keyComparison(std::move(key), Operator::Less, std::move(value), kNoOptions);
}

PredicatePtr Predicate::lessOrEqual(std::string key, Value value) {
  return keyComparison(std::move(key), Operator::LessOrEqual, std::move(value), kNoOptions);
}

PredicatePtr Predicate::greater(std::string key, Value value) {
  return keyComparison(std::move(key), Operator::Greater, std::move(value), kNoOptions);
}

PredicatePtr Predicate::greaterOrEqual(std::string key, Value value) {
  return keyComparison(std::move(key), Operator::GreaterOrEqual, std::move(value), kNoOptions);
}

PredicatePtr Predicate::contains(std::string key, std::string text, bool caseInsensitive) {
  return keyComparison(std::move(key), Operator::Contains, Value(std::move(text)),
                       caseInsensitive ? kCaseInsensitive : kNoOptions);
}

PredicatePtr Predicate::beginsWith(std::string key, std::string text, bool caseInsensitive) {
  return keyComparison(std::move(key), Operator::BeginsWith, Value(std::move(text)),
                       caseInsensitive ? kCaseInsensitive : kNoOptions);
}

PredicatePtr Predicate::endsWith(std::string key, std::string text, bool caseInsensitive) {
  return keyComparison(std::move(key), Operator::EndsWith, Value(std::move(text)),
                       caseInsensitive ? kCaseInsensitive : kNoOptions);
}

PredicatePtr Predicate::in(std::string key, Value values) {
  if (!values.isArray()) values = Value::array();
  return keyComparison(std::move(key), Operator::In, std::move(values), kNoOptions);
}

PredicatePtr Predicate::selfEquals(Value objectRef) {
  return comparison(PredicateExpression::self(), Operator::Equal,
                    PredicateExpression::constant(std::move(objectRef)));
}

PredicatePtr Predicate::selfIn(Value objectRefs) {
  if (!objectRefs.isArray()) objectRefs = Value::array();
  return comparison(PredicateExpression::self(), Operator::In,
                    PredicateExpression::constant(std::move(objectRefs)));
}

PredicatePtr Predicate::isMinimum(std::string key) {
  return comparison(PredicateExpression::keyPath(key), Operator::Equal,
                    PredicateExpression::min(key));
}

PredicatePtr Predicate::isMaximum(std::string key) {
  return comparison(PredicateExpression::keyPath(key), Operator::Equal,
                    PredicateExpression::max(key));
}

PredicatePtr Predicate::compound(Kind kind, std::vector<PredicatePtr> subpredicates) {
  auto p = std::make_shared<Predicate>(Private{}, kind);
  for (auto& sub : subpredicates) {
    if (sub) p->subpredicates_.push_back(std::move(sub));
  }
  return p;
}

PredicatePtr Predicate::andOf(std::vector<PredicatePtr> subpredicates) {
  return compound(Kind::And, std::move(subpredicates));
}

PredicatePtr Predicate::orOf(std::vector<PredicatePtr> subpredicates) {
  return compound(Kind::Or, std::move(subpredicates));
}

PredicatePtr Predicate::notOf(PredicatePtr subpredicate) {
  if (!subpredicate) subpredicate = truePredicate();
  auto p = std::make_shared<Predicate>(Private{}, Kind::Not);
  p->subpredicates_.push_back(std::move(subpredicate));
  return p;
}

// ---- Predicate: using ---------------------------------------------------------------------

std::optional<SqlFragment> coredata::toSQL(const Predicate& predicate,
                                           const PredicateSchema& schema, ErrorPtr* error) {
  if (sqlNesting(predicate, Predicate::Kind::True) > Predicate::kMaxNesting) {
    setError(error, kPredicateUnsupportedError,
             "the predicate nests more than " + std::to_string(Predicate::kMaxNesting) +
                 " levels deep: " + predicate.predicateFormat().substr(0, 200));
    return std::nullopt;
  }
  SqlFragment out;
  SqlCompiler compiler(schema, error);
  if (!compiler.compile(predicate, out)) return std::nullopt;
  return out;
}

bool Predicate::evaluate(const std::function<Value(const std::string& keyPath)>& valueOf,
                         const Value& self) const {
  PredicateEvaluation subject;
  subject.valueOf = valueOf;
  subject.self = self;
  return evaluate(subject);
}

bool Predicate::evaluate(const PredicateEvaluation& subject) const {
  return Evaluator(subject).eval(*this);
}

std::string Predicate::predicateFormat() const {
  std::string out;
  appendFormat(*this, out);
  return out;
}

}  // namespace pf
