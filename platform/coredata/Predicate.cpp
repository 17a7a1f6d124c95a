/*
 * Builds predicate trees, tests them against one object in memory and writes them back as format
 * text. The builders for a comparison lead into Predicate::comparison(), which turns the operands
 * into a few fixed shapes or refuses them, and the Evaluator reads operands without checking those
 * shapes again. AND, OR and NOT nodes hold their parts as shared pointers to const predicates, and
 * evaluation and formatting both walk the tree recursively. Format text goes through the parser
 * and then a nesting check before the caller gets the predicate.
 */
#include "platform/coredata/Predicate.h"
#include "platform/coredata/internal/PredicateSQL.h"
#include "platform/coredata/internal/PredicateSupport.h"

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

using namespace predicate_internal;

// ---- evaluation ---------------------------------------------------------------------

class Evaluator {
 public:
  // Keeps only a reference, so the subject must outlive the evaluator.
  explicit Evaluator(const PredicateEvaluation& subject) : s_(subject) {}

  // Walks the tree depth first and stops at the first part that settles an AND or OR, so later
  // parts may never ask valueOf for their keys. With no parts the loops fall through: an empty AND
  // is true, an empty OR false.
  bool eval(const Predicate& p) const {
    switch (p.kind()) {
      case Predicate::Kind::True: return true;
      case Predicate::Kind::False: return false;
      // front() relies on notOf() having stored exactly one non-null part.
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
  // Turns one operand into a value. A callback the caller did not supply gives nil, which the nil
  // rules in comparison() then handle like a missing value.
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

  // A nil reference is refused before sameObject is asked, so SELF == nil is false and SELF != nil
  // true, even when self is nil too.
  bool isSame(const Value& ref) const {
    if (ref.isNilOrNull()) return false;
    if (s_.sameObject) return s_.sameObject(s_.self, ref);
    return s_.self.isEqual(ref);
  }

  // The order of the branches matters: SELF, text operators and IN each have their own nil and
  // conversion rules and must return before the general rules for ==, != and ordering are reached.
  bool comparison(const Predicate& p) const {
    const Predicate::Operator op = p.op();
    const bool fold = (p.options() & Predicate::kCaseInsensitive) != 0;

    // SELF can only stand on the left here, with a constant on the right: an array for IN, a
    // single reference otherwise.
    if (p.lhs().kind() == PredicateExpression::Kind::Self) {
      if (op == Predicate::Operator::In) {
        const Value& refs = p.rhs().value();
        for (std::size_t i = 0; i < refs.count(); ++i) {
          if (isSame(refs.at(i))) return true;
        }
        return false;
      }
      // Equal and NotEqual are the only operators left for SELF at this point, so anything but
      // Equal means NotEqual.
      bool same = isSame(p.rhs().value());
      return op == Predicate::Operator::Equal ? same : !same;
    }

    Value a = resolve(p.lhs());

    if (isTextOperator(op)) {
      const Value& needleValue = p.rhs().value();
      // The attribute is not converted: a number attribute holding 123 does not match CONTAINS
      // "2". A nil on either side also ends here as false.
      if (!a.isString() || !needleValue.isString()) return false;
      // Both sides are folded or neither is. With [c], "Apple" BEGINSWITH "aP" compares "apple"
      // with "ap" and holds.
      std::string hay = fold ? foldCase(a.string()) : a.string();
      std::string needle = fold ? foldCase(needleValue.string()) : needleValue.string();
      if (op == Predicate::Operator::Contains) return hay.find(needle) != std::string::npos;
      if (op == Predicate::Operator::BeginsWith) return text::startsWith(hay, needle);
      return text::endsWith(hay, needle);
    }

    if (op == Predicate::Operator::In) {
      // A missing value is in no list, not even one with a nil element; the loop below skips such
      // elements for the same reason.
      if (a.isNilOrNull()) return false;
      const Value& list = p.rhs().value();
      for (std::size_t i = 0; i < list.count(); ++i) {
        Value item = list.at(i);
        if (item.isNilOrNull()) continue;
        // Each element is converted on its own to the type of the attribute's value, so a mixed
        // list works: for the text "12", the number 12 becomes "12" and matches. An element that
        // cannot be converted is passed over and does not end the search.
        auto c = coerce(item, familyOfValue(a));
        if (c && valuesEqual(a, *c, fold)) return true;
      }
      return false;
    }

    const bool equal = op == Predicate::Operator::Equal;
    const bool notEqual = op == Predicate::Operator::NotEqual;
    // Only constants are converted to the other side's type further down; a min or max result is
    // compared as it comes.
    const bool rhsConstant = p.rhs().kind() == PredicateExpression::Kind::Constant;
    Value b = resolve(p.rhs());

    // This has to come before the general nil rule. Otherwise, in an entity with no values, key ==
    // min(key) would compare nil with nil and match every object; here it is false, and so is !=.
    if (p.lhs().isAggregate() || p.rhs().isAggregate()) {
      if (a.isNilOrNull() || b.isNilOrNull()) return false;
    }
    if (a.isNilOrNull() || b.isNilOrNull()) {
      if (isOrdering(op)) return false;
      bool bothNil = a.isNilOrNull() && b.isNilOrNull();
      // With one side missing, == is false and != is true; with both missing it is the other way
      // round.
      return equal ? bothNil : !bothNil;
    }
    if (rhsConstant) {
      auto c = coerce(b, familyOfValue(a));
      // A constant with no counterpart in the attribute's type, such as "abc" against the number
      // 5, differs from it: != holds, while == and the orderings do not.
      if (!c) return notEqual;
      b = std::move(*c);
    }
    if (equal) return valuesEqual(a, b, fold);
    if (notEqual) return !valuesEqual(a, b, fold);
    auto cmp = compareValues(a, b, fold);
    // An empty result means the two values have no order, and then no ordering comparison holds.
    return cmp && orderingHolds(op, *cmp);
  }

  const PredicateEvaluation& s_;
};

// ---- format -------------------------------------------------------------------------

void appendFormat(const Predicate& p, std::string& out);

// Brackets every AND or OR that sits inside another node, even AND within AND, so the grouping of
// the tree stays visible. NOT and comparisons need none, because NOT binds tighter than AND and
// OR.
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
      // Without this an empty compound would leave no text at all, for example "NOT ()" under a
      // NOT. The constant written has the same truth value as evaluation gives.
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

// A key that is also a reserved word gets a leading #, the format syntax's mark for a key, so that
// it does not read as the keyword.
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

// Returns null both when the text does not parse and when the parsed tree is too deep; in the
// second case the finished tree is dropped.
PredicatePtr Predicate::withFormat(const std::string& format, std::vector<Value> args,
                                   ErrorPtr* error) {
  PredicatePtr p = predicate_parser::parse(format, args, error);
  // The limit itself is allowed: 16 levels pass and 17 are refused. The typed builders make no
  // such check.
  if (p && coredata::sqlNesting(*p, Kind::True) > kMaxNesting) {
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

// The one place where comparison nodes are filled in, so the shapes the Evaluator counts on are
// settled here. Operands may be rewritten on the way: the stored predicate can have its sides
// swapped or a number turned into text.
PredicatePtr Predicate::comparison(PredicateExpression lhs, Operator op, PredicateExpression rhs,
                                   unsigned options, ErrorPtr* error) {
  using EK = PredicateExpression::Kind;
  auto fail = [&](const std::string& message) -> PredicatePtr {
    setError(error, kPredicateUnsupportedError, message);
    return nullptr;
  };
  // Any bit besides kCaseInsensitive is refused: options 1 passes, while 3 leaves bit 2 set and
  // fails.
  if (options & ~static_cast<unsigned>(kCaseInsensitive)) return fail("unknown comparison option");

  if (isTextOperator(op)) {
    if (lhs.kind() != EK::KeyPath || rhs.kind() != EK::Constant) {
      return fail(std::string(operatorText(op)) + " needs a key on the left and a text on the right");
    }
    const Value& v = rhs.value();
    if (v.isNumber()) {
      // CONTAINS 12 is stored as CONTAINS "12", since evaluation accepts only text here. v refers
      // into rhs, so the new text is made in full before the assignment replaces rhs.
      rhs = PredicateExpression::constant(Value(v.stringValue()));
    } else if (v.isNull()) {
      // Null is stored as plain nil. Such a predicate is valid but matches nothing.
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
    // Puts the constant on the right, where the Evaluator looks for the one to convert. The
    // operator has to turn with the sides: 3 < price becomes price > 3.
    if (lhs.kind() == EK::Constant && rhs.kind() != EK::Constant) {
      std::swap(lhs, rhs);
      op = mirrored(op);
    }
    // After the swap a constant on the left means that both sides are constants.
    if (lhs.kind() == EK::Constant) return fail("a comparison needs a key");
    // Catches a key, an aggregate or SELF compared with SELF; a constant compared with SELF was
    // already swapped round above.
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
    // What remains is a key with a constant or an aggregate, in either order for the aggregate, or
    // an aggregate with a constant.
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

// Passes no error pointer: a key on the left and a constant on the right is accepted for ==, !=
// and the orderings, and the callers below supply a text or an array where the operator demands
// one.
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
  // comparison() would refuse IN without an array and return null; an empty array gives a usable
  // predicate that matches nothing.
  if (!values.isArray()) values = Value::array();
  return keyComparison(std::move(key), Operator::In, std::move(values), kNoOptions);
}

PredicatePtr Predicate::selfEquals(Value objectRef) {
  return comparison(PredicateExpression::self(), Operator::Equal,
                    PredicateExpression::constant(std::move(objectRef)));
}

PredicatePtr Predicate::selfIn(Value objectRefs) {
  // As in in(): a value that is no array, even a single object reference, becomes an empty list
  // and matches nothing.
  if (!objectRefs.isArray()) objectRefs = Value::array();
  return comparison(PredicateExpression::self(), Operator::In,
                    PredicateExpression::constant(std::move(objectRefs)));
}

// Every object that shares the smallest value matches, not just one. The key is copied into both
// operands; moving it into one could leave the other empty, as the order in which arguments are
// evaluated is not fixed.
PredicatePtr Predicate::isMinimum(std::string key) {
  return comparison(PredicateExpression::keyPath(key), Operator::Equal,
                    PredicateExpression::min(key));
}

PredicatePtr Predicate::isMaximum(std::string key) {
  return comparison(PredicateExpression::keyPath(key), Operator::Equal,
                    PredicateExpression::max(key));
}

// Drops null entries, because evaluation and formatting dereference each part unchecked. A list of
// nothing but nulls therefore acts like an empty one, and a single part still keeps its AND or OR
// node.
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
  // Null counts as true here, so notOf(nullptr) is false for every object, whereas andOf and orOf
  // leave a null out.
  if (!subpredicate) subpredicate = truePredicate();
  auto p = std::make_shared<Predicate>(Private{}, Kind::Not);
  p->subpredicates_.push_back(std::move(subpredicate));
  return p;
}

// ---- Predicate: using ---------------------------------------------------------------------


bool Predicate::evaluate(const std::function<Value(const std::string& keyPath)>& valueOf,
                         const Value& self) const {
  // sameObject and aggregate stay unset, which makes SELF compare through Value::isEqual and any
  // comparison with min or max false.
  PredicateEvaluation subject;
  subject.valueOf = valueOf;
  subject.self = self;
  return evaluate(subject);
}

bool Predicate::evaluate(const PredicateEvaluation& subject) const {
  // The temporary Evaluator lives until the end of this statement, within the lifetime of the
  // subject it refers to.
  return Evaluator(subject).eval(*this);
}

std::string Predicate::predicateFormat() const {
  std::string out;
  appendFormat(*this, out);
  return out;
}

}  // namespace pf
