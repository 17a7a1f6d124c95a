// Timed page views and custom events: pairing, durations, referrers, limits
// and the timing keys.
#include <gtest/gtest.h>

#include "tests/analytics/FacadeFixture.h"

namespace analytics {
namespace {

using testing::FacadeFixture;

// Drives begin and end calls for page views and custom events through the YWStat facade, moves
// time on with advance(), and reads the stored events back by type. The constructor starts the
// SDK, so a session event is already in the store when a test body runs, and the type filters keep
// it out of the counts. Refused calls are recognised by their log line and by the event that does
// not appear. Open entries live in tables that outlast a single call, so the order of calls within
// a test matters.
class TimingTest : public FacadeFixture {
 protected:
  TimingTest() { YWStat::startWithAppkey(std::string("k")); }
  // Both custom forms, with arguments and with key-values, are stored as type 1000, so customs()
  // returns them mixed, in stored order.
  std::vector<pf::Value> views() { return storedOfType(1); }
  std::vector<pf::Value> customs() { return storedOfType(1000); }
};

TEST_F(TimingTest, DurationsAreWholeSecondsFromTheFirstBeginAndAtLeastOne) {
  // No time passes between this pair, so the raw duration is 0 and the minimum of 1 is reported.
  YWStat::trackPageViewBegin(std::string("a"));
  YWStat::trackPageViewEnd(std::string("a"));
  YWStat::trackPageViewBegin(std::string("b"));
  advance(4.9);
  // The duplicate Begin is refused and the first start time stays. The page is open for 4.9 + 5 =
  // 9.9 seconds, cut to 9; a restarted entry would give 5.
  YWStat::trackPageViewBegin(std::string("b"));
  EXPECT_TRUE(logged("[ERROR]Duplicate entry page b"));
  advance(5);
  YWStat::trackPageViewEnd(std::string("b"));
  YWStat::trackCustomEventBegin(std::string("e"), pf::Value());
  advance(7);
  YWStat::trackCustomEventEnd(std::string("e"), pf::Value());
  const std::vector<pf::Value> pages = views();
  ASSERT_EQ(2u, pages.size());
  EXPECT_EQ(1, pages[0].get("du").integerValue());
  EXPECT_EQ(9, pages[1].get("du").integerValue());
  const std::vector<pf::Value> events = customs();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(7, events[0].get("du").integerValue());
}

TEST_F(TimingTest, AnEndWithoutItsBeginReportsNothing) {
  // While no custom event has been begun, an End is dropped without a "NULL key" line.
  YWStat::trackCustomEventEnd(std::string("e"), pf::Value());
  YWStat::trackCustomKeyValueEventEnd(std::string("e"), pf::Value());
  for (const std::string& line : log_.lines()) EXPECT_EQ(std::string::npos, line.find("NULL key")) << line;
  YWStat::trackPageViewEnd(std::string("x"));
  EXPECT_TRUE(logged("[ERROR]NULL entry for page:x"));
  // Once some custom event is open, the same unmatched End does log its key, "e[" for an event
  // without arguments.
  YWStat::trackCustomEventBegin(std::string("other"), pf::Value());
  YWStat::trackCustomEventEnd(std::string("e"), pf::Value());
  EXPECT_TRUE(logged("[ERROR]NULL key e[ for event_id:e"));
  YWStat::trackPageViewBegin(std::string(""));
  EXPECT_TRUE(logged("[ERROR]Failed to trace nil/empty page."));
  EXPECT_TRUE(views().empty());
  // "other" is still open here, and an open entry stores nothing until its End.
  EXPECT_TRUE(customs().empty());
}

TEST_F(TimingTest, EachTableHasItsOwnLimit) {
  config().setMaxParallelTimingEvents(2);
  // With a limit of 2, p1 and p2 are held and p3 is refused.
  for (const char* page : {"p1", "p2", "p3"}) YWStat::trackPageViewBegin(std::string(page));
  EXPECT_TRUE(logged("[ERROR]Too many parallel page events in memory."));
  for (const char* id : {"e1", "e2"}) YWStat::trackCustomEventBegin(std::string(id), pf::Value());
  // Four entries are open now, two pages and two events. The missing line shows that the tables
  // are not counted together.
  EXPECT_FALSE(logged("[ERROR]Too many parallel events in memory."));
  // The key-value form shares the custom event table, so e3 is its third entry and is refused.
  YWStat::trackCustomKeyValueEventBegin(std::string("e3"), pf::Value());
  EXPECT_TRUE(logged("[ERROR]Too many parallel events in memory."));
  YWStat::trackPageViewEnd(std::string("p3"));
  EXPECT_TRUE(logged("[ERROR]NULL entry for page:p3"));
  // Ending p1 frees a slot, so p3 now fits. The two stored views are p1 and the second try of p3;
  // p2 stays open.
  YWStat::trackPageViewEnd(std::string("p1"));
  YWStat::trackPageViewBegin(std::string("p3"));
  YWStat::trackPageViewEnd(std::string("p3"));
  EXPECT_EQ(2u, views().size());
}

TEST_F(TimingTest, TimingKeys) {
  const pf::Value ab = pf::Value::array({pf::Value("a"), pf::Value("b")});
  // Arguments are joined without a separator, so ["a", "b"] and ["ab"] give the same key, "e[ab".
  const pf::Value joined = pf::Value::array({pf::Value("ab")});
  EXPECT_EQ("e[ab", YWStatTimingKeyForArgs("e", ab));
  EXPECT_EQ(YWStatTimingKeyForArgs("e", ab), YWStatTimingKeyForArgs("e", joined));
  // The bracket after the id, "[" or "{", keeps the two forms apart even when both carry nothing.
  EXPECT_NE(YWStatTimingKeyForArgs("e", pf::Value()), YWStatTimingKeyForProps("e", pf::Value()));
  const pf::Value xy = pf::Value::dictionary({{"x", pf::Value(1)}, {"y", pf::Value(2)}});
  // Same pairs in the other order: the key must not depend on how the dictionary was built.
  const pf::Value yx = pf::Value::dictionary({{"y", pf::Value(2)}, {"x", pf::Value(1)}});
  EXPECT_EQ("e{x1y2", YWStatTimingKeyForProps("e", xy));
  EXPECT_EQ(YWStatTimingKeyForProps("e", xy), YWStatTimingKeyForProps("e", yx));
}

TEST_F(TimingTest, EqualKeysShareOneEntryAndTheTwoFormsNeverMeet) {
  YWStat::trackCustomEventBegin(std::string("e"), pf::Value::array({pf::Value("a"), pf::Value("b")}));
  YWStat::trackCustomEventBegin(std::string("e"), pf::Value::array({pf::Value("ab")}));
  EXPECT_TRUE(logged("[ERROR]Duplicate key e[ab for event_id:e"));
  // Same id as the open argument event, but its key has the other bracket, so it gets an entry of
  // its own.
  YWStat::trackCustomKeyValueEventBegin(std::string("e"), pf::Value());
  YWStat::trackCustomKeyValueEventBegin(std::string("m"), pf::Value::dictionary({{"x", pf::Value(1)}, {"y", pf::Value(2)}}));
  advance(3);
  // Closes the entry begun with ["a", "b"]. The event takes its arguments from the End, hence "ab"
  // below and not "a".
  YWStat::trackCustomEventEnd(std::string("e"), pf::Value::array({pf::Value("ab")}));
  YWStat::trackCustomKeyValueEventEnd(std::string("e"), pf::Value());
  const pf::Value yx = pf::Value::dictionary({{"y", pf::Value(2)}, {"x", pf::Value(1)}});
  YWStat::trackCustomKeyValueEventEnd(std::string("m"), yx);
  const std::vector<pf::Value> events = customs();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ("ab", events[0].get("ar").at(0).string());
  EXPECT_FALSE(events[1].has("ar"));
  // "kv" keeps the dictionary as the End was given it.
  EXPECT_EQ((std::vector<std::string>{"y", "x"}), events[2].get("kv").keys());
  for (const pf::Value& event : events) EXPECT_EQ(3, event.get("du").integerValue());
}

TEST_F(TimingTest, EachViewRefersToThePageReportedBeforeIt) {
  for (const char* page : {"list", "detail", "cart"}) {
    YWStat::trackPageViewBegin(std::string(page));
    advance(1);
    YWStat::trackPageViewEnd(std::string(page));
  }
  const std::vector<pf::Value> pages = views();
  ASSERT_EQ(3u, pages.size());
  // The first view has no earlier page, so the field is absent rather than empty.
  EXPECT_FALSE(pages[0].has("rf"));
  EXPECT_EQ("list", pages[1].get("rf").string());
  EXPECT_EQ("detail", pages[2].get("rf").string());
}

TEST_F(TimingTest, EndingAnotherPageReportsItAndClearsTheCurrentPage) {
  YWStat::trackDirectPageViewBegin(std::string("side"), std::nullopt);
  YWStat::trackPageViewBegin(std::string("main"));
  EXPECT_EQ("main", testing::show(YWStat::getInstance()->YWStatCurrentPage()));
  // The plain End also closes an entry opened by the direct Begin. It clears the current page
  // although "main" is the current one and is still open, which is why just "side" is stored.
  YWStat::trackPageViewEnd(std::string("side"));
  EXPECT_FALSE(YWStat::getInstance()->YWStatCurrentPage());
  const std::vector<pf::Value> pages = views();
  ASSERT_EQ(1u, pages.size());
  EXPECT_EQ("side", pages[0].get("pi").string());
}

TEST_F(TimingTest, KeysAndRealTimeReachTheEvent) {
  YWStat::trackPageViewBegin(std::string("p"), std::string("pk"));
  // The last argument is the real-time flag; false sends the view to the store, where views() can
  // find it.
  YWStat::trackPageViewEnd(std::string("p"), std::string("pk"), false);
  YWStat::trackCustomEventBegin(std::string("e"), pf::Value(), std::string("ek"));
  YWStat::trackCustomEventEnd(std::string("e"), pf::Value(), std::string("ek"), false);
  EXPECT_EQ("pk", views().at(0).get("ky").string());
  EXPECT_EQ("ek", customs().at(0).get("ky").string());
  // A real-time End goes out at once, not to the store.
  YWStat::trackCustomKeyValueEventBegin(std::string("r"), pf::Value());
  YWStat::trackCustomKeyValueEventEnd(std::string("r"), pf::Value(), std::nullopt, true);
  // The stored session, view and event go first.
  ASSERT_TRUE(collector().waitForEvents(4));
  EXPECT_EQ("r", collector().events().at(3).get("ei").string());
}

}  // namespace
}  // namespace analytics
