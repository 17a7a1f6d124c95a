// The report step under each strategy, with the network decided by the test:
// the outcome at the collection stand-in and in the store.
#include <gtest/gtest.h>

#include "analytics/YWStatReport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/analytics/UploadFixture.h"

namespace analytics {
namespace {

using testing::kCellular;
using testing::kNoNetwork;
using testing::kWiFi;
using testing::UploadFixture;
using Plan = sim::AnalyticsCollector::ReplyPlan;

class ReportTest : public UploadFixture {
 protected:
  // Smart reporting (on by default) would send every event on Wi-Fi.
  ReportTest() { config().setSmartReporting(false); }
  void report(const std::string& id, bool realTime = false) {
    auto event = testing::customEvent(id);
    event->isRealTime = realTime;
    YWStatReportEvent(event);
  }
  pf::LogCapture log_;
};

// The cap counts reports in a session, not rows. With a cap of 3, a0 to a2 are kept and a3 and a4
// dropped; after the reset b0 to b2 get through as well, which makes 6 rows.
TEST_F(ReportTest, SessionCap) {
  config().setMaxSessionStatReportCount(3);
  for (int i = 0; i < 5; ++i) report("a" + std::to_string(i));
  drain();
  EXPECT_EQ((std::vector<std::string>{"a0", "a1", "a2"}), storedIds());
  EXPECT_EQ(3u, runtime().sessionReportCount());
  runtime().resetSessionReportCount();
  for (int i = 0; i < 5; ++i) report("b" + std::to_string(i));
  drain();
  ASSERT_EQ(6u, storedIds().size());
  EXPECT_EQ("b2", storedIds().back());

  // A cap of -1 lifts the limit, yet the counter goes on from 3: four more reports make it 7, and
  // the table grows from 6 to 10 rows.
  config().setMaxSessionStatReportCount(-1);
  for (int i = 0; i < 4; ++i) report("c" + std::to_string(i));
  drain();
  EXPECT_EQ(10u, storedIds().size());
  EXPECT_EQ(7u, runtime().sessionReportCount());
  EXPECT_EQ(0u, collector().server().requestCount());
}

// Each row sets strategy, smart reporting, network and the real-time flag, then states whether the
// event is sent, whether it is stored and which log line must appear. Both flags false means that
// the event is dropped.
TEST_F(ReportTest, NetworkAndRealTime) {
  config().setDebugEnable(true);
  struct Case {
    const char* name;
    std::int32_t strategy;
    bool smart;
    std::uint32_t network;
    bool realTime;
    bool sent;
    bool stored;
    const char* logged;
  };
  // The real-time flag overrides the Wi-Fi condition of strategy 7 but cannot do without a
  // network: there the event is stored instead. Smart reporting makes strategy 3 send on Wi-Fi,
  // where it otherwise only stores.
  const Case cases[] = {
      {"7 on cellular", 7, false, kCellular, false, false, false,
       "Disard event since no active wifi network."},
      {"7 real time on cellular", 7, false, kCellular, true, true, false, nullptr},
      {"7 on Wi-Fi", 7, false, kWiFi, false, true, false, nullptr},
      {"real time without a network", 1, false, kNoNetwork, true, false, true,
       "Store event since no active network."},
      {"3 smart on Wi-Fi", 3, true, kWiFi, false, true, false, nullptr},
      {"3 smart on cellular", 3, true, kCellular, false, false, true, nullptr},
      {"3 on Wi-Fi", 3, false, kWiFi, false, false, true, nullptr},
      {"4 on Wi-Fi", 4, false, kWiFi, false, true, false, nullptr},
      {"4 on cellular", 4, false, kCellular, false, false, true, nullptr},
      {"6", 6, false, kWiFi, false, false, true, nullptr},
      {"0", 0, false, kWiFi, false, false, false, "Not supported report strategy:0"},
      {"8", 8, false, kWiFi, false, false, false, "Not supported report strategy:8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows go behind the store's counter, so launch() has to follow and count again. The
    // condition also matches rows that are marked as being sent.
    store().updateDatabase("delete from events where status >= %d", 0);
    store().launch();
    log_.clear();
    const std::size_t before = collector().events().size();
    config().setReportStrategy(c.strategy);
    config().setSmartReporting(c.smart);
    setNetwork(c.network);
    report(c.name, c.realTime);
    drain();
    EXPECT_EQ(before + (c.sent ? 1 : 0), collector().events().size());
    EXPECT_EQ(c.stored ? std::vector<std::string>{c.name} : std::vector<std::string>{}, storedIds());
    if (c.logged) {
      EXPECT_TRUE(log_.contains(c.logged));
    }
  }
}

// The batch size is not set here, so this pins the default of 30: 29 events wait without a
// request, and the thirtieth takes them along in a single upload of 30.
TEST_F(ReportTest, BatchStrategy) {
  config().setDebugEnable(true);
  config().setReportStrategy(2);
  for (int i = 0; i < 29; ++i) report("e" + std::to_string(i));
  drain();
  EXPECT_TRUE(log_.contains("Stored event count:29"));
  EXPECT_EQ(0u, collector().server().requestCount());
  report("e29");
  ASSERT_TRUE(collector().waitForEvents(30));
  drain();
  EXPECT_EQ(std::vector<std::size_t>{30}, batchSizes());
  EXPECT_TRUE(storedIds().empty());
}

// The first event under strategy 5 finds no earlier time and only records the present one,
// 1,800,000,000. At 1439 minutes the events still wait; at 1440 minutes the three go out and the
// recorded time moves on by 86,400 seconds.
TEST_F(ReportTest, PeriodStrategy) {
  pf::ScopedVirtualClock clock;
  config().setReportStrategy(5);
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  report("first");
  drain();
  EXPECT_EQ(1'800'000'000, defaults.integerForKey(kYWStatDataSentTsKey));
  EXPECT_EQ(0u, collector().server().requestCount());
  clock.clock().advance(1439 * 60);
  report("second");
  drain();
  EXPECT_EQ(0u, collector().server().requestCount());
  clock.clock().advance(60);
  report("third");
  ASSERT_TRUE(collector().waitForEvents(3));
  drain();
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), receivedIds());
  EXPECT_EQ(1'800'000'000 + 1440 * 60, defaults.integerForKey(kYWStatDataSentTsKey));
  EXPECT_TRUE(storedIds().empty());
}

TEST_F(ReportTest, SendNow) {
  config().setReportStrategy(1);
  // A server error must leave the event in the store, where the next upload finds it.
  collector().setReply({Plan::Kind::ServerError});
  report("failed");
  // The request is awaited first, then drain() lets the failed reply be handled; only after that
  // does the store show the outcome.
  ASSERT_TRUE(collector().server().waitForRequests(1));
  drain();
  EXPECT_EQ((std::vector<std::string>{"failed"}), storedIds());

  // With stored events the new one joins them and all go in one upload,
  // older first.
  collector().setReply({});
  // Strategy 3 without smart reporting just stores, which puts a second waiting event beside the
  // failed one without an upload.
  config().setReportStrategy(3);
  report("stored");
  drain();
  config().setReportStrategy(1);
  report("now");
  // The stand-in took the refused first upload's body too.
  ASSERT_TRUE(collector().waitForEvents(4));
  drain();
  EXPECT_EQ((std::vector<std::size_t>{1, 3}), batchSizes());
  EXPECT_EQ((std::vector<std::string>{"failed", "failed", "stored", "now"}), receivedIds());
  EXPECT_TRUE(storedIds().empty());

  // With the store empty again, the event travels in an upload of its own and leaves no row
  // behind.
  report("alone");
  ASSERT_TRUE(collector().waitForEvents(5));
  drain();
  EXPECT_EQ((std::vector<std::size_t>{1, 3, 1}), batchSizes());
  EXPECT_TRUE(storedIds().empty());
}

TEST_F(ReportTest, LogLinesHideIdentifiers) {
  config().setDebugEnable(true);
  config().setIfa(std::string("ifa-secret"));
  config().setPushDeviceToken(std::string("token-secret"));
  config().setCustomerUserID(std::string("customer-secret"));
  YWStatReportEvent(nullptr);
  EXPECT_TRUE(log_.contains("[WARN]NULL event to report."));
  report("shown");
  drain();
  bool found = false;
  // The three planted values share the word "secret", so one search finds a leak of whichever of
  // them.
  for (const std::string& line : log_.lines()) {
    EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    if (line.rfind("Report event :", 0) == 0) {
      found = true;
      EXPECT_NE(std::string::npos, line.find(R"("ei":"shown")")) << line;
      EXPECT_NE(std::string::npos, line.find(R"("mid":"***")")) << line;
      EXPECT_NE(std::string::npos, line.find(R"("ifa":"***")")) << line;
    }
  }
  EXPECT_TRUE(found);
  // Masking replaces the whole value and keeps the key. The text under wf holds escaped quotes, so
  // its end must be found past them, or pl would be damaged.
  EXPECT_EQ(R"({"ev":{"wf":"***","pl":"p"},"errkv":"***","et":2})",
            YWStatMaskedEventText(R"({"ev":{"wf":"{\"ss\":\"home\"}","pl":"p"},"errkv":"{}","et":2})"));
}

// Turning the log on must not change what is uploaded: the line shows the
// event without taking an index of its own.
TEST_F(ReportTest, TheLogLineTakesNoEventIndex) {
  // The debug log must be on, since the line it writes is what could take an index.
  config().setDebugEnable(true);
  config().setReportStrategy(3);
  const std::int64_t before = runtime().eventIndex(false);
  report("kept");
  drain();
  EXPECT_EQ(std::vector<std::string>{"kept"}, storedIds());
  EXPECT_EQ(before, runtime().eventIndex(false));
}

// Strategy 1 would send at once, so an empty store and no request show that the switch wins over
// the strategy.
TEST_F(ReportTest, StatisticsOffDropsEverything) {
  config().setStatEnable(false);
  config().setReportStrategy(1);
  report("dropped");
  drain();
  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(0u, collector().server().requestCount());
}

}  // namespace
}  // namespace analytics
