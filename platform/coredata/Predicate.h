// pf::Predicate — the object store's filter conditions.
//
// A predicate is built with the typed builder below or parsed from the
// platform's format text ("productId == %@", "categoryId == %@ AND productName
// CONTAINS %@", "SELF = %@ AND %K = min(%@)", "self IN %@"). It can be
//   * compiled to an SQL fragment for a WHERE clause, with every value bound
//     as a parameter (no value text ever becomes part of the SQL), and
//   * evaluated in memory on one object, with the same result as the SQL gives
//     for the same row.
//
// Semantics shared by both roads:
//   * a constant compared with an attribute is first converted to the
//     attribute's type: numbers become decimal text for text attributes (so a
//     number 123 equals the text "123"), texts that hold a number become that
//     number for numeric attributes. A constant that cannot be converted (the
//     text "abc" for a number attribute, an array for a text attribute) equals
//     nothing: `==` is false, `!=` is true, ordering comparisons are false;
//   * text comparison is byte-wise and case-sensitive; the [c] option folds
//     ASCII letters only (the same folding SQLite's lower() does);
//   * CONTAINS, BEGINSWITH and ENDSWITH are literal: no character of the text
//     is a wildcard ("%" and "_" match themselves); an empty text is contained
//     in every non-nil text;
//   * nil (and null) is a value of its own: `key == nil` holds for a missing
//     value, `key != 5` holds for a missing value too; ordering comparisons and
//     text operators with a missing value are false; NOT of a false comparison
//     is true;
//   * `key IN array` holds when the value equals one of the array's non-nil
//     elements; an empty array matches nothing;
//   * SELF stands for the object itself: `SELF == obj` and `SELF IN objs`;
//   * min(key) and max(key) stand for the smallest / largest value of the
//     attribute over the whole entity; a missing aggregate matches nothing;
//   * NOT binds tighter than AND, AND tighter than OR.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/AttributeType.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace pf {

// Domain and codes of the errors of parsing and compiling predicates.
inline constexpr const char* kPredicateErrorDomain = "PFPredicateErrorDomain";
enum PredicateErrorCode : std::int64_t {
  kPredicateParseError = 1,        // the format text is not a predicate
  kPredicateArgumentError = 2,     // too few arguments, or one of the wrong kind
  kPredicateUnsupportedError = 3,  // a form this layer does not handle
  kPredicateUnknownKeyError = 4,   // a key that is not an attribute of the entity
};

class Predicate;
using PredicatePtr = std::shared_ptr<const Predicate>;

// One side of a comparison.
class PredicateExpression {
 public:
  enum class Kind {
    KeyPath,   // an attribute of the object
    Constant,  // a value (number, text, nil, date, object reference, array for IN)
    Self,      // the object itself
    Min,       // min(key) over the entity
    Max,       // max(key) over the entity
  };

  static PredicateExpression keyPath(std::string key);
  static PredicateExpression constant(Value value);
  static PredicateExpression self();
  static PredicateExpression min(std::string key);
  static PredicateExpression max(std::string key);

  Kind kind() const { return kind_; }
  // The key of KeyPath, Min and Max ("" otherwise).
  const std::string& key() const { return key_; }
  // The value of Constant (nil otherwise).
  const Value& value() const { return value_; }
  bool isAggregate() const { return kind_ == Kind::Min || kind_ == Kind::Max; }

  // The platform's text form: productId, "12", 3, nil, SELF, min(price), {1, 2}.
  std::string format() const;

 private:
  PredicateExpression(Kind kind, std::string key, Value value);
  Kind kind_;
  std::string key_;
  Value value_;
};

// What evaluate() needs to know of the object beyond its values.
struct PredicateEvaluation {
  // The object's value for a key path (nil when it has none).
  std::function<Value(const std::string& keyPath)> valueOf;
  // The object itself, for SELF.
  Value self;
  // Whether `self` is the object that `ref` stands for (an object or an object id). When
  // not given, the two are compared with Value::isEqual (objects by identity).
  std::function<bool(const Value& self, const Value& ref)> sameObject;
  // min(key) / max(key) over the entity; when not given (or nil), such a comparison is false.
  std::function<Value(PredicateExpression::Kind aggregate, const std::string& key)> aggregate;
};

class Predicate {
 public:
  enum class Kind { True, False, Comparison, And, Or, Not };
  enum class Operator {
    Equal,
    NotEqual,
    Less,
    LessOrEqual,
    Greater,
    GreaterOrEqual,
    Contains,
    BeginsWith,
    EndsWith,
    In,
  };
  // Comparison options: [c] folds ASCII letters for text comparisons.
  enum Options : unsigned { kNoOptions = 0, kCaseInsensitive = 1 };

  // How deeply a predicate may nest: a NOT (a run of them, when odd) or an AND
  // inside an OR (or the other way) is one level; parentheses alone and AND
  // inside AND are none. The store's SQL engine parses with a fixed stack,
  // so withFormat refuses deeper text (kPredicateParseError) and toSQL a
  // deeper built predicate (kPredicateUnsupportedError).
  static constexpr std::size_t kMaxNesting = 16;

  // ---- Parsing --------------------------------------------------------------
  // The platform's format syntax for the forms the store uses:
  //   comparisons  ==  =  !=  <>  <  <=  =<  >  >=  =>  CONTAINS  BEGINSWITH  ENDSWITH  IN,
  //                with an option [c] after the operator;
  //   compounds    AND &&  OR ||  NOT !  and parentheses; TRUEPREDICATE, FALSEPREDICATE;
  //   operands     key paths (#key for a reserved word), SELF, min(key), max(key), quoted
  //                texts ('…' or "…", with \ escapes), numbers, nil/NULL, YES/NO/TRUE/FALSE,
  //                {a, b, …} arrays;
  //   arguments    %@ (any value), %K (a key, the argument must be a text), %d %i %ld %lld
  //                %u %lu %llu (integers), %f %lf (floating); %% inside a quoted text is
  //                one "%", other format characters inside quotes are literal.
  // Arguments are taken in order; too few is an error (extra ones are ignored). A bad format
  // gives nullptr and, when asked for, the error; it never throws.
  static PredicatePtr withFormat(const std::string& format, std::vector<Value> args = {},
                                 ErrorPtr* error = nullptr);

  // ---- Typed builder ----------------------------------------------------------
  static PredicatePtr truePredicate();
  static PredicatePtr falsePredicate();
  static PredicatePtr equal(std::string key, Value value);
  static PredicatePtr notEqual(std::string key, Value value);
  static PredicatePtr less(std::string key, Value value);
  static PredicatePtr lessOrEqual(std::string key, Value value);
  static PredicatePtr greater(std::string key, Value value);
  static PredicatePtr greaterOrEqual(std::string key, Value value);
  static PredicatePtr contains(std::string key, std::string text, bool caseInsensitive = false);
  static PredicatePtr beginsWith(std::string key, std::string text, bool caseInsensitive = false);
  static PredicatePtr endsWith(std::string key, std::string text, bool caseInsensitive = false);
  // key IN values (an array; anything else matches nothing).
  static PredicatePtr in(std::string key, Value values);
  static PredicatePtr selfEquals(Value objectRef);
  static PredicatePtr selfIn(Value objectRefs);
  // key == min(key) / key == max(key): the object holding the entity's smallest / largest value.
  static PredicatePtr isMinimum(std::string key);
  static PredicatePtr isMaximum(std::string key);
  // Null entries are skipped; an empty AND is true, an empty OR false.
  static PredicatePtr andOf(std::vector<PredicatePtr> subpredicates);
  static PredicatePtr orOf(std::vector<PredicatePtr> subpredicates);
  static PredicatePtr notOf(PredicatePtr subpredicate);
  // Any comparison of two operands. nullptr + error for a shape the store cannot answer:
  // text operators need a key on the left and a text (or number) on the right; IN needs a
  // key or SELF on the left and an array on the right; SELF compares with ==, != and IN.
  static PredicatePtr comparison(PredicateExpression lhs, Operator op, PredicateExpression rhs,
                                 unsigned options = kNoOptions, ErrorPtr* error = nullptr);

  // ---- Reading ----------------------------------------------------------------
  Kind kind() const { return kind_; }
  Operator op() const { return op_; }
  unsigned options() const { return options_; }
  // Operands of a comparison.
  const PredicateExpression& lhs() const { return lhs_; }
  const PredicateExpression& rhs() const { return rhs_; }
  // Parts of AND / OR (and the one of NOT).
  const std::vector<PredicatePtr>& subpredicates() const { return subpredicates_; }

  // ---- Using ------------------------------------------------------------------
  // (The store compiles predicates to SQL itself: internal/PredicateSQL.h.)
  // In memory: valueOf(keyPath) reads the object's value; self is the object itself,
  // compared by identity, and min()/max() are unknown (false). The PredicateEvaluation
  // form gives SELF against object ids and the aggregates their answers.
  bool evaluate(const std::function<Value(const std::string& keyPath)>& valueOf,
                const Value& self) const;
  bool evaluate(const PredicateEvaluation& subject) const;

  // The platform's text form, for log lines: productId == "12", price > 3,
  // name CONTAINS "a%", SELF IN {…}, (a == 1 OR b == 2) AND NOT c == 3.
  std::string predicateFormat() const;

  // Only the builders can make the key, so every predicate is well formed
  // (the constructor is public for make_shared only).
  class Private {
    Private() = default;
    friend class Predicate;
  };
  Predicate(Private, Kind kind);

 private:
  static PredicatePtr compound(Kind kind, std::vector<PredicatePtr> subpredicates);

  Kind kind_;
  Operator op_ = Operator::Equal;
  unsigned options_ = kNoOptions;
  PredicateExpression lhs_ = PredicateExpression::constant(Value());
  PredicateExpression rhs_ = PredicateExpression::constant(Value());
  std::vector<PredicatePtr> subpredicates_;
};

}  // namespace pf
