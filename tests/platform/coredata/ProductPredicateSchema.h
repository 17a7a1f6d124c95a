// The table the predicate tests and the predicate fuzz target compile
// predicates against: "products", its columns and their attribute types, and
// the stored rows a predicate can refer to (SELF, %@ of a row).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/coredata/internal/PredicateSQL.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf::predicatetest {

// A stored row of the table, as an object a predicate can refer to.
class Row : public Object {
 public:
  explicit Row(std::int64_t id) : id_(id) {}
  std::int64_t id() const { return id_; }
  std::string description() const override { return "<Row " + std::to_string(id_) + ">"; }

 private:
  std::int64_t id_;
};

inline Value rowRef(std::int64_t id) {
  return Value(std::shared_ptr<Object>(std::make_shared<Row>(id)));
}

// The columns in table order, and the table with them.
inline const char* const kProductColumns[] = {"productId", "productName", "price",  "count",
                                              "weight",    "active",      "created"};
inline const char* const kCreateProductsSQL =
    "CREATE TABLE products (productId TEXT, productName TEXT, price REAL, count INTEGER, "
    "weight REAL, active INTEGER, created REAL)";

// The entity "products": columns qualified with the alias t0, as a fetch
// with joins would write them.
class ProductSchema : public PredicateSchema {
 public:
  std::optional<AttributeType> attributeType(const std::string& key) const override {
    static const std::map<std::string, AttributeType> kTypes = {
        {"productId", AttributeType::String},  {"productName", AttributeType::String},
        {"price", AttributeType::Double},      {"count", AttributeType::Integer64},
        {"weight", AttributeType::Float},      {"active", AttributeType::Boolean},
        {"created", AttributeType::Date},
    };
    auto it = kTypes.find(key);
    if (it == kTypes.end()) return std::nullopt;
    return it->second;
  }
  std::string columnFor(const std::string& key) const override { return "t0.\"" + key + "\""; }
  std::string selfColumn() const override { return "t0.rowid"; }
  std::string tableName() const override { return "\"products\" AS t0"; }
  std::optional<std::int64_t> rowIdOf(const Value& ref) const override {
    auto row = ref.objectAs<Row>();
    if (!row || row->id() <= 0) return std::nullopt;
    return row->id();
  }
};

}  // namespace pf::predicatetest
