// PredicateSQL — predicates compiled to WHERE clauses with bound values
// (internal to pf_coredata: only the store's SQL unit and its tests use it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/AttributeType.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace pf {

// What the SQL compiler needs to know of the entity a predicate is run on.
struct PredicateSchema {
  virtual ~PredicateSchema() = default;
  // Attribute type of a key (nullopt: not an attribute — e.g. a relationship or unknown).
  virtual std::optional<AttributeType> attributeType(const std::string& key) const = 0;
  // SQL expression for a key's column (already quoted), e.g. "\"ZPRODUCTID\"" or "t0.\"name\"".
  virtual std::string columnFor(const std::string& key) const = 0;
  // SQL for the row's primary key / object identity (for SELF comparisons), e.g. "t0.\"Z_PK\"".
  virtual std::string selfColumn() const = 0;
  // Table expression for aggregate subqueries (min()/max() in a predicate):
  // "(SELECT min(<columnFor(key)>) FROM <tableName()>)". When columnFor() qualifies
  // columns with an alias, the table expression must declare the same alias
  // ("\"ZPRODUCT\" AS t0"): inside the subquery it then names the inner table.
  virtual std::string tableName() const = 0;
  // The row id that an object reference (SELF = obj, SELF IN {objs}) stands for; nullopt when it
  // is not a stored object of this entity (then the comparison is false).
  virtual std::optional<std::int64_t> rowIdOf(const Value& objectRef) const = 0;
};

// A WHERE-clause fragment and the values of its "?" parameters, in order.
struct SqlFragment {
  std::string sql;
  std::vector<Value> bindings;
};

namespace coredata {

// SQL with bound values (never text-formatted); keys reach the SQL only through the
// schema's columnFor(). nullopt + error when a key is not an attribute of the schema's
// entity (kPredicateUnknownKeyError), when a text operator is used on a non-text
// attribute, or when a key is compared with an aggregate of another type
// (kPredicateUnsupportedError).
std::optional<SqlFragment> toSQL(const Predicate& predicate, const PredicateSchema& schema,
                                 ErrorPtr* error = nullptr);

// How many levels the SQL of `p` nests (see Predicate::kMaxNesting), counted
// as the compile writes it when `p` sits inside a compound of kind `parent`.
std::size_t sqlNesting(const Predicate& p, Predicate::Kind parent);

}  // namespace coredata
}  // namespace pf
