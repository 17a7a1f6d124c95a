// Predicates: whatever format text parses prints as text that parses to the
// same predicate; it compiles to SQL that SQLite prepares (in the deepest
// statement the store wraps it in) and that picks the same rows of a small
// table as the in-memory evaluation does.
#include "platform/coredata/Predicate.h"
#include "platform/coredata/internal/PredicateSQL.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Object.h"
#include "tests/platform/coredata/ProductPredicateSchema.h"

namespace {

using pf::Value;

using pf::predicatetest::kCreateProductsSQL;
using pf::predicatetest::kProductColumns;
using pf::predicatetest::Row;
using pf::predicatetest::rowRef;
using Schema = pf::predicatetest::ProductSchema;

// Values are stored as the object store stores them: bools as integers,
// floats widened, dates as seconds since the reference date.
void bind(sqlite3_stmt* stmt, int index, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
      sqlite3_bind_int(stmt, index, v.boolValue() ? 1 : 0);
      break;
    case Value::Kind::Int32:
    case Value::Kind::Int64:
      sqlite3_bind_int64(stmt, index, v.integerValue());
      break;
    case Value::Kind::UInt64:
      sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v.unsignedLongLongValue()));
      break;
    case Value::Kind::Float:
      sqlite3_bind_double(stmt, index, static_cast<double>(v.floatValue()));
      break;
    case Value::Kind::Double:
      sqlite3_bind_double(stmt, index, v.doubleValue());
      break;
    case Value::Kind::String:
      sqlite3_bind_text(stmt, index, v.string().data(), static_cast<int>(v.string().size()),
                        SQLITE_TRANSIENT);
      break;
    case Value::Kind::Date:
      sqlite3_bind_double(stmt, index, v.date().sinceReferenceDate());
      break;
    default:
      sqlite3_bind_null(stmt, index);
      break;
  }
}

// The table, once per process: a few rows of every kind, nil included.
struct Table {
  sqlite3* db = nullptr;
  std::map<std::int64_t, Value> rows;

  Table() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, kCreateProductsSQL, nullptr, nullptr, nullptr);
    const Value nil;
    add({"123", "Apple 50% off", 3.0, std::int64_t{3}, 0.1f, true, pf::Date{1000}});
    add({"12", "a_b", 9.0, std::int64_t{9}, 1.5f, false, pf::Date{2000}});
    add({"0123", "ABC", 5.0, std::int64_t{5}, nil, nil, nil});
    add({nil, nil, nil, nil, nil, nil, nil});
    add({"abc", "50 percent", 1.5, std::int64_t{0}, 2.5f, true, pf::Date{3000}});
    add({"*", "x?[y]", -3.0, std::int64_t{-1}, 0.5f, false, pf::Date{500}});
    add({"", "\xc3\xa9t\xc3\xa9", 0.0, std::int64_t{INT64_MAX}, -0.0f, true, pf::Date{-1e9}});
  }

  void add(std::vector<Value> values) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO products VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &stmt, nullptr);
    Value row = Value::dictionary();
    for (int i = 0; i < 7; ++i) {
      bind(stmt, i + 1, values[i]);
      row.set(kProductColumns[i], values[i]);
    }
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    rows[sqlite3_last_insert_rowid(db)] = row;
  }

  Value aggregate(pf::PredicateExpression::Kind kind, const std::string& key) const {
    Value best;
    for (const auto& [id, row] : rows) {
      Value v = row.get(key);
      if (v.isNilOrNull()) continue;
      const double x = v.isDate() ? v.date().sinceReferenceDate() : v.doubleValue();
      const double b = best.isDate() ? best.date().sinceReferenceDate() : best.doubleValue();
      const bool better =
          best.isNil() || (kind == pf::PredicateExpression::Kind::Min ? x < b : x > b);
      if (better) best = v;
    }
    return best;
  }

  std::set<std::int64_t> evaluate(const pf::Predicate& p) const {
    std::set<std::int64_t> ids;
    for (const auto& [id, row] : rows) {
      pf::PredicateEvaluation subject;
      subject.self = rowRef(id);
      const Value& values = row;
      subject.valueOf = [&values](const std::string& key) { return values.get(key); };
      subject.sameObject = [](const Value& self, const Value& ref) {
        auto r = ref.objectAs<Row>();
        return r && r->id() == self.objectAs<Row>()->id();
      };
      subject.aggregate = [this](pf::PredicateExpression::Kind kind, const std::string& key) {
        return aggregate(kind, key);
      };
      if (p.evaluate(subject)) ids.insert(id);
    }
    return ids;
  }

  // Runs `sql` with its bindings; nullopt when SQLite refuses to prepare it.
  std::optional<std::set<std::int64_t>> select(const pf::SqlFragment& f,
                                               std::string& message) const {
    const std::string sql = "SELECT t0.rowid FROM \"products\" AS t0 WHERE " + f.sql;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      message = sqlite3_errmsg(db) + std::string(": ") + sql.substr(0, 2000);
      return std::nullopt;
    }
    for (std::size_t i = 0; i < f.bindings.size(); ++i)
      bind(stmt, static_cast<int>(i + 1), f.bindings[i]);
    std::set<std::int64_t> ids;
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.insert(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return ids;
  }

  // Whether `sql` prepares inside the deepest statement the store writes (its count).
  bool preparesInCount(const pf::SqlFragment& f, std::string& message) const {
    const std::string sql =
        "SELECT count(*) FROM (SELECT 1 FROM \"products\" AS t0 WHERE 1 AND (" + f.sql +
        ") ORDER BY t0.\"price\" ASC, t0.\"count\" DESC, t0.rowid ASC LIMIT ? OFFSET ?)";
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK;
  }
};

// Whether printing and parsing again can give the predicate back: dates and
// object references have no literal in the format text, a key given through
// %K may be any text, which the text form has no quoting for, and see below
// for "%%".
bool printable(const pf::Predicate& p) {
  auto constantOk = [](const pf::PredicateExpression& e) {
    if (e.kind() != pf::PredicateExpression::Kind::Constant) {
      const std::string& key = e.key();
      for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (!(std::isalpha(c) || c == '_' || (i > 0 && (std::isdigit(c) || c == '.'))))
          return false;
      }
      return true;
    }
    // The printer writes "%" in a text as the platform's log form does, once,
    // while the parser reads "%%" in quotes as one "%": a text holding "%%"
    // does not read back.
    // Likewise -0.0 prints as "-0", which reads back as the integer 0 (an equal value).
    auto valueOk = [](const Value& v) {
      return !(v.isDate() || v.isObject() || v.isData()) &&
             !(v.isString() && v.string().find("%%") != std::string::npos) &&
             !(v.isFloating() && v.doubleValue() == 0 && std::signbit(v.doubleValue()));
    };
    const Value& v = e.value();
    if (!valueOk(v)) return false;
    for (std::size_t i = 0; i < v.count(); ++i) {
      if (!valueOk(v.at(i))) return false;
    }
    return true;
  };
  if (p.kind() == pf::Predicate::Kind::Comparison)
    return constantOk(p.lhs()) && constantOk(p.rhs());
  for (const auto& sub : p.subpredicates()) {
    if (!printable(*sub)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  static const Table table;
  static const Schema schema;
  // What %@, %K, %d, %f and the like take, in order.
  static const std::vector<Value> args = {"price",
                                          "a%_",
                                          3,
                                          2.5,
                                          Value::array({1, "2", Value::null()}),
                                          true,
                                          "productName",
                                          pf::Date{1000},
                                          rowRef(2),
                                          Value::array({rowRef(1), rowRef(5)}),
                                          "count",
                                          Value(),
                                          -7};
  const std::string format(reinterpret_cast<const char*>(data), size);
  pf::ErrorPtr error;
  pf::PredicatePtr p = pf::Predicate::withFormat(format, args, &error);
  if (!p) {
    fuzz::check(error != nullptr, "a refused format sets an error");
    return 0;
  }

  const std::string printed = p->predicateFormat();
  if (printable(*p)) {
    pf::PredicatePtr again = pf::Predicate::withFormat(printed, {}, &error);
    fuzz::check(again != nullptr, "a printed predicate parses again",
                [&] { return std::string(printed + "\n" + (error ? error->description() : "")); });
    fuzz::check(again->predicateFormat() == printed, "a printed predicate prints the same again",
                [&] { return std::string(printed + "\n---\n" + again->predicateFormat()); });
  }

  auto fragment = pf::coredata::toSQL(*p, schema, &error);
  if (!fragment) {
    fuzz::check(error && (error->code() == pf::kPredicateUnknownKeyError ||
                          error->code() == pf::kPredicateUnsupportedError),
                "SQL is refused only for unknown keys and unsupported forms",
                [&] { return std::string(error ? error->description() : printed); });
    return 0;
  }
  std::string message;
  fuzz::check(table.preparesInCount(*fragment, message), "the store's count statement prepares",
              [&] { return std::string(message + "\n" + printed); });
  auto selected = table.select(*fragment, message);
  fuzz::check(selected.has_value(), "the compiled SQL prepares",
              [&] { return std::string(message); });
  const auto evaluated = table.evaluate(*p);
  auto text = [](const std::set<std::int64_t>& ids) {
    std::string out;
    for (auto id : ids) out += std::to_string(id) + " ";
    return out;
  };
  fuzz::check(*selected == evaluated, "SQL and in-memory evaluation pick the same rows", [&] {
    return std::string(printed + "\nSQL: " + fragment->sql + "\nsql rows: " + text(*selected) +
                       "\nmemory rows: " + text(evaluated));
  });
  return 0;
}
