// The connection: open/close, binding by kind, the query, update and format
// roads, the statement cache, busy retries, transactions and the in-use flag.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>

#include "Utils/SQDB/SQDatabase.h"
#include "Utils/SQDB/SQResultSet.h"
#include "Utils/SQDB/SQStatement.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tests/support/TestSupport.h"

using namespace sqdb;

namespace {

using pf::Value;

// Runs a SQDatabase against real SQLite files in a temporary directory and checks what each call
// returns, logs and leaves behind. Tests that need data start from a table t holding 1, 2 and 3,
// so a count of 3 and a sum of 6 are the baseline for later assertions. The busy tests add a
// second connection on the same path that holds the exclusive lock, while SleepCounter stands in
// for the wait between tries, so that retries can be counted without waiting. Log checks depend on
// order: the LogCapture is created just before the calls whose lines are examined.
class SQDatabaseTest : public ::testing::Test {
 protected:
  // A failed open is reported with EXPECT, since the ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  std::shared_ptr<SQDatabase> openDatabase() {
    auto db = SQDatabase::databaseWithPath(path);
    EXPECT_TRUE(db->open());
    return db;
  }
  // A file database with table t holding the values 1, 2, 3.
  std::shared_ptr<SQDatabase> openWithTable() {
    auto db = openDatabase();
    EXPECT_TRUE(db->executeUpdate("create table t (v integer)"));
    // The three inserts get rowids 1 to 3, so the next row a test adds has rowid 4 and raises the
    // count to 4.
    for (int v : {1, 2, 3}) {
      EXPECT_TRUE(db->executeUpdate("insert into t values (?)", {v}));
    }
    return db;
  }

  // Must stay declared before path: members are initialised in order of declaration, and path asks
  // dir for its file name.
  pf::testing::TempDir dir;
  std::string path = dir.file("test.db");
};

// ---- open and close ----

TEST_F(SQDatabaseTest, OpenAndCloseAreIdempotentAndReopenable) {
  auto db = SQDatabase::databaseWithPath(path);
  EXPECT_EQ(db->sqliteHandle(), nullptr);
  EXPECT_TRUE(db->close());  // closed already
  ASSERT_TRUE(db->open());
  sqlite3* handle = db->sqliteHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(db->open());
  EXPECT_EQ(db->sqliteHandle(), handle);  // not reopened
  EXPECT_TRUE(db->executeUpdate("create table t (v)"));
  EXPECT_TRUE(db->close());
  EXPECT_EQ(db->sqliteHandle(), nullptr);
  EXPECT_TRUE(db->close());
  // The table is looked up after a reopen, so it must have come back from the file and not from
  // state kept in the object.
  ASSERT_TRUE(db->open());
  EXPECT_TRUE(db->tableExists("t"));
}

TEST(SQDatabase, EmptyPathIsAnInMemoryDatabase) {
  auto db = SQDatabase::databaseWithPath("");
  ASSERT_TRUE(db->open());
  EXPECT_TRUE(db->executeUpdate("create table t (v)"));
  EXPECT_TRUE(db->tableExists("t"));
  // Had the special name been taken for a plain file name, a file called ":memory:" would now lie
  // in the working directory.
  EXPECT_FALSE(std::filesystem::exists(":memory:"));
}

TEST_F(SQDatabaseTest, FailedOpenDoesNotKeepAHandle) {
  // SQLite can create a missing file but not missing directories, so this path cannot be opened.
  auto db = SQDatabase::databaseWithPath(dir.file("no/such/dir/x.db"));
  pf::LogCapture log;
  EXPECT_FALSE(db->open());
  EXPECT_TRUE(log.contains(pf::text::format("error opening!: %d", SQLITE_CANTOPEN)));
  EXPECT_EQ(db->sqliteHandle(), nullptr);
  // A second open tries again instead of taking a stale handle for success.
  EXPECT_FALSE(db->open());
  EXPECT_EQ(db->executeQuery("select 1"), nullptr);
  EXPECT_TRUE(log.containsFragment("is not open."));
}

TEST_F(SQDatabaseTest, OpenWithFlagsNeverCreatesAndRefusesAnOpenConnection) {
  auto db = SQDatabase::databaseWithPath(path);
  // READWRITE without the CREATE flag makes SQLite fail on a missing file instead of creating one.
  EXPECT_FALSE(db->openWithFlags(SQLITE_OPEN_READWRITE));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(db->open());
  sqlite3* handle = db->sqliteHandle();
  // An open connection is refused whatever the flags. The handle is compared afterwards to show
  // that the first connection was neither replaced nor closed.
  EXPECT_FALSE(db->openWithFlags(SQLITE_OPEN_READONLY));
  EXPECT_EQ(db->sqliteHandle(), handle);
  EXPECT_TRUE(db->close());
  // The earlier open() left a file at path, so opening without the create flag now works. The
  // read-only handle then makes the table creation below fail.
  ASSERT_TRUE(db->openWithFlags(SQLITE_OPEN_READONLY));
  EXPECT_FALSE(db->executeUpdate("create table t (v)"));
}

TEST(SQDatabase, SmallFacts) {
  EXPECT_EQ(SQDatabase::sqliteLibVersion(), std::string(sqlite3_libversion()));
  auto db = SQDatabase::databaseWithPath("");
  EXPECT_FALSE(db->goodConnection());
  ASSERT_TRUE(db->open());
  EXPECT_TRUE(db->goodConnection());
  EXPECT_FALSE(db->rekey("k"));
  EXPECT_FALSE(db->setKey("k"));
  // Zero is the default and means no limit on retries, not that none are made;
  // WithoutTimeoutItRetriesUntilTheLockGoes relies on it.
  EXPECT_EQ(db->busyRetryTimeout(), 0);
  EXPECT_FALSE(db->shouldCacheStatements());
  // With caching off there is no cache at all, which is different from a cache that is switched on
  // and empty.
  EXPECT_FALSE(db->cachedStatements().has_value());
}

// On a file system without locks (the probe's lock fails with ENOLCK) both
// ways of opening lock with a lock file, and two connections share the file:
// what one writes, in and out of a transaction, the other reads.
TEST_F(SQDatabaseTest, WithoutFileLocksConnectionsShareTheFile) {
  // The fault is set through a static call and not on a connection, so it has to be in place
  // before either one opens, and the nullptr at the end takes it away for the tests that follow.
  pf::KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  auto writer = openWithTable();
  auto reader = SQDatabase::databaseWithPath(path);
  ASSERT_TRUE(reader->openWithFlags(SQLITE_OPEN_READONLY));
  for (const auto& db : {writer, reader}) {
    // SQLite allocates the name it stores here and hands it to the caller, hence the sqlite3_free
    // once it has been compared.
    char* vfs = nullptr;
    sqlite3_file_control(db->sqliteHandle(), "main", SQLITE_FCNTL_VFSNAME, &vfs);
    EXPECT_STREQ(vfs, "brenoxa-lockfile");
    sqlite3_free(vfs);
  }
  EXPECT_EQ(reader->intForQuery("select sum(v) from t"), 6);
  ASSERT_TRUE(writer->beginTransaction());
  EXPECT_TRUE(writer->executeUpdate("insert into t values (?)", {4}));
  ASSERT_TRUE(writer->commit());
  // The reader stayed open across the commit, so it must notice the change made by the other
  // connection: 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(reader->intForQuery("select sum(v) from t"), 10);
  EXPECT_TRUE(reader->close());
  EXPECT_TRUE(writer->close());
  pf::KeptFiles::setLockFaultForTesting(nullptr);
}

// ---- binding ----

TEST_F(SQDatabaseTest, ValuesBindByTheirKind) {
  struct Case {
    const char* name;
    Value value;
    const char* type;  // typeof() of the stored value
    // What objectForColumnIndex gives back. It can differ in kind from the value bound: a date
    // comes back as its seconds, a bool as 1 or 0.
    Value readBack;
  };
  // A quarter has an exact binary form, so the date can be compared for equality after its trip
  // through a real column.
  const pf::Date date{1'500'000'000.25};
  // Unsigned numbers are stored as text, whatever their size: 18446744073709551615 is beyond the
  // largest signed 64-bit integer, and the small 7 takes the same path and comes back as "7".
  // Empty data has to stay a blob and not turn into null. The float is 1.5 because that value
  // widens to double without change.
  const Case cases[] = {
      {"nil", Value(), "null", Value::null()},
      {"null", Value::null(), "null", Value::null()},
      {"data", Value(pf::Data{1, 2, 0, 3}), "blob", Value(pf::Data{1, 2, 0, 3})},
      {"empty data", Value(pf::Data{}), "blob", Value(pf::Data{})},
      {"date", Value(date), "real", Value(date.secondsSince1970)},
      {"true", Value(true), "integer", Value(std::int64_t{1})},
      {"false", Value(false), "integer", Value(std::int64_t{0})},
      {"int32", Value(std::int32_t{-7}), "integer", Value(std::int64_t{-7})},
      {"int64", Value(std::int64_t{1} << 40), "integer", Value(std::int64_t{1} << 40)},
      {"float", Value(1.5f), "real", Value(1.5)},
      {"double", Value(0.1), "real", Value(0.1)},
      {"unsigned", Value(std::uint64_t{18446744073709551615u}), "text",
       Value("18446744073709551615")},
      {"small unsigned", Value(std::uint32_t{7}), "text", Value("7")},
      {"string", Value("h\u00e9llo '"), "text", Value("h\u00e9llo '")},
      {"array", Value::array({1, "a"}), "text", Value(Value::array({1, "a"}).description())},
  };
  auto db = openDatabase();
  // The column has no declared type, so SQLite applies no conversion and typeof() shows the kind
  // that was really bound.
  ASSERT_TRUE(db->executeUpdate("create table t (v)"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db->executeUpdate("insert into t values (?)", {c.value}));
    auto rs = db->executeQuery("select typeof(v), v from t where rowid = ?",
                               {db->lastInsertRowId()});
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), c.type);
    EXPECT_EQ(rs->objectForColumnIndex(1), c.readBack) << rs->objectForColumnIndex(1).description();
    // Ends the read before the next round inserts into the same table.
    rs->close();
  }
}

TEST_F(SQDatabaseTest, BoundTextIsCopied) {
  auto db = openDatabase();
  // The string is destroyed when the lambda returns, but the statement is first stepped after
  // that. A binding that kept only a pointer to the text would read freed memory in next().
  auto rs = [&] {
    std::string temporary(100, 'x');
    return db->executeQuery("select ?", {temporary});
  }();
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->stringForColumnIndex(0), std::string(100, 'x'));
}

TEST_F(SQDatabaseTest, TooFewValuesAreRefused) {
  auto db = openWithTable();
  pf::LogCapture log;
  // SQLite itself treats an unbound parameter as NULL, so without the check this would insert a 9
  // and a NULL. The count further down shows that neither row was written.
  EXPECT_FALSE(db->executeUpdate("insert into t values (?), (?)", {Value(9)}));
  EXPECT_EQ(db->executeQuery("select ?, ?", {Value(1)}), nullptr);
  // An empty array counts as no values, so even a single parameter is too many.
  EXPECT_EQ(db->executeQueryWithArgumentsInArray("select ?", Value::array()), nullptr);
  EXPECT_TRUE(log.containsFragment("Too few values to bind"));
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 3);  // nothing inserted, not in use
  // More values than parameters: the extra ones are not used.
  EXPECT_TRUE(db->executeUpdateWithArgumentsInArray("insert into t values (?)",
                                                    Value::array({4, 5})));
  // One row more than before: the 4 was bound to the only parameter and the 5 was passed over.
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 4);
}

TEST_F(SQDatabaseTest, TraceLogsStatementsAndValues) {
  auto db = openDatabase();
  db->setTraceExecution(true);
  pf::LogCapture log;
  auto rs = db->executeQuery("select ?, ?", {Value(5), Value()});
  ASSERT_NE(rs, nullptr);
  // The whole list is compared, so the order counts too: first the statement, then one line for
  // each value in binding order, a nil one shown as (null).
  EXPECT_EQ(log.lines(), (std::vector<std::string>{db->description() + " executeQuery: select ?, ?",
                                                   "obj: 5", "obj: (null)"}));
  log.clear();
  EXPECT_TRUE(db->executeUpdate("create table t (v)"));
  EXPECT_TRUE(log.contains(db->description() + " executeUpdate: create table t (v)"));
}

// ---- format road ----

TEST_F(SQDatabaseTest, FormatConversionsBecomeBoundParameters) {
  // A case checks two things: the SQL left after each conversion has become a question mark, and
  // the values that arrive in the row. An empty row means that only the SQL is checked.
  struct Case {
    const char* format;
    std::vector<Value> args;
    const char* sql;              // the SQL actually run
    std::vector<Value> row;       // what it selects
  };
  // The h forms cut the value to 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535; both arrive
  // as text. Unsigned conversions also arrive as text, so 4 is read back as "4". %g passes through
  // float, so 0.1 comes back as the double nearest to 0.1f and not as 0.1 itself. %c takes a
  // character code, 65 giving "A", or the first character of a string, even one of several bytes.
  const Case cases[] = {
      {"select %d, %@", {5, "x"}, "select ?, ?", {std::int64_t{5}, "x"}},
      {"select '100%% sure', %i", {7}, "select '100% sure', ?", {"100% sure", 7}},
      {"select '%%d'", {}, "select '%d'", {"%d"}},
      {"select %D, %u, %U", {-1, 4, 5}, "select ?, ?, ?", {-1, "4", "5"}},
      {"select %ld, %lu, %lld, %llu", {-2, 3, -4, 5}, "select ?, ?, ?, ?", {-2, "3", -4, "5"}},
      {"select %qi, %qu", {-6, 7}, "select ?, ?", {-6, "7"}},
      {"select %hi, %hu", {70000, -1}, "select ?, ?", {"4464", "65535"}},
      {"select %f, %g", {0.1, 0.1}, "select ?, ?", {0.1, static_cast<double>(0.1f)}},
      {"select %s, %c, %c", {"s", 65, "\u00e9x"}, "select ?, ?, ?", {"s", "A", "\u00e9"}},
      {"select %@", {Value()}, "select ?", {Value::null()}},
      {"select %x1", {}, "select x1", {}},  // unknown conversion: the letter, no value
  };
  auto db = openDatabase();
  // The converted SQL is not returned by the call, so the trace line is where the test reads it.
  db->setTraceExecution(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    pf::LogCapture log;
    auto rs = db->executeQueryWithFormat(c.format, c.args);
    EXPECT_TRUE(log.contains(db->description() + " executeQuery: " + c.sql));
    if (c.row.empty()) {
      continue;  // the SQL is not meant to run
    }
    ASSERT_TRUE(rs && rs->next());
    // Stops the test on a wrong column count, before the loop compares values column by column.
    ASSERT_EQ(rs->columnCount(), static_cast<int>(c.row.size()));
    for (std::size_t i = 0; i < c.row.size(); ++i) {
      EXPECT_EQ(rs->objectForColumnIndex(static_cast<int>(i)), c.row[i]) << i;
    }
    rs->close();
  }
}

TEST_F(SQDatabaseTest, FormatWithTooFewValuesFailsAndUpdateFormatRuns) {
  auto db = openWithTable();
  pf::LogCapture log;
  // Two conversions and one value: the call fails before a result set exists, so the caller gets
  // null and not a half-bound query.
  EXPECT_EQ(db->executeQueryWithFormat("select %d, %d", {1}), nullptr);
  EXPECT_FALSE(db->executeUpdateWithFormat("insert into t values (%d)", {}));
  EXPECT_TRUE(log.containsFragment("more conversions than values"));
  EXPECT_TRUE(db->executeUpdateWithFormat("insert into t values (%d)", {42}));
  EXPECT_EQ(db->intForQuery("select max(v) from t"), 42);
}

// ---- statement cache ----

TEST_F(SQDatabaseTest, CachedQueryIsReusedAndCounted) {
  auto db = openWithTable();
  // Switching the flag on creates the cache at once, before a statement has been stored in it.
  db->setShouldCacheStatements(true);
  ASSERT_TRUE(db->cachedStatements().has_value());
  const std::string sql = "select v from t order by v";

  auto rs1 = db->executeQuery(sql);
  ASSERT_NE(rs1, nullptr);
  // Taken before close(), because a closed result set gives up its statement and would answer
  // null.
  auto statement = rs1->statement();
  EXPECT_TRUE(rs1->next());
  // Closing hands the statement back to the cache. While the set is open the same SQL gets another
  // statement, as the next test shows.
  rs1->close();
  auto rs2 = db->executeQuery(sql);
  ASSERT_NE(rs2, nullptr);
  EXPECT_EQ(rs2->statement(), statement);
  ASSERT_TRUE(rs2->next());
  EXPECT_EQ(rs2->intForColumnIndex(0), 1);  // starts again from the first row
  rs2->close();

  // Looking a statement up does not count as a use: the count read next is 2, one for each
  // executeQuery.
  EXPECT_EQ(db->cachedStatementForQuery(sql), statement);
  EXPECT_EQ(statement->useCount(), 2);
  EXPECT_EQ(statement->query(), sql);
  EXPECT_TRUE(
      pf::text::endsWith(statement->description(), "> 2 hit(s) for query " + sql));
  EXPECT_TRUE(pf::text::startsWith(statement->description(), "<SQStatement: 0x"));
}

TEST_F(SQDatabaseTest, CachedStatementInUseIsNotHandedOutAgain) {
  auto db = openWithTable();
  db->setShouldCacheStatements(true);
  const std::string sql = "select v from t order by v";
  auto rs1 = db->executeQuery(sql);
  ASSERT_TRUE(rs1 && rs1->next());
  auto rs2 = db->executeQuery(sql);
  ASSERT_NE(rs2, nullptr);
  EXPECT_NE(rs2->statement(), rs1->statement());
  // Each cursor keeps its own position.
  ASSERT_TRUE(rs2->next());
  // With one shared statement rs1 would have taken row 1 and these two steps rows 2 and 3, so the
  // value below would be 3 and not 2.
  ASSERT_TRUE(rs2->next());
  EXPECT_EQ(rs2->intForColumnIndex(0), 2);
  ASSERT_TRUE(rs1->next());
  EXPECT_EQ(rs1->intForColumnIndex(0), 2);
}

TEST_F(SQDatabaseTest, UpdatesAreCachedAndTheCacheCanBeDropped) {
  auto db = openWithTable();
  db->setShouldCacheStatements(true);
  const std::string sql = "insert into t values (?)";
  EXPECT_TRUE(db->executeUpdate(sql, {10}));
  EXPECT_TRUE(db->executeUpdate(sql, {11}));
  auto statement = db->cachedStatementForQuery(sql);
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(statement->useCount(), 2);
  // 6 + 10 + 11 = 27: the second run of the reused statement bound the new value instead of
  // repeating the 10.
  EXPECT_EQ(db->intForQuery("select sum(v) from t"), 27);

  // The test still holds a pointer to the wrapper, so the object lives on, but its SQLite
  // statement is finalised. Code that keeps such a pointer has to expect a null statement().
  db->clearCachedStatements();
  EXPECT_EQ(statement->statement(), nullptr);  // finalised
  // Clearing empties the cache but leaves it switched on; it is setShouldCacheStatements(false)
  // that removes it.
  EXPECT_TRUE(db->cachedStatements()->empty());
  db->setShouldCacheStatements(false);
  EXPECT_FALSE(db->cachedStatements().has_value());
  EXPECT_EQ(db->cachedStatementForQuery(sql), nullptr);
}

TEST_F(SQDatabaseTest, CloseClosesOpenResultSetsAndCachedStatements) {
  auto db = openWithTable();
  db->setShouldCacheStatements(true);
  auto rs = db->executeQuery("select v from t");
  ASSERT_TRUE(rs && rs->next());
  auto held = rs->statement();  // a statement held outside the cache
  // SQLite will not close a handle that has unfinalised statements, so close() must first finalise
  // those of open result sets and of the cache. Holding the result set or the statement object
  // does not keep them alive.
  EXPECT_TRUE(db->close());
  EXPECT_EQ(db->sqliteHandle(), nullptr);
  EXPECT_EQ(rs->statement(), nullptr);
  EXPECT_EQ(rs->parentDB(), nullptr);
  EXPECT_EQ(held->statement(), nullptr);
  EXPECT_FALSE(rs->next());
  // Reading a column from a closed set gives the empty answer, here 0, and does not touch the
  // finalised statement.
  EXPECT_EQ(rs->intForColumnIndex(0), 0);
}

// ---- busy and locked ----

// Counts the busy sleeps and can act at the n-th one.
struct SleepCounter {
  // Adds up over the life of the counter and is not reset between calls, so a test that makes
  // several calls compares running totals.
  int sleeps = 0;
  // Gets the number of the current sleep, counted from 1. A test uses it to release the lock from
  // inside a retry loop, where it would otherwise have no control.
  std::function<void(int)> onSleep;
  // The returned function holds the address of this counter, so the counter may not move or go
  // away while a connection can still sleep through it. It returns without waiting, so even 50
  // retries take no real time.
  SQDatabase::BusySleep callback() {
    return [this](std::chrono::microseconds duration) {
      EXPECT_EQ(duration, std::chrono::microseconds(20));
      ++sleeps;
      if (onSleep) {
        onSleep(sleeps);
      }
    };
  }
};

// Prepares table t and a second connection, other, that can lock the file. The connection under
// test is not a member: each test opens its own and sets the sleep and timeout it needs.
class SQDatabaseBusyTest : public SQDatabaseTest {
 protected:
  void SetUp() override {
    setup = openWithTable();
    // Opening takes no lock; the file stays usable until a test begins a transaction on this
    // connection.
    other = SQDatabase::databaseWithPath(path);
    ASSERT_TRUE(other->open());
  }
  // The other connection takes the exclusive lock.
  void lockExclusively() { ASSERT_TRUE(other->beginTransaction()); }
  // Looks for two neighbouring lines: one that starts with the function's name and ends with the
  // busy text and path, then the bare "Database busy". What stands between start and end of the
  // first is not compared. Writing the bound as i + 1 keeps the loop from running on an empty log,
  // where size() - 1 would wrap around.
  bool busyLogged(const pf::LogCapture& log, const std::string& function) {
    auto lines = log.lines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (pf::text::startsWith(lines[i], function + ":") &&
          pf::text::endsWith(lines[i], " Database busy (" + path + ")") &&
          lines[i + 1] == "Database busy") {
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<SQDatabase> setup;
  std::shared_ptr<SQDatabase> other;
  SleepCounter counter;
};

TEST_F(SQDatabaseBusyTest, EachRoadGivesUpAfterTimeoutPlusTwoTries) {
  struct Case {
    const char* road;
    int timeout;
  };
  // The roads meet the lock at different points: prepare and validate while compiling the SQL,
  // update and next while stepping.
  for (Case c : {Case{"prepare", 3}, Case{"update", 3}, Case{"next", 2}, Case{"validate", 1}}) {
    SCOPED_TRACE(c.road);
    auto db = SQDatabase::databaseWithPath(path);
    ASSERT_TRUE(db->open());
    SleepCounter counter;
    db->setBusySleep(counter.callback());
    db->setBusyRetryTimeout(c.timeout);
    // Compiling a statement needs the schema, which cannot be read under the exclusive lock.
    // Loading it now lets update and next get past compiling and fail in the step; the other two
    // skip this so that compiling itself is what fails.
    if (std::string(c.road) != "prepare" && std::string(c.road) != "validate") {
      EXPECT_EQ(db->intForQuery("select count(*) from t"), 3);  // schema read before the lock
    }
    ASSERT_TRUE(other->beginTransaction());
    pf::LogCapture log;
    std::string function;
    if (std::string(c.road) == "prepare") {
      EXPECT_EQ(db->executeQuery("select * from t"), nullptr);
      function = "executeQuery";
    } else if (std::string(c.road) == "update") {
      EXPECT_FALSE(db->executeUpdate("insert into t values (4)"));
      function = "executeUpdate";
    } else if (std::string(c.road) == "next") {
      // The query is only compiled here and still succeeds; the lock is met at the first next().
      auto rs = db->executeQuery("select * from t");
      ASSERT_NE(rs, nullptr);
      EXPECT_FALSE(rs->next());
      EXPECT_EQ(rs->statement(), nullptr);  // closed itself
      function = "next";
    } else {
      pf::ErrorPtr error;
      EXPECT_FALSE(db->validateSQL("select * from t", &error));
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code(), SQLITE_BUSY);
      function = "validateSQL";
    }
    // A timeout of 3 gives 5 sleeps, 2 gives 4 and 1 gives 3, the same rule on each road.
    EXPECT_EQ(counter.sleeps, c.timeout + 2);
    EXPECT_TRUE(busyLogged(log, function)) << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(db->inUse());
    // Frees the file for the next round, whose connection has to read the schema before the lock
    // is taken again.
    ASSERT_TRUE(other->rollback());
  }
}

TEST_F(SQDatabaseBusyTest, WithoutTimeoutItRetriesUntilTheLockGoes) {
  auto db = SQDatabase::databaseWithPath(path);
  ASSERT_TRUE(db->open());
  db->setBusySleep(counter.callback());
  lockExclusively();
  counter.onSleep = [&](int n) {
    // Releasing the lock inside the 50th sleep lets the try that follows succeed, so the count
    // stops at exactly 50.
    if (n == 50) {
      EXPECT_TRUE(other->commit());
    }
  };
  EXPECT_TRUE(db->executeUpdate("insert into t values (4)"));
  EXPECT_EQ(counter.sleeps, 50);
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 4);
}

TEST_F(SQDatabaseBusyTest, BusyReadResumesWhenTheLockGoes) {
  auto db = SQDatabase::databaseWithPath(path);
  ASSERT_TRUE(db->open());
  db->setBusySleep(counter.callback());
  db->setBusyRetryTimeout(10);
  // Loads the schema before the lock is taken, so that executeQuery succeeds and the waiting
  // happens in next().
  EXPECT_TRUE(db->tableExists("t"));
  lockExclusively();
  counter.onSleep = [&](int n) {
    // The third sleep is well within the limit of 10 + 2. The read then goes on with the first
    // row: waiting has skipped nothing.
    if (n == 3) {
      EXPECT_TRUE(other->rollback());
    }
  };
  auto rs = db->executeQuery("select v from t order by v");
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->intForColumnIndex(0), 1);
  EXPECT_EQ(counter.sleeps, 3);
}

TEST_F(SQDatabaseBusyTest, CloseGivesUpWhileAStatementIsUnfinalised) {
  auto db = SQDatabase::databaseWithPath(path);
  ASSERT_TRUE(db->open());
  db->setBusySleep(counter.callback());
  db->setBusyRetryTimeout(3);
  // A statement prepared behind the wrapper's back keeps the handle busy.
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db->sqliteHandle(), "select 1", -1, &raw, nullptr), SQLITE_OK);
  pf::LogCapture log;
  EXPECT_FALSE(db->close());
  EXPECT_EQ(counter.sleeps, 5);
  // A failed close has to keep the handle, or the connection could be neither used nor closed
  // later on.
  EXPECT_NE(db->sqliteHandle(), nullptr);
  auto lines = log.lines();
  // Two lines in all for five sleeps: giving up is logged once and not at each retry.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(pf::text::startsWith(lines[0], "close:"));
  EXPECT_EQ(lines[1], "Database busy, unable to close");
  sqlite3_finalize(raw);
  EXPECT_TRUE(db->close());
  EXPECT_EQ(db->sqliteHandle(), nullptr);
}

TEST_F(SQDatabaseTest, LockedTableIsRetriedWithTheSameLimit) {
  // Two connections sharing one cache: while one writes to a table, the
  // other's statements on it answer "locked".
  openWithTable()->close();
  // Connections that share a cache lock single tables against each other, and SQLite then answers
  // SQLITE_LOCKED instead of SQLITE_BUSY. That is the second code the retry loop has to handle.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE;
  auto writer = SQDatabase::databaseWithPath(path);
  auto db = SQDatabase::databaseWithPath(path);
  ASSERT_TRUE(writer->openWithFlags(flags));
  ASSERT_TRUE(db->openWithFlags(flags));
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 3);
  // A deferred begin takes no lock; it is the insert below that locks table t for the other
  // connection.
  ASSERT_TRUE(writer->beginDeferredTransaction());
  ASSERT_TRUE(writer->executeUpdate("insert into t values (4)"));

  SleepCounter counter;
  db->setBusySleep(counter.callback());
  db->setBusyRetryTimeout(1);
  pf::LogCapture log;
  EXPECT_FALSE(db->executeUpdate("insert into t values (5)"));
  EXPECT_EQ(counter.sleeps, 3);
  auto rs = db->executeQuery("select v from t");
  ASSERT_NE(rs, nullptr);
  EXPECT_FALSE(rs->next());
  // The counter goes on from the update: 3 sleeps there and 3 here, each a timeout of 1 plus 2.
  EXPECT_EQ(counter.sleeps, 6);
  EXPECT_FALSE(log.containsFragment("Unexpected result from sqlite3_reset"));
  EXPECT_TRUE(log.containsFragment(" Database busy (" + path + ")"));

  // Retried until the writer lets go.
  db->setBusyRetryTimeout(0);
  // The count stands at 6 when this is set, so the writer commits at the fourth sleep of the next
  // update.
  counter.onSleep = [&](int n) {
    if (n == 10) {
      EXPECT_TRUE(writer->commit());
    }
  };
  EXPECT_TRUE(db->executeUpdate("insert into t values (5)"));
  EXPECT_EQ(counter.sleeps, 10);
  // Three rows from the start, the writer's 4 and the one 5 that got through; the refused insert
  // left nothing.
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 5);
}

// ---- update road failures ----

TEST_F(SQDatabaseTest, PrepareFailureFillsTheErrorAndLogsOnlyWhenAsked) {
  auto db = openDatabase();
  const std::string sql = "insert into missing values (1)";
  {
    pf::LogCapture log;
    pf::ErrorPtr error;
    EXPECT_FALSE(db->update(sql, &error));
    ASSERT_NE(error, nullptr);
    // The update road puts SQLite's message into the domain and leaves the user info empty, unlike
    // validateSQL, which uses a fixed domain and a description.
    EXPECT_EQ(error->domain(), "no such table: missing");
    EXPECT_EQ(error->code(), SQLITE_ERROR);
    EXPECT_TRUE(error->userInfo().dictionaryRef()->empty());
    // Logging of errors is off by default, so the caller learns of the failure only through the
    // return value, the error object and hadError().
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(db->hadError());
  }
  db->setLogsErrors(true);
  pf::LogCapture log;
  EXPECT_FALSE(db->executeUpdate(sql));
  // The 1 is SQLITE_ERROR. With the switch on, the failing SQL gets a line of its own after the
  // message.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"DB Error: 1 \"no such table: missing\"",
                                                   "DB Query: " + sql}));
  EXPECT_EQ(db->executeQuery("select nothing from nowhere"), nullptr);
}

TEST_F(SQDatabaseTest, StepFailuresAreLoggedAndReportFalse) {
  auto db = openDatabase();
  ASSERT_TRUE(db->executeUpdate("create table u (id integer primary key)"));
  ASSERT_TRUE(db->executeUpdate("insert into u values (1)"));
  pf::LogCapture log;
  EXPECT_FALSE(db->executeUpdate("insert into u values (1)"));
  // A failed step is logged although setLogsErrors was not called; the switch governs the compile
  // errors of the test above. The 19 is SQLITE_CONSTRAINT.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Unknown error calling sqlite3_step (19: UNIQUE constraint failed: u.id) eu",
                "DB Query: insert into u values (1)"}));
  log.clear();
  // A statement with result rows is refused by the update road.
  EXPECT_FALSE(db->executeUpdate("select 1"));
  EXPECT_FALSE(log.lines().empty());
  // SQL without a statement has nothing to run.
  EXPECT_TRUE(db->executeUpdate("  -- nothing here"));
  EXPECT_FALSE(db->inUse());
}

// ---- transactions and the in-use flag ----

TEST_F(SQDatabaseTest, TransactionsSetAndClearTheFlag) {
  auto db = openWithTable();
  ASSERT_TRUE(db->beginTransaction());
  EXPECT_TRUE(db->inTransaction());
  // An open transaction alone makes inUse() true. The update below still runs, so inUse() cannot
  // serve to tell whether a call would be refused.
  EXPECT_TRUE(db->inUse());
  EXPECT_TRUE(db->executeUpdate("insert into t values (4)"));  // the field alone is tested
  EXPECT_TRUE(db->rollback());
  EXPECT_FALSE(db->inTransaction());
  EXPECT_FALSE(db->inUse());
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 3);

  ASSERT_TRUE(db->beginDeferredTransaction());
  EXPECT_TRUE(db->executeUpdate("insert into t values (4)"));
  EXPECT_TRUE(db->commit());
  EXPECT_FALSE(db->inTransaction());
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 4);
  // SQLite reports an error for a commit without a transaction, and the failure must not change
  // the flag.
  EXPECT_FALSE(db->commit());  // nothing to commit: the flag stays as it was
  EXPECT_FALSE(db->inTransaction());
}

TEST_F(SQDatabaseTest, FailedCommitLeavesTheTransactionOpen) {
  auto db = openDatabase();
  ASSERT_TRUE(db->executeUpdate("pragma foreign_keys = on"));
  ASSERT_TRUE(db->executeUpdate("create table p (id integer primary key)"));
  ASSERT_TRUE(db->executeUpdate(
      "create table c (pid integer references p(id) deferrable initially deferred)"));
  ASSERT_TRUE(db->beginTransaction());
  // No parent row 99 exists, but the constraint is deferred: the insert passes and the violation
  // is reported at the commit.
  ASSERT_TRUE(db->executeUpdate("insert into c values (99)"));
  EXPECT_FALSE(db->commit());
  // SQLite keeps the transaction open after such a commit. The flag has to follow, so that the
  // caller still knows a rollback is due.
  EXPECT_TRUE(db->inTransaction());
  EXPECT_TRUE(db->inUse());
  EXPECT_TRUE(db->rollback());
  EXPECT_FALSE(db->inUse());
}

TEST_F(SQDatabaseTest, CallsAreRefusedWhileInUse) {
  auto db = openWithTable();
  db->setInUse(true);
  pf::LogCapture log;
  EXPECT_EQ(db->executeQuery("select 1"), nullptr);
  EXPECT_FALSE(db->executeUpdate("insert into t values (4)"));
  // The refused number calls answer 0, which cannot be told from a real 0 by the value alone; the
  // log line makes the difference.
  EXPECT_EQ(db->lastInsertRowId(), 0);
  EXPECT_EQ(db->changes(), 0);
  EXPECT_EQ(db->intForQuery("select 1"), 0);
  const std::string complaint = "The SQDatabase " + db->description() + " is currently in use.";
  // One line for each of the five refused calls, and no second one from intForQuery, which returns
  // just one value.
  EXPECT_EQ(log.lines(), std::vector<std::string>(5, complaint));
  db->setInUse(false);
  EXPECT_TRUE(db->executeUpdate("insert into t values (4)"));
  EXPECT_EQ(db->lastInsertRowId(), 4);
  EXPECT_EQ(db->changes(), 1);
}

TEST_F(SQDatabaseTest, HadErrorIgnoresRowAndDone) {
  auto db = openWithTable();
  auto rs = db->executeQuery("select v from t");
  ASSERT_TRUE(rs && rs->next());
  // A step that yields a row leaves SQLITE_ROW as the last code. It is not zero, so hadError()
  // cannot simply test for a code other than SQLITE_OK.
  EXPECT_EQ(db->lastErrorCode(), SQLITE_ROW);
  EXPECT_FALSE(db->hadError());
  EXPECT_TRUE(rs->hasAnotherRow());
  rs->close();
  EXPECT_EQ(db->executeQuery("select broken from"), nullptr);
  EXPECT_TRUE(db->hadError());
  EXPECT_EQ(db->lastErrorCode(), SQLITE_ERROR);
  EXPECT_FALSE(db->lastErrorMessage().empty());
}

}  // namespace
