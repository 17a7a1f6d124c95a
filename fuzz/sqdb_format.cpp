// The SQLite wrapper's format road: a format text with %-conversions and its
// values. The format is SQL and may do what SQL does; the values never are:
// stored and selected through the format road, each comes back exactly as
// given and matches only itself. Input: "format\0value\0value…", a value
// starting with 'i' or 'd' standing for the number after it, "n" for nil.
#include <algorithm>
#include <cctype>

#include "Utils/SQDB/SQDatabase.h"
#include "Utils/SQDB/SQResultSet.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Text.h"

using sqdb::SQDatabase;

namespace {

// Statements that reach outside the in-memory database (files, extensions)
// or change the connection itself are not run.
bool reachesOutside(std::string format) {
  std::transform(format.begin(), format.end(), format.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // (Temporary objects would also outlive the reset between inputs.)
  for (const char* word : {"attach", "vacuum", "pragma", "load_extension", "backup", "temp"}) {
    if (format.find(word) != std::string::npos) return true;
  }
  return false;
}

// Bounds every statement's work, so no query of the fuzzer runs forever.
int stopLongWork(void* steps) { return ++*static_cast<int*>(steps) > 200; }

pf::Value valueOf(const std::string& text) {
  if (text == "n") return pf::Value();
  if (!text.empty() && text[0] == 'i') return pf::Value(pf::text::integerValue(text.substr(1)));
  if (!text.empty() && text[0] == 'd') return pf::Value(pf::text::doubleValue(text.substr(1)));
  return pf::Value(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  std::vector<std::string> parts = fuzz::splitAtNul(data, size);
  const std::string format = parts.front();
  std::vector<pf::Value> values;
  for (std::size_t i = 1; i < parts.size(); ++i) values.push_back(valueOf(parts[i]));

  // One connection for the process (opening one per input costs more than
  // the input), emptied to the same state before every input.
  static int steps = 0;
  static const std::shared_ptr<SQDatabase> db = [] {
    auto d = SQDatabase::databaseWithPath("");
    fuzz::check(d->open(), "an in-memory database opens");
    // No waiting on "locked" answers: nothing else uses this connection.
    d->setBusyRetryTimeout(1);
    d->setBusySleep([](std::chrono::microseconds) {});
    sqlite3_progress_handler(d->sqliteHandle(), 100, stopLongWork, &steps);
    sqlite3_limit(d->sqliteHandle(), SQLITE_LIMIT_LENGTH, 1 << 20);
    return d;
  }();
  auto reset = [] {
    sqlite3* h = db->sqliteHandle();
    db->closeOpenResultSets();
    db->clearCachedStatements();
    if (!sqlite3_get_autocommit(h)) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    steps = -1000000;  // the reset itself is not bounded
    // Every table and view goes (their indexes and triggers with them).
    std::vector<std::string> drops;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "SELECT type, name FROM sqlite_schema WHERE type IN ('table', 'view') "
                       "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      std::string quoted = "\"";
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      drops.push_back(std::string("DROP ") + reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) +
                      " IF EXISTS " + quoted + "\"");
    }
    sqlite3_finalize(st);
    for (const auto& drop : drops) sqlite3_exec(h, drop.c_str(), nullptr, nullptr, nullptr);
    fuzz::check(sqlite3_exec(h, "CREATE TABLE t (a)", nullptr, nullptr, nullptr) == SQLITE_OK,
                "the table is made");
    steps = 0;
  };
  reset();

  // The fuzzer's own SQL, on the format road: whatever it does, no crash.
  if (!reachesOutside(format)) {
    if (auto rs = db->executeQueryWithFormat(format, values)) {
      for (int row = 0; row < 100 && rs->next(); ++row) {
        for (int c = 0; c < rs->columnCount(); ++c) (void)rs->objectForColumnIndex(c);
      }
      rs->close();
    }
    steps = 0;
    (void)db->executeUpdateWithFormat(format, values);
    reset();
  }

  // The values: stored and found through the format road, each only as itself.
  for (const pf::Value& v : values) {
    if (!v.isString()) continue;
    steps = 0;
    fuzz::check(db->executeUpdate("DELETE FROM t"), "the table empties");
    fuzz::check(db->executeUpdateWithFormat("INSERT INTO t (a) VALUES ('%%@'), (%@), (%s)", {v, v}),
                "a text value is stored through the format road",
                [&] { return std::string(v.string()); });
    auto rs = db->executeQueryWithFormat("SELECT a FROM t WHERE a = %@ ORDER BY rowid", {v});
    fuzz::check(rs != nullptr, "a text value is looked up through the format road");
    int found = 0;
    while (rs->next()) {
      fuzz::check(rs->stringForColumnIndex(0) == v.string(), "a stored text comes back exactly",
                  [&] { return std::string(v.string()); });
      ++found;
    }
    rs->close();
    fuzz::check(found == (v.string() == "%@" ? 3 : 2), "a text value matches only itself",
                [&] { return std::string(v.string() + ": " + std::to_string(found)); });
  }
  return 0;
}
