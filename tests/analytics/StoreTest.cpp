/*
 * Tests the SQLite store for events, the user and configuration records: opening and migrating the
 * file, the limits on stored events, and recovery from damage. Writes run on the store's task
 * queue, so a test drains the queue before it looks at the result. A second connection to the same
 * file sets up rows and checks them independently of the store's own reading. The store also keeps
 * a count in memory, which rows changed through that connection do not touch until launch() counts
 * anew.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatStore.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/SQLiteFile.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics {
namespace {

using testing::AnalyticsEnvironment;
namespace fs = std::filesystem;

// A second connection onto the store's file, for looking and for setting up.
class Peek {
 public:
  // sqlite3_open creates a missing file, which tests also use to make databases before the store
  // starts.
  explicit Peek(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~Peek() { sqlite3_close(db_); }
  // Runs one or more statements and returns SQLite's result code, so that a setup step can be
  // asserted.
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // Collects the first column of each row and shows a NULL as the text "NULL". The callback has no
  // captures because SQLite takes a plain function pointer; the vector travels through the context
  // argument.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_exec(
        db_, sql.c_str(),
        [](void* ctx, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(ctx)->push_back(values[0] ? values[0] : "NULL");
          return 0;
        },
        &out, nullptr);
    return out;
  }
  // For queries that must give exactly one row. Any other number gives a text such as "<0 rows>",
  // which fails the comparison and tells why.
  std::string one(const std::string& sql) {
    auto c = column(sql);
    return c.size() == 1 ? c[0] : "<" + std::to_string(c.size()) + " rows>";
  }

 private:
  sqlite3* db_ = nullptr;
};

// Waits until the work queued on the store so far is done.
void drain(YWStatStore& store) { pf::dispatch::sync(store.taskQueue(), [] {}); }

// The time is given by the caller because the store evicts by it.
std::shared_ptr<YWStatCustomEvent> custom(const std::string& id, std::uint32_t ts) {
  auto e = std::make_shared<YWStatCustomEvent>();
  e->eventID = id;
  e->ts = ts;
  return e;
}

// Stores `event` and waits; returns how often `done` ran.
int store(YWStatStore& s, std::shared_ptr<YWStatEvent> event) {
  // The counter is atomic since the callback runs on another thread, and shared so that it
  // outlives this function should the callback run late.
  auto calls = std::make_shared<std::atomic<int>>(0);
  s.storeEvent(std::move(event), [calls] { ++*calls; });
  drain(s);
  return calls->load();
}

// Paths are worked out at each call, so a test that creates another environment gets the paths of
// that one. The clock stands still at 1,800,000,000, the time expected in the user row.
class StoreTest : public ::testing::Test {
 protected:
  std::string documents() { return pf::sandbox::documentsDirectory(); }
  std::string hidden() { return documents() + "/.dizizid_ywo_analysis.db"; }
  AnalyticsEnvironment env_;
  pf::ScopedVirtualClock clock_{1'800'000'000.0};
};

TEST_F(StoreTest, FirstStartMakesSchemaAndUser) {
  YWStatStore& s = YWStatStore::getInstance();
  EXPECT_EQ(1, pf::UserDefaults::standard().integerForKey("YWStat_SDK_DB_VER"));
  struct stat st {};
  ASSERT_EQ(0, ::stat(hidden().c_str(), &st));
  // Only the owner may read or write the file.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  Peek peek(hidden());
  EXPECT_EQ(
      (std::vector<std::string>{
          "CREATE TABLE events(event_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, content TEXT, "
          "status INTEGER, send_count INTEGER, ts INTEGER)",
          "CREATE TABLE user(uid TEXT, user_type INTEGER, app_ver TEXT, ts INTEGER, PRIMARY KEY(uid))",
          "CREATE TABLE config(type INTEGER, content TEXT, md5sum TEXT, version INTEGER, PRIMARY "
          "KEY(type))"}),
      peek.column("select sql from sqlite_master where type='table' and name!='sqlite_sequence' "
                  "order by rowid"));
  // Opening the store writes no user row. It is loadUser() that finds the table empty, builds the
  // user from the environment and inserts it.
  EXPECT_EQ("", s.getYWStatSharedUDID());
  std::shared_ptr<YWStatUser> user = s.loadUser();
  ASSERT_TRUE(user);
  std::shared_ptr<const YWStatEnv> env = YWStatHelper::getInstance().getEnv();
  EXPECT_EQ(env->deviceid, user->uid);
  EXPECT_EQ(0, user->userType);
  EXPECT_EQ(env->app_version, user->appVer);
  EXPECT_EQ(1'800'000'000u, user->tagTime);
  EXPECT_EQ(env->deviceid + "|0|" + env->app_version + "|1800000000",
            peek.one("select uid||'|'||user_type||'|'||app_ver||'|'||ts from user"));
  EXPECT_EQ(env->deviceid, s.getYWStatSharedUDID());
  // The second load reads the row back.
  EXPECT_EQ(env->deviceid, s.loadUser()->uid);
  // The store is the runtime's user store.
  EXPECT_TRUE(YWStatHelper::getInstance().getUser());
}

// On a home whose file system keeps no locks (the probe's lock fails with
// ENOLCK) the store locks with a lock file, and its events and user are
// stored and read back, beside a second connection through the same way.
TEST_F(StoreTest, OnAHomeWithoutLocksEventsAndTheUserAreKept) {
  // Must be set before the store opens its file, because the way of locking is chosen then.
  pf::KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  YWStatStore& s = YWStatStore::getInstance();
  char* vfs = nullptr;
  sqlite3_file_control(s.getDB(), "main", SQLITE_FCNTL_VFSNAME, &vfs);
  EXPECT_STREQ("brenoxa-lockfile", vfs);
  // SQLite allocates the name, and the caller has to free it.
  sqlite3_free(vfs);
  ASSERT_TRUE(s.loadUser());
  EXPECT_EQ(1, store(s, custom("a", 10)));
  EXPECT_EQ(1, store(s, custom("b", 11)));
  EXPECT_EQ(2u, s.getStoredEventsNum());
  std::vector<YWStatStoreEvent> events;
  s.loadCachedEvents(events);
  EXPECT_EQ(2u, events.size());
  sqlite3* other = nullptr;
  // Opened through the same helper as the store, not through Peek: both connections must use the
  // lock file to respect each other's locks.
  ASSERT_EQ(SQLITE_OK, pf::SQLiteFile::open(hidden(), &other, SQLITE_OPEN_READWRITE));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "delete from events where ts=10", nullptr, nullptr, nullptr))
      << sqlite3_errmsg(other);
  sqlite3_close(other);
  EXPECT_EQ(1u, s.getStoredEventsNum());
  // The fault holds for the whole process, so it is removed for the tests that follow.
  pf::KeptFiles::setLockFaultForTesting(nullptr);
}

TEST_F(StoreTest, UserTextsAreBoundNotPlacedInTheStatement) {
  YWStatStore& s = YWStatStore::getInstance();
  Peek peek(hidden());
  const std::string hostile = "x'); drop table events; --";
  // The doubled quote is SQL's way to write a single one, so the stored uid equals `hostile`
  // exactly.
  ASSERT_EQ(SQLITE_OK, peek.exec("insert into user values('" + std::string("x''); drop table events; --") +
                                 "', 0, 'v', 1)"));
  EXPECT_EQ(hostile, s.getYWStatSharedUDID());
  // The uid is the primary key, so this replaces the row. The query below expects a single row and
  // would fail if a second had been added; the events table must still exist.
  s.storeUser(YWStatUser{hostile, 3, "v'2", 9});
  drain(s);
  EXPECT_EQ("3|v'2|9", peek.one("select user_type||'|'||app_ver||'|'||ts from user"));
  EXPECT_EQ("1", peek.one("select count(*) from sqlite_master where name='events'"));
}

TEST_F(StoreTest, OldFileIsMovedOverTheHiddenOne) {
  for (bool bothExist : {false, true}) {
    SCOPED_TRACE(bothExist);
    // A new environment for each round makes the store start again, and the move happens only at
    // its start.
    AnalyticsEnvironment env;
    fs::create_directories(documents());
    {
      // The inner block closes this connection before the store moves the file.
      Peek old(documents() + "/dizizid_ywo_analysis.db");
      old.exec("create table marker(x)");
    }
    if (bothExist) {
      Peek other(hidden());
      other.exec("create table stale(x)");
    }
    YWStatStore::getInstance();
    EXPECT_FALSE(fs::exists(documents() + "/dizizid_ywo_analysis.db"));
    Peek peek(hidden());
    // The marker shows that the old file's content survived, the absent stale table that the
    // hidden file was replaced and not merged. The schema is then added to the moved file.
    EXPECT_EQ("1", peek.one("select count(*) from sqlite_master where name='marker'"));
    EXPECT_EQ("0", peek.one("select count(*) from sqlite_master where name='stale'"));
    EXPECT_EQ("1", peek.one("select count(*) from sqlite_master where name='events'"));
  }
}

TEST_F(StoreTest, LaunchTurnsInterruptedSendsBackAndCounts) {
  YWStatStore& s = YWStatStore::getInstance();
  Peek peek(hidden());
  // Status 2 means being sent and 1 waiting. After launch a and c wait again beside b, so the
  // count in memory and the one asked from the database are both 3.
  peek.exec("insert into events(content,status,send_count,ts) values('a',2,0,1),('b',1,0,2),('c',2,1,3)");
  s.launch();
  drain(s);
  EXPECT_EQ("0", peek.one("select count(*) from events where status=2"));
  EXPECT_EQ(3u, s.storedEventCount());
  EXPECT_EQ(3u, s.getStoredEventsNum());
}

TEST_F(StoreTest, StoringEvents) {
  YWStatConfig& config = YWStatConfig::getInstance();
  YWStatStore& s = YWStatStore::getInstance();
  Peek peek(hidden());
  // Traced with a cap of 3: a and b at second 10 and c at 11 fill it, as the row being sent does
  // not count. Storing d removes both rows of second 10, so 5, 11 and 12 remain, two of them
  // waiting.
  config.setMaxStoreEventCount(3);
  config.setMaxReportEventLength(100000);
  // At the cap, the waiting events of the oldest second go; one being sent stays.
  peek.exec("insert into events(content,status,send_count,ts) values('sending',2,0,5)");
  for (auto [id, ts] : {std::pair{"a", 10u}, {"b", 10u}, {"c", 11u}}) {
    EXPECT_EQ(1, store(s, custom(id, ts)));
  }
  EXPECT_EQ(3u, s.storedEventCount());
  EXPECT_EQ(1, store(s, custom("d", 12)));
  EXPECT_EQ((std::vector<std::string>{"5", "11", "12"}), peek.column("select ts from events order by ts"));
  EXPECT_EQ(2u, s.storedEventCount());
  EXPECT_EQ(s.getStoredEventsNum(), s.storedEventCount());
  // Stored content is the uncounted encoding.
  EXPECT_NE(std::string::npos, peek.one("select content from events where ts=12").find("\"ei\":\"d\""));

  // Length: over the limit not stored (done still called), exactly the limit stored,
  // error events at any length.
  peek.exec("delete from events");
  // The rows were deleted through the other connection, so the store still counts 2. launch()
  // brings the count back to 0, which the final check for 1 depends on.
  s.launch();
  drain(s);
  config.setMaxStoreEventCount(1000);
  auto probe = custom("p", 20);
  // The limit applies to the encoded text. One less than its length refuses the event, the exact
  // length accepts it.
  const std::size_t length = probe->toJsonString(false).size();
  config.setMaxReportEventLength(static_cast<std::uint32_t>(length - 1));
  EXPECT_EQ(1, store(s, probe));
  EXPECT_EQ("0", peek.one("select count(*) from events"));
  config.setMaxReportEventLength(static_cast<std::uint32_t>(length));
  EXPECT_EQ(1, store(s, probe));
  EXPECT_EQ("1", peek.one("select count(*) from events"));

  // An event that cannot be encoded is not stored.
  auto broken = custom("x", 30);
  // A date has no JSON form, so the encoding fails. The callback still runs once, and neither the
  // table nor the count changes.
  broken->args = pf::Value::array({pf::Value(pf::Date{1.0})});
  EXPECT_EQ(1, store(s, broken));
  EXPECT_EQ("1", peek.one("select count(*) from events"));
  EXPECT_EQ(1u, s.storedEventCount());
}

// A NULL in the first column drops the whole row, while one in a later column becomes an empty
// text, so callers cannot tell it from a stored empty text.
TEST_F(StoreTest, RowsWithANullFirstColumnAreLeftOut) {
  YWStatStore& s = YWStatStore::getInstance();
  Peek peek(hidden());
  ASSERT_EQ(SQLITE_OK, peek.exec("insert into user values(NULL,0,'a',1),('u',0,NULL,3)"));
  YWStatRows rows;
  EXPECT_EQ(SQLITE_OK, s.execQuery(rows, "select uid, app_ver from user order by ts"));
  EXPECT_EQ((YWStatRows{{"u", ""}}), rows);  // a later NULL reads ""
}

// The statement without padding has 29 characters. With 990 spaces it has 1019 and runs; with 1000
// it has 1029 and is refused as a whole instead of being cut short and run.
TEST_F(StoreTest, LongFormattedStatementsAreRefused) {
  YWStatStore& s = YWStatStore::getInstance();
  const std::string pad(1000, ' ');
  EXPECT_EQ(SQLITE_OK, s.updateDatabase("delete from events where ts=%d%s", 1, pad.substr(0, 990).c_str()));
  EXPECT_EQ(SQLITE_TOOBIG, s.updateDatabase("delete from events where ts=%d%s", 1, pad.c_str()));
}

// The type is the key, so the third record replaces the first. The parts are joined without
// separators: "d35" is digest d3 with version 5. Sorting keeps the test independent of the order
// of rows.
TEST_F(StoreTest, ConfigRecordsRoundTrip) {
  YWStatStore& s = YWStatStore::getInstance();
  s.storeConfig({1, "{\"rs\":1}", "d1", 3});
  s.storeConfig({2, "{}", "d2", 4});
  s.storeConfig({1, "{\"rs\":2}", "d3", 5});
  drain(s);
  std::vector<std::string> seen;
  s.loadConfig([&](const YWStatDataConfigRecord& r) {
    seen.push_back(std::to_string(r.type) + r.content + r.md5 + std::to_string(r.version));
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{"1{\"rs\":2}d35", "2{}d24"}), seen);
}

// A directory at the file's path cannot be opened as a database. Reads then give empty results,
// and storing still calls its callback, so a caller waiting for it is not left hanging.
TEST_F(StoreTest, NoUsableDatabaseDegrades) {
  fs::create_directories(hidden());  // a directory where the file should be
  YWStatStore& s = YWStatStore::getInstance();
  EXPECT_EQ("", s.getYWStatSharedUDID());
  EXPECT_EQ(0u, s.getStoredEventsNum());
  EXPECT_FALSE(s.loadUser());
  EXPECT_EQ(1, store(s, custom("a", 1)));
  EXPECT_EQ(0u, s.storedEventCount());
  int calls = 0;
  s.loadConfig([&](const YWStatDataConfigRecord&) { ++calls; });
  EXPECT_EQ(0, calls);
}

TEST_F(StoreTest, MalformedFileStartsOver) {
  YWStatConfig::getInstance().setMaxStoreEventCount(100000);
  YWStatConfig::getInstance().setMaxReportEventLength(100000);
  {
    YWStatStore& s = YWStatStore::getInstance();
    {
      Peek peek(hidden());
      // Fixes the page size by rebuilding the file, so that the byte offset used below is known.
      ASSERT_EQ(SQLITE_OK, peek.exec("pragma page_size=4096; vacuum;"));
    }
    for (int i = 0; i < 200; ++i) s.storeEvent(custom("e" + std::to_string(i), 100 + i), [] {});
    drain(s);
    ASSERT_EQ(200u, s.storedEventCount());
    // The store lets go of the file before its bytes are changed, so the damage is met on the next
    // opening and not hidden by cached pages.
    s.close();
    {
      Peek peek(hidden());
      // Guards the assumption behind the offset: page 2 starts at (2 - 1) * 4096 = 4096, and it
      // must be the root of the events table.
      ASSERT_EQ("2", peek.one("select rootpage from sqlite_master where name='events'"));
    }
    std::fstream f(hidden(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    // Sixteen bytes of 0xFF overwrite the start of that page, where SQLite keeps the page header.
    // The schema on page 1 stays readable, so the damage shows only when events are read.
    const std::string junk(16, '\xFF');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  YWStatStore& s = YWStatStore::getInstance();
  EXPECT_EQ(0u, s.getStoredEventsNum());  // 11, then fresh tables
  // The 200 old events are given up, and the new database must take the next event at once and
  // pass SQLite's own check.
  EXPECT_EQ(1, store(s, custom("next", 5000)));
  Peek peek(hidden());
  EXPECT_EQ("1", peek.one("select count(*) from events"));
  EXPECT_EQ("ok", peek.one("pragma integrity_check"));
}

// SQLite opens such a file without complaint and reports it only when it is first read. The store
// must replace it and still keep the event that is being stored, with its callback run once.
TEST_F(StoreTest, FileThatIsNotADatabaseStartsOver) {
  fs::create_directories(documents());
  std::ofstream(hidden()) << "this is a text file and not a database, long enough to have a header\n";
  YWStatConfig::getInstance().setMaxReportEventLength(100000);
  YWStatConfig::getInstance().setMaxStoreEventCount(100);
  YWStatStore& s = YWStatStore::getInstance();
  EXPECT_EQ(1, store(s, custom("next", 5000)));
  EXPECT_EQ(1u, s.storedEventCount());
  Peek peek(hidden());
  EXPECT_EQ("1", peek.one("select count(*) from events"));
}

TEST_F(StoreTest, StatementsAsRun) {
  YWStatStore& s = YWStatStore::getInstance();
  // A new connection, traced from before the schema statements run.
  s.closeDB();
  // Opens the connection without creating the tables, which leaves time to attach the trace before
  // initDB().
  sqlite3* db = s.getDB();
  ASSERT_TRUE(db);
  std::vector<std::string> run;
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        // The expanded text has the bound values filled in, so the insert can be compared with its
        // real contents. It can be null when memory runs out, and it has to be freed through
        // SQLite.
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
        static_cast<std::vector<std::string>*>(ctx)->push_back(expanded ? expanded : "");
        sqlite3_free(expanded);
        return 0;
      },
      &run);
  s.initDB();
  std::shared_ptr<YWStatUser> user = s.loadUser();
  ASSERT_TRUE(user);
  const std::string insert = "insert into user values('" + user->uid + "', 0, '" + user->appVer +
                             "', 1800000000)";
  // The order matters: the three tables are made inside one transaction, and the user is inserted
  // only after the select has found no row.
  EXPECT_EQ((std::vector<std::string>{
                "begin",
                "create table if not exists events(event_id INTEGER PRIMARY KEY AUTOINCREMENT NOT "
                "NULL, content TEXT, status INTEGER, send_count INTEGER, ts INTEGER)",
                "create table if not exists user(uid TEXT, user_type INTEGER, app_ver TEXT, ts "
                "INTEGER, PRIMARY KEY(uid))",
                "create table if not exists config(type INTEGER, content TEXT, md5sum TEXT, version "
                "INTEGER, PRIMARY KEY(type))",
                "commit",
                "select uid,user_type,app_ver,ts from user", insert}),
            run);
  // The connection outlives this test's vector, so the trace must end before the vector is gone.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
}

// A new database gets its three tables in one commit (one round of syncs),
// also when the first attempt's commit fails.
TEST_F(StoreTest, NewDatabaseTablesAreCommittedOnce) {
  YWStatStore& s = YWStatStore::getInstance();
  for (const bool failFirstCommit : {false, true}) {
    SCOPED_TRACE(failFirstCommit);
    // The table statements need an empty database in each round, or there would be nothing to
    // commit.
    s.deleteDB();
    sqlite3* db = s.getDB();
    ASSERT_TRUE(db);
    struct Commits {
      int seen = 0;
      bool failFirst = false;
    } commits{0, failFirstCommit};
    sqlite3_commit_hook(
        db,
        [](void* ctx) {
          auto* c = static_cast<Commits*>(ctx);
          return ++c->seen == 1 && c->failFirst ? 1 : 0;  // non-zero turns the commit into a rollback
        },
        &commits);
    s.initDB();
    sqlite3_commit_hook(db, nullptr, nullptr);
    // One commit in the normal case. If the first is turned into a rollback, three more follow,
    // one for each table, which makes 4.
    EXPECT_EQ(failFirstCommit ? 4 : 1, commits.seen);
    // Autocommit is on again only when no transaction is open; one left behind would swallow the
    // store's later writes.
    EXPECT_NE(0, sqlite3_get_autocommit(db)) << "no transaction left open";
    Peek peek(hidden());
    EXPECT_EQ("3", peek.one("select count(*) from sqlite_master where type='table' and name!='sqlite_sequence'"));
  }
}

// Fails every Nth statement run on the store's connection (interrupted
// through SQLite's progress handler) while events are stored past the cap,
// the store is relaunched and a configuration is written.
TEST_F(StoreTest, InjectedFailuresLoseNothingElse) {
  // Starting at 2 leaves some statements to succeed. Different intervals make the failures fall on
  // different steps of storing, evicting and relaunching.
  for (int every = 2; every <= 9; ++every) {
    SCOPED_TRACE(every);
    AnalyticsEnvironment env;
    YWStatConfig::getInstance().setMaxStoreEventCount(20);
    YWStatConfig::getInstance().setMaxReportEventLength(100000);
    YWStatStore& s = YWStatStore::getInstance();
    struct Injector {
      int every, calls = 0;
      bool failing = false;
    } injector{every};
    sqlite3* db = s.getDB();
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void*, void*) {
          auto* in = static_cast<Injector*>(ctx);
          // Called as a statement starts. With `every` at 3, statements 3, 6, 9 and so on are
          // marked, and the mark holds until the next one starts.
          in->failing = ++in->calls % in->every == 0;
          return 0;
        },
        &injector);
    // Asked after each step of SQLite's virtual machine, so a marked statement is interrupted
    // almost as soon as it runs.
    sqlite3_progress_handler(
        db, 1, [](void* ctx) { return static_cast<Injector*>(ctx)->failing ? 1 : 0; }, &injector);
    std::atomic<int> done{0};
    constexpr int kEvents = 60;
    for (int i = 0; i < kEvents; ++i) {
      // Three events share each second, so evicting the oldest second can remove up to three rows.
      // With 60 events and a cap of 20 this happens repeatedly.
      s.storeEvent(custom("e" + std::to_string(i), 1000 + i / 3), [&done] { ++done; });
      if (i == 30) s.launch();
    }
    s.storeConfig({2, "{}", "", 1});
    // Besides finishing the work, this keeps `done` and `injector` valid: the queued blocks refer
    // to these locals.
    pf::dispatch::sync(s.taskQueue(), [] {});
    // The callback must run for each event, also for one whose insert was interrupted.
    EXPECT_EQ(kEvents, done.load());
    // Both hooks go before the checks, or the counting query itself could be made to fail.
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    EXPECT_GE(injector.calls / every, 5);  // failures did happen
    // Counted anew by the database. The count in memory must match it although inserts and deletes
    // failed on the way.
    const std::uint32_t fresh = s.getStoredEventsNum();
    EXPECT_EQ(fresh, s.storedEventCount());
    // The newest events survive unless their own insert failed: nothing is
    // lost but failed inserts and evicted rows, so the last rows are in ts order.
    Peek peek(hidden());
    std::vector<std::string> ts = peek.column("select ts from events order by event_id");
    EXPECT_TRUE(std::is_sorted(ts.begin(), ts.end()));
    EXPECT_EQ("ok", peek.one("pragma integrity_check"));
  }
}

}  // namespace
}  // namespace analytics
