// Saves under failure: every write of a save failed in turn, and a process
// killed in the middle of a stream of saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/coredata/internal/StoreSQL.h"
#include "tests/platform/coredata/CoreDataFixtures.h"

// Checks that a save takes effect whole or not at all, when a write fails and when the process
// dies. The first test repeats one pending save, failing write 1, then 2 and so on, and compares a
// text dump of the store with the one taken before, until a save goes through. The crash test
// spawns this same binary as a child that runs the stream writer alone, passes the store path in
// an environment variable, kills it and reads the store back. Writer and checker both build the
// text with payloadOf, so a damaged row shows as a mismatch.
extern char** environ;

namespace pf::testing {
namespace {

// Every row of every table of the store file, read through a connection of
// its own: what a new process would find.
std::string dumpStore(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it still has to be closed; closing
    // null does nothing.
    sqlite3_close(db);
    return "cannot open";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1,
                     &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  for (const auto& table : tables) {
    out += "[" + table + "]\n";
    // A fixed row order makes two dumps comparable as strings. A table with one column has no
    // second column to sort by, so the prepare fails and the query below sorts by the first alone.
    std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY 1, 2";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      sql = "SELECT * FROM \"" + table + "\" ORDER BY 1";
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        // The column text is a null pointer for SQL NULL, which must not be appended to a string.
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST(SaveFaults, EachFailedWriteLeavesTheStoreAsItWasAndTheContextChanged) {
  TempDir dir;
  const std::string path = dir.file("faults.sqlite");
  auto model = testModel();
  auto coordinator = openStore(model, path);
  auto context = rootContext(coordinator);

  // The saved state: a group with two items, one of them tagged.
  auto group = context->insertNewObject("Group");
  group->setValueForKey("title", Value("g"));
  auto kept = insertItem(context, "kept", Value(1));
  auto changed = insertItem(context, "changed", Value(2));
  auto gone = insertItem(context, "gone", Value(3));
  kept->setObjectForRelationship("group", group);
  auto tag = context->insertNewObject("Tag");
  tag->setValueForKey("label", Value("t"));
  gone->setObjectsForRelationship("tags", {tag});
  ASSERT_TRUE(saveOK(context));
  const std::string saved = dumpStore(path);

  // One save with every kind of write: inserts (with a to-one and a join
  // table), an update and a delete.
  auto added = insertItem(context, "added", Value(4));
  added->setObjectForRelationship("group", group);
  added->setObjectsForRelationship("tags", {tag});
  insertItem(context, "added too", Value(5));
  changed->setValueForKey("count", Value(20));
  context->deleteObject(gone);

  const auto inserted = context->insertedObjects().size();
  const auto updated = context->updatedObjects().size();
  const auto deleted = context->deletedObjects().size();
  ASSERT_EQ(inserted, 2u);
  ASSERT_EQ(deleted, 1u);
  std::uint64_t failures = 0;
  bool saved_ok = false;
  // The same changes stay pending from one round to the next. If the save makes 8 writes, rounds 1
  // to 8 fail and round 9 succeeds, because no ninth write is reached. The limit of 200 ends the
  // loop if no save ever succeeds.
  for (std::uint64_t n = 1; n < 200 && !saved_ok; ++n) {
    coredata::WriteFaults::failWriteNumber(n);
    ErrorPtr error;
    saved_ok = context->save(&error);
    if (saved_ok) {
      // A count of n or more would mean that write n was reached and its failure never reported.
      EXPECT_LT(coredata::WriteFaults::writesSeen(), n) << "the save passed a failed write";
      break;
    }
    ++failures;
    EXPECT_TRUE(error) << "write " << n;
    EXPECT_EQ(dumpStore(path), saved) << "write " << n << " left the store changed";
    EXPECT_TRUE(context->hasChanges()) << "write " << n;
    EXPECT_EQ(context->insertedObjects().size(), inserted) << "write " << n;
    EXPECT_EQ(context->updatedObjects().size(), updated) << "write " << n;
    EXPECT_EQ(context->deletedObjects().size(), deleted) << "write " << n;
    EXPECT_EQ(changed->valueForKey("count").integerValue(), 20) << "write " << n;
  }
  // The setting is static and outlives the loop, so it is reset before the assertion below can
  // leave the test.
  coredata::WriteFaults::failWriteNumber(0);
  ASSERT_TRUE(saved_ok);
  // Two inserts, an update, a delete and a join table row already make five.
  EXPECT_GE(failures, 5u) << "the save had fewer writes than expected";
  EXPECT_FALSE(context->hasChanges());

  // What a new coordinator reads is the changed state, whole.
  auto reader = rootContext(openStore(model, path));
  // The counts are 1, 4, 5 and 20. With its old count of 2, "changed" would come second.
  EXPECT_EQ(texts(fetch(reader, "Item", "", {}, {SortDescriptor("count")}), "name"),
            (std::vector<std::string>{"kept", "added", "added too", "changed"}));
  auto readAdded = fetch(reader, "Item", "name == %@", {Value("added")});
  ASSERT_EQ(readAdded.size(), 1u);
  EXPECT_EQ(texts(readAdded[0]->objectsForRelationship("tags"), "label"),
            std::vector<std::string>{"t"});
  auto groups = fetch(reader, "Group");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->objectsForRelationship("items").size(), 2u);
}

// The payload of row `n`: long enough to span pages, and checkable.
std::string payloadOf(std::int64_t n) {
  // Whole units are appended, so the text can end a little past 3000. For row 7 the unit has 6
  // characters and 500 of them make exactly 3000.
  std::string text;
  while (text.size() < 3000) text += "row " + std::to_string(n) + ";";
  return text;
}

constexpr const char* kStreamStoreVariable = "BRENOXA_SAVE_STREAM_STORE";

// The child of the test below: saves one row after another until killed
// (or, should nobody kill it, for at most a minute).
TEST(SaveCrash, StreamWriterChild) {
  const char* path = std::getenv(kStreamStoreVariable);
  if (!path) GTEST_SKIP() << "runs only as the child of KillDuringSavesLeavesAPrefix";
  auto context = rootContext(openStore(testModel(), path));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Later rounds go on where the killed child stopped: with 27 rows stored, the next is 28. This
  // keeps count, name and payload tied to the row's position.
  auto first = static_cast<std::int64_t>(count(context, "Item")) + 1;
  for (std::int64_t n = first; std::chrono::steady_clock::now() < until; ++n) {
    auto item = insertItem(context, "row " + std::to_string(n), Value(n));
    item->setValueForKey("code", Value(payloadOf(n)));
    ErrorPtr error;
    // The parent sees a normal exit instead of a signal and fails its WIFSIGNALED check.
    if (!context->save(&error)) std::_Exit(3);
  }
}

// Returns 0 when the store can't be read, so the polling loop simply tries again.
std::int64_t rowCount(const std::string& path) {
  sqlite3* db = nullptr;
  std::int64_t n = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The child may hold a lock at this moment; wait up to a second for it.
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ZItem", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

TEST(SaveCrash, KillDuringSavesLeavesAPrefix) {
  TempDir dir;
  const std::string path = dir.file("stream.sqlite");
  openStore(testModel(), path);  // the schema exists before the child starts

  std::string filter = "--gtest_filter=SaveCrash.StreamWriterChild";
  std::string variable = std::string(kStreamStoreVariable) + "=" + path;
  // The array holds bare pointers into environ and `variable`, so both must stay unchanged through
  // all rounds. The closing null marks its end.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(variable.data());
  env.push_back(nullptr);
  // Resolves to the running test binary. It is a writable array because argv takes char*.
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};

  for (int round = 0; round < 3; ++round) {
    std::int64_t before = rowCount(path);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()), 0);
    // Let it save some rows, then kill it wherever it is.
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for 20, 27, then 34 new rows, and the pause after it grows from 0 to 1400
    // microseconds, so the kills land at different points. The guard stops a stuck child from
    // hanging the test.
    while (rowCount(path) < before + 20 + round * 7 && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(700 * round));
    // This succeeds even if the child has already exited, since it is not yet reaped; the status
    // check below tells the two cases apart.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    // The store opens and holds rows 1..k, each one whole.
    auto reader = rootContext(openStore(testModel(), path));
    // Count equals the row number, so index i must hold row i + 1. If row 5 were lost, index 4
    // would show 6. Rows from earlier rounds are checked again too.
    auto rows = fetch(reader, "Item", "", {}, {SortDescriptor("count")});
    ASSERT_GE(static_cast<std::int64_t>(rows.size()), before + 20) << "round " << round;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::int64_t n = static_cast<std::int64_t>(i) + 1;
      ASSERT_EQ(rows[i]->valueForKey("count").integerValue(), n) << "a gap before row " << n;
      ASSERT_EQ(rows[i]->valueForKey("name").stringValue(), "row " + std::to_string(n));
      ASSERT_EQ(rows[i]->valueForKey("code").stringValue(), payloadOf(n)) << "row " << n;
    }
  }
}

}  // namespace
}  // namespace pf::testing
