// Predicates compiled to SQL: WHERE-clause fragments with bound values.
#include "platform/coredata/internal/PredicateSQL.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/coredata/Predicate.h"
#include "platform/coredata/internal/PredicateSupport.h"

namespace pf {

namespace {

using namespace predicate_internal;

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

}  // namespace

// How deeply a predicate's SQL nests, as SqlCompiler writes it: an odd run
// of NOTs is one level (an even run none: NOT NOT x is x), an AND or OR one
// level unless it sits directly in one of its own kind (a AND (b AND c) is
// written a AND b AND c). SQLite's parser has a fixed stack, so a deeper
// predicate would fail when prepared; it is refused up front instead.
std::size_t coredata::sqlNesting(const Predicate& p, Predicate::Kind parent) {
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

}  // namespace pf
