// Upload passes over the stored events: the statements they run (traced on
// the store's connection) and the bodies the collection stand-in receives.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <set>

#include "tests/analytics/UploadFixture.h"

namespace analytics {
namespace {

using testing::UploadFixture;
using Plan = sim::AnalyticsCollector::ReplyPlan;

class PassTest : public UploadFixture {
 protected:
  // The trace callback writes to this object's members, while the base class is torn down after
  // they are gone and may still run statements. The callback therefore has to be removed here.
  ~PassTest() override {
    if (traced_) sqlite3_trace_v2(traced_, 0, nullptr, nullptr);
  }

  // Stores `count` custom events "e<first>".. in order.
  void storeEvents(int count, int first = 0) {
    for (int i = first; i < first + count; ++i) store().storeEvent(testing::customEvent("e" + std::to_string(i)), [] {});
    pf::dispatch::sync(store().taskQueue(), [] {});
  }

  // The connection has to be open already, otherwise the assertion ends this helper and nothing is
  // recorded.
  void trace() {
    traced_ = store().getDB();
    ASSERT_TRUE(traced_);
    sqlite3_trace_v2(
        traced_, SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) {
          auto* self = static_cast<PassTest*>(ctx);
          // Expanding puts the bound values into the text. The string belongs to the caller and
          // must be released with sqlite3_free; it is null when memory runs out, which is recorded
          // as an empty statement.
          char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
          // SQLite calls back on the thread that runs the statement, which can be one of the
          // store's, while the test reads the list from its own.
          std::lock_guard lock(self->mutex_);
          self->statements_.push_back(expanded ? expanded : "");
          sqlite3_free(expanded);
          return 0;
        },
        this);
  }
  std::vector<std::string> statements() {
    std::lock_guard lock(mutex_);
    return statements_;
  }
  int countOf(const std::string& prefix) {
    int n = 0;
    // rfind with position 0 matches only at the very beginning, so a prefix ending in "event_id =
    // " counts the statement whatever id follows.
    for (const std::string& s : statements()) n += s.rfind(prefix, 0) == 0;
    return n;
  }
  // (status, send_count) of every row, oldest first.
  std::vector<std::pair<int, int>> rows() {
    YWStatRows found;
    store().execQuery(found, "select status, send_count from events order by event_id");
    std::vector<std::pair<int, int>> out;
    for (const auto& row : found) out.emplace_back(std::stoi(row[0]), std::stoi(row[1]));
    return out;
  }
  // Waits for `count` accepted events, then lets every queued step run out.
  void settle(std::size_t count) {
    // A failed assertion leaves only this helper, not the test that called it; the checks after it
    // still run.
    ASSERT_TRUE(collector().waitForEvents(count));
    drain();
  }

  sqlite3* traced_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> statements_;
};

// A batch of one is marked and deleted by single statements without a transaction; a batch of
// three needs two transactions. The counts run on from the first half, which contributed none.
TEST_F(PassTest, TransactionsOnlyForSeveralEvents) {
  storeEvents(1);
  trace();
  store().sendCachedEvents(0);
  settle(1);
  EXPECT_EQ(0, countOf("BEGIN TRANSACTION"));
  EXPECT_EQ(0, countOf("END TRANSACTION"));
  EXPECT_EQ(1, countOf("update events set status = 2 where event_id = "));
  EXPECT_EQ(1, countOf("delete from events where event_id = "));
  EXPECT_EQ(0u, store().storedEventCount());

  storeEvents(3, 1);
  store().sendCachedEvents(0);
  settle(4);
  // One for the marking, one for the deletion.
  EXPECT_EQ(2, countOf("BEGIN TRANSACTION"));
  EXPECT_EQ(2, countOf("END TRANSACTION"));
  EXPECT_EQ((std::vector<std::string>{"e0", "e1", "e2", "e3"}), receivedIds());
  EXPECT_TRUE(rows().empty());
}

TEST_F(PassTest, FailedSendsCountUpToTheRetryLimit) {
  config().setMaxSendRetryCount(2);
  collector().setReply({Plan::Kind::ServerError});
  storeEvents(2);
  // The second event enters with one failure already counted. With a limit of 2, the failed send
  // takes the first from 0 to 1 and it waits again, while the second goes from 1 to 2 and is
  // deleted.
  store().updateDatabase("update events set send_count = %d where event_id = %d", 1, 2);
  store().sendCachedEvents(-1);
  // The server accepts nothing here, so settle() would wait in vain; the test waits for the
  // request itself.
  ASSERT_TRUE(collector().server().waitForRequests(1));
  drain();
  // The first is back to waiting with one failure; the second reached the limit.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}}), rows());
  EXPECT_EQ(1u, store().storedEventCount());
  // A failed upload starts no further pass.
  EXPECT_EQ(1u, collector().server().requestCount());
  // The remaining event fails for the second time, reaches the limit and is deleted as well.
  store().sendCachedEvents(-1);
  ASSERT_TRUE(collector().server().waitForRequests(2));
  drain();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(0u, store().storedEventCount());
}

TEST_F(PassTest, PassLimits) {
  struct Case {
    std::int32_t limit;
    std::vector<std::size_t> batches;
    std::size_t left;
  };
  // Of 70 events, -1 sends all in batches of at most 30, and 0 sends a single batch. A positive
  // limit does not cap the total: 45 gives 30 + 15 + 15 = 60 and 30 gives 30 + 30 = 60, each
  // leaving 10.
  for (const Case& c : {Case{-1, {30, 30, 10}, 0}, Case{0, {30}, 40}, Case{45, {30, 15, 15}, 10},
                        Case{30, {30, 30}, 10}}) {
    SCOPED_TRACE(c.limit);
    // Removes what the previous case left behind, whether waiting or marked, so that each case
    // starts with exactly its own 70 events.
    store().updateDatabase("delete from events where status >= %d", 0);
    collector().server().stop();
    collector_ = sim::AnalyticsCollector::start({0, key_});
    config().setStatReportURL(collector().reportURL());
    storeEvents(70);
    // The delete above went around the store's own bookkeeping; launching brings the count of
    // waiting events back in line with the rows.
    store().launch();
    drain();
    ASSERT_EQ(70u, store().storedEventCount());
    store().sendCachedEvents(c.limit);
    std::size_t total = 0;
    for (std::size_t n : c.batches) total += n;
    settle(total);
    drain();
    EXPECT_EQ(c.batches, batchSizes());
    EXPECT_EQ(c.left, store().storedEventCount());
    EXPECT_EQ(c.left, rows().size());
    // Oldest first, each once.
    const std::vector<std::string> ids = receivedIds();
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ("e" + std::to_string(i), ids[i]);
  }
}

TEST_F(PassTest, NothingWhileStatisticsAreOff) {
  storeEvents(3);
  trace();
  config().setStatEnable(false);
  store().sendCachedEvents(-1);
  drain();
  // Neither the load of waiting events nor their marking may reach the database, so the switch is
  // checked before a pass touches any row.
  for (const std::string& s : statements()) {
    EXPECT_EQ(std::string::npos, s.find("from events where status = 1")) << s;
    EXPECT_EQ(std::string::npos, s.find("set status = 2")) << s;
  }
  EXPECT_EQ(0u, collector().server().requestCount());
  EXPECT_EQ(3u, rows().size());
}

TEST_F(PassTest, AnEmptyLoadSendsNothingAndEndsTheChain) {
  storeEvents(2);
  // Counted as waiting, yet none is.
  store().updateDatabase("update events set status = %d", 2);
  // The count is kept apart from the rows: changing them directly leaves it at 2, which is what
  // lets the pass begin.
  ASSERT_EQ(2u, store().storedEventCount());
  store().sendCachedEvents(-1);
  drain();
  EXPECT_EQ(0u, collector().server().requestCount());
  // Finding nothing to load corrects the count to zero, while the rows keep their status and send
  // count.
  EXPECT_EQ(0u, store().storedEventCount());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 0}, {2, 0}}), rows());
}

TEST_F(PassTest, PassesQueuedBackToBackSendEachEventOnce) {
  storeEvents(40);
  // The second pass is queued before the first has marked anything.
  store().sendCachedEvents(-1);
  store().sendCachedEvents(-1);
  settle(40);
  drain();
  const std::vector<std::string> ids = receivedIds();
  EXPECT_EQ(40u, ids.size());
  // The set drops duplicates, so 40 ids both here and above rule out that one event was sent twice
  // while another was missed.
  EXPECT_EQ(40u, std::set<std::string>(ids.begin(), ids.end()).size());
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace analytics
