// The stall monitor's configuration: strategy keys, the stall timeout, the
// day's upload counters in their file and the byte allowance of the next
// stall upload. A fresh home and a virtual clock each test.
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodInfo.h"
#include "Zod/VURReachability.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

constexpr double kGuard = 60;  // real seconds for background writes
// 2024-01-02 10:11:12 GMT and 00:00 GMT of that day.
constexpr double kJan2 = 1704190272.0;
// 10:11:12 is 36672 seconds into the day, and 1704190272 - 36672 = 1704153600.
constexpr const char* kJan2Key = "1704153600";

using Config = ZodBlockMonitorConfigManager;

// The values are strings, numbers and switches included, so the tests also cover how text such as
// "true" or "6abc" is read.
pf::Value strategy(std::initializer_list<std::pair<const char*, const char*>> entries) {
  pf::Value map = pf::Value::dictionary();
  for (const auto& [key, value] : entries) map.set(key, pf::Value(value));
  return map;
}

// Members are constructed before the constructor body runs, so the directory is created inside the
// fresh home and with the clock already at kJan2. The log level is raised for the captured lines
// and put back to 0 afterwards.
class ZodBlockMonitorConfigTest : public ::testing::Test {
 protected:
  ZodBlockMonitorConfigTest() : clock_(kJan2) {
    pf::FileManager::createDirectory(pf::sandbox::documentsDirectory() + "/.vidize", true);
    setConsoleLogLevel(5);
  }
  ~ZodBlockMonitorConfigTest() override { setConsoleLogLevel(0); }

  static std::string configPath() { return ZodSandboxManager::sharedManager()->filePathOfTodayConfig(); }
  // A missing or empty file reads as nil, which lets a test tell that nothing was written from a
  // dictionary holding only the day.
  static pf::Value readConfigFile() {
    const auto bytes = pf::FileManager::readFile(configPath());
    return bytes && !bytes->empty() ? pf::PropertyList::read(*bytes) : pf::Value();
  }
  // ASSERT_TRUE returns from the function it stands in, so this helper has to be void; a failed
  // write ends the helper but not the calling test.
  static void writeConfigFile(const pf::Value& counters) {
    ASSERT_TRUE(pf::FileManager::writeFileAtomically(configPath(),
                                                     pf::PropertyList::write(counters, pf::PlistFormat::Xml)));
  }

  pf::testing::ScopedHome home_;
  pf::ScopedVirtualClock clock_;
  pf::LogCapture log_;
};

TEST_F(ZodBlockMonitorConfigTest, WithoutStrategyTheMonitorStaysOffAndNothingIsAllowed) {
  Config& config = Config::sharedManager();
  EXPECT_FALSE(config.isMonitorEnable());
  EXPECT_FALSE(config.isReporterEnable());
  // These are the defaults: both switches off, a timeout of 2500 ms, and no upload limits, so the
  // allowance is 0 on each network.
  EXPECT_EQ("{0, 0, {2500, 80}, {[0, 0], [0, 0], [0, 0]}}", config.description());
  for (std::uint64_t network : {0u, 1u, 2u}) EXPECT_EQ(0u, config.limitToReportOn(network)) << network;

  // The application's switch alone does not start it.
  ZodBlockMonitorManager& monitor = ZodBlockMonitorManager::sharedManager();
  monitor.toggleBlockMonitor(true);
  EXPECT_FALSE(monitor.isEnable());
  EXPECT_FALSE(monitor.isRunning());
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: monitor is stop."));
}

TEST_F(ZodBlockMonitorConfigTest, StrategyKeys) {
  Config config;
  // "B1" alone keeps the timeout; "B3" and "B4" count only with "B1" "1".
  config.updateStrategy(strategy({{"B1", "1"}}), false);
  EXPECT_TRUE(config.isMonitorEnable());
  EXPECT_EQ(2500u, config.blockTimeout());
  // The same timeout in microseconds: 2500 ms * 1000.
  EXPECT_EQ(2500000.0, config.runloopTimeout());
  config.updateStrategy(strategy({{"B1", "true"}, {"B3", "900"}, {"B9", "4"}}), false);
  EXPECT_FALSE(config.isMonitorEnable());
  EXPECT_EQ(2500u, config.blockTimeout());
  // "B9" is ignored because this strategy has no "B2" of "1"; the last strategy of this test gives
  // both, and there its "B9" counts.
  EXPECT_EQ(0u, config.reportCountLimitForWiFi());
  config.updateStrategy(strategy({{"B1", "1"}, {"B3", "900"}, {"B4", "70"}, {"B2", "1"}, {"B5", "1"}, {"B6", "2"},
                                  {"B7", "3"}, {"B8", "4"}, {"B9", "5"}, {"B10", "6abc"}}),
                        false);
  // The text shows "B1" and "B2", then "B3" and "B4", then the three pairs from "B5" to "B10".
  // "6abc" is read as 6, its leading digits.
  EXPECT_EQ("{1, 1, {900, 70}, {[1, 2], [3, 4], [5, 6]}}", config.description());
  // Absent keys keep what an earlier strategy gave; a missing "B1" is NO.
  config.updateStrategy(strategy({{"B2", "1"}, {"B9", "7"}}), false);
  // Losing "B1" switches the monitor off but leaves 900 and 70 in place. Of the limits only "B9"
  // changes, from 5 to 7.
  EXPECT_EQ("{0, 1, {900, 70}, {[1, 2], [3, 4], [7, 6]}}", config.description());
  // Nothing for a value that is not a dictionary.
  config.updateStrategy(pf::Value(), true);
  config.updateStrategy(pf::Value("B1"), true);
  EXPECT_EQ("{0, 1, {900, 70}, {[1, 2], [3, 4], [7, 6]}}", config.description());
  // The calls with a dictionary passed false, and the two with true had no dictionary, so none of
  // them may reach the monitor.
  EXPECT_FALSE(log_.containsFragment("effective the monitor"));
  // Applying a strategy loads the day's counters.
  EXPECT_EQ(kJan2Key, config.todayConfig().get(Config::kTodayConfigDayKey).stringValue());
}

TEST_F(ZodBlockMonitorConfigTest, ApplicationTimeoutFrom500MsCappedAt15s) {
  struct Case {
    double userMs;
    double expectedMicros;
  };
  // Below 500 ms the application's value is passed over for the 2500 ms of the configuration, so
  // 499.9 gives 2500000 microseconds while 500 gives 500000. Above 15000 ms it is cut, so 20000
  // gives 15000000.
  const Case cases[] = {
      {0, 2500000.0}, {499.9, 2500000.0}, {500, 500000.0}, {15000, 15000000.0}, {20000, 15000000.0},
  };
  Config config;
  for (const Case& c : cases) {
    config.setUserRunloopTimeout(c.userMs);
    EXPECT_EQ(c.expectedMicros, config.runloopTimeout()) << c.userMs;
  }
}

// The stall upload as the monitor reaches it.
class RecordingReportPort : public ZodBlockReportPort {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  void enableReporter(bool on) override { reporter = on ? 1 : 0; }
  bool checkLocalDataAndReport() override {
    ++checks;
    return true;
  }
  // The reporter value starts at -1, which tells a port that was never called from one switched
  // off, 0. The fields are atomic so that a test can read them while another thread calls the
  // port.
  std::atomic<int> starts{0}, stops{0}, checks{0}, reporter{-1};
};

TEST_F(ZodBlockMonitorConfigTest, EffectiveStrategyStartsAndStopsTheMonitorOnTheMainQueue) {
  auto port = std::make_shared<RecordingReportPort>();
  // The port goes in before the strategy takes effect, otherwise the start counted below would not
  // reach it.
  Config::setBlockReportPort(port);
  ZodBlockMonitorManager& monitor = ZodBlockMonitorManager::sharedManager();
  // The application's switch and a strategy with "B1" of "1" are both needed before the monitor
  // runs.
  monitor.setMonitor(true);
  Config::sharedManager().updateStrategy(strategy({{"B1", "1"}}), true);
  EXPECT_TRUE(log_.containsFragment("<INFO> Ruzar: BlockMonitorConfig: effective the monitor in the thread <Thread: "));
  EXPECT_FALSE(monitor.isRunning());  // queued, not inline
  // The start waits on the main queue, so the test has to drive the main loop itself; kGuard only
  // bounds the wait.
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return monitor.isRunning(); }, kGuard));
  EXPECT_EQ(1, port->starts.load());
  // An empty strategy has no "B1", which counts as off, so applying it stops the monitor.
  Config::sharedManager().updateStrategy(strategy({}), true);
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return port->stops.load() == 1; }, kGuard));
  EXPECT_FALSE(monitor.isRunning());
  // A strategy loaded from disk changes the switches only.
  Config::sharedManager().updateStrategy(strategy({{"B1", "1"}}), false);
  // One pass without waiting gives a start queued by mistake the chance to run, so the unchanged
  // count of 1 means something.
  pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
  EXPECT_FALSE(monitor.isRunning());
  EXPECT_EQ(1, port->starts.load());
  // The port is held statically and would outlive this test; the next one begins by expecting no
  // port at all.
  Config::setBlockReportPort(nullptr);
}

TEST_F(ZodBlockMonitorConfigTest, ApplicationSwitchesReachTheMonitorAndTheUpload) {
  EXPECT_FALSE(ZodBlockMonitorManager::checkLocalDataAndReport());  // no upload installed
  auto port = std::make_shared<RecordingReportPort>();
  Config::setBlockReportPort(port);
  // In both calls the first flag is the opposite of the other two, so mixing it up with either of
  // them would fail the checks.
  ZodBlockMonitorManager::enableMonitor(true, false, false);
  EXPECT_TRUE(ZodBlockMonitorManager::sharedManager().monitor());
  EXPECT_FALSE(ZodBlockMonitorManager::sharedManager().needFilterRepeat());
  EXPECT_EQ(0, port->reporter.load());
  ZodBlockMonitorManager::enableMonitor(false, true, true);
  EXPECT_FALSE(ZodBlockMonitorManager::sharedManager().monitor());
  EXPECT_TRUE(ZodBlockMonitorManager::sharedManager().needFilterRepeat());
  EXPECT_EQ(1, port->reporter.load());
  EXPECT_TRUE(ZodBlockMonitorManager::checkLocalDataAndReport());
  EXPECT_EQ(1, port->checks.load());
  Config::setBlockReportPort(nullptr);
}

TEST_F(ZodBlockMonitorConfigTest, CountingUploads) {
  Config config;
  // 1023 bytes on a mobile network: one upload, 0 KB.
  config.updateTodayConfig(1023, Config::kNetworkMobile);
  EXPECT_EQ(1, config.configValueForKey("B7"));
  EXPECT_EQ(0, config.configValueForKey("B8"));
  config.updateTodayConfig(9000, Config::kNetworkWiFi);
  config.updateTodayConfig(2048, Config::kNetworkWiFi);
  // The counters are written in the background, so the file may only be read after this wait.
  ASSERT_TRUE(config.waitForPendingWrites(kGuard));
  const pf::Value file = readConfigFile();
  ASSERT_TRUE(file.isDictionary());
  EXPECT_EQ(kJan2Key, file.get("block_today_config").stringValue());
  EXPECT_EQ("1", file.get("B7").stringValue());
  EXPECT_EQ("0", file.get("B8").stringValue());
  EXPECT_EQ("2", file.get("B9").stringValue());
  // 9000 bytes hold 8 whole KB and 2048 hold 2, which makes 10.
  EXPECT_EQ("10", file.get("B10").stringValue());
  // A key without a counter gives 0, the same answer as a counter that was never raised.
  EXPECT_EQ(0, config.configValueForKey(""));
  EXPECT_EQ(0, config.configValueForKey("B5"));

  // The test override: type 1 counts as WiFi (1 - 1).
  config.testNetworkType(0);
  EXPECT_EQ(0u, config.testNetworkTypeValue());
  config.testNetworkType(1);
  // The override wins over the type passed in: the upload is given as mobile, yet the WiFi count
  // goes from 2 to 3 and the mobile count stays at 1.
  config.updateTodayConfig(1024, Config::kNetworkMobile);
  EXPECT_EQ(3, config.configValueForKey("B9"));
  EXPECT_EQ(1, config.configValueForKey("B7"));
}

TEST_F(ZodBlockMonitorConfigTest, NothingCountedOrWrittenBelowOneByteOrForNegativeType) {
  Config config;
  EXPECT_EQ(0, config.configValueForKey("B9"));  // not loaded
  config.updateTodayConfig(4096, -1);
  config.updateTodayConfig(0, Config::kNetworkWiFi);
  ASSERT_TRUE(config.waitForPendingWrites(kGuard));
  // Both calls return before the day is loaded, so there is not even a day key in memory or in the
  // file.
  EXPECT_TRUE(config.todayConfig().isNil());
  EXPECT_TRUE(readConfigFile().isNil());
  // Another type counts nothing but the day is still written.
  config.updateTodayConfig(4096, 7);
  ASSERT_TRUE(config.waitForPendingWrites(kGuard));
  EXPECT_EQ(pf::Value::dictionary({{"block_today_config", pf::Value(kJan2Key)}}), readConfigFile());
}

TEST_F(ZodBlockMonitorConfigTest, CountersOfAnEarlierGmtDayAreClearedAtLoad) {
  // 1704067200 is 1704153600 - 86400, midnight of the day before, so the stored 9 uploads and 900
  // KB no longer apply.
  writeConfigFile(pf::Value::dictionary({{"block_today_config", pf::Value("1704067200")},
                                         {"B9", pf::Value("9")},
                                         {"B10", pf::Value("900")}}));
  Config config;
  config.loadTodayConfig();
  EXPECT_EQ(pf::Value::dictionary({{"block_today_config", pf::Value(kJan2Key)}}), config.todayConfig());
  // Loading writes nothing.
  EXPECT_EQ("9", readConfigFile().get("B9").stringValue());
}

TEST_F(ZodBlockMonitorConfigTest, CountersOfTodayAreKeptAndAProcessPastMidnightKeepsItsDay) {
  writeConfigFile(pf::Value::dictionary(
      {{"block_today_config", pf::Value(kJan2Key)}, {"B9", pf::Value("9")}, {"B10", pf::Value("900")}}));
  Config config;
  config.loadTodayConfig();
  EXPECT_EQ(9, config.configValueForKey("B9"));
  // A full day later the clock reads January 3, but the counters already in memory stay with
  // January 2: the upload of 1 KB raises 9 to 10 and 900 to 901 under the old key.
  clock_.advance(86400);
  config.loadTodayConfig();
  config.updateTodayConfig(1024, Config::kNetworkWiFi);
  ASSERT_TRUE(config.waitForPendingWrites(kGuard));
  EXPECT_EQ(pf::Value::dictionary({{"block_today_config", pf::Value(kJan2Key)},
                                   {"B9", pf::Value("10")},
                                   {"B10", pf::Value("901")}}),
            readConfigFile());
}

TEST_F(ZodBlockMonitorConfigTest, UnreadableCountersFileStartsAFreshDay) {
  pf::testing::writeFile(configPath(), "not a property list");
  Config config;
  config.loadTodayConfig();
  EXPECT_EQ(pf::Value::dictionary({{"block_today_config", pf::Value(kJan2Key)}}), config.todayConfig());
  // An array is no counters either.
  writeConfigFile(pf::Value::array({pf::Value("B9")}));
  // A second object is needed because the first already holds a loaded day and would not show what
  // the array does.
  Config other;
  other.loadTodayConfig();
  EXPECT_EQ(pf::Value::dictionary({{"block_today_config", pf::Value(kJan2Key)}}), other.todayConfig());
}

TEST_F(ZodBlockMonitorConfigTest, DayKeyIsMidnightGmt) {
  // The key is the time rounded down to a multiple of 86400 seconds: 1704190272 lies in day 19724,
  // and 19724 * 86400 = 1704153600. The last tenth of a second before midnight still belongs to
  // that day, and 1704240000 opens the next.
  EXPECT_EQ(kJan2Key, Config::dayKeyFor(kJan2));
  EXPECT_EQ(kJan2Key, Config::dayKeyFor(1704153600.0));
  EXPECT_EQ(kJan2Key, Config::dayKeyFor(1704239999.9));
  EXPECT_EQ("1704240000", Config::dayKeyFor(1704240000.0));
}

TEST_F(ZodBlockMonitorConfigTest, ByteAllowance) {
  struct Case {
    const char* name;
    std::uint64_t network;  // 0 none, 1 WiFi, 2 mobile
    const char* count;
    const char* kilobytes;
    // The result is the size limit of one upload or 0, not what is left. WiFi allows 3 * 10 = 30
    // KB a day once the count is used up, so at 29 KB a full 10240 bytes are still granted
    // although 1 KB remains, and at 30 nothing is. Mobile turns at 2 * 5 = 10 KB in the same way.
    std::uint64_t expected;
    bool residualWarning;
  };
  // WiFi: 3 uploads of 10 KB a day; mobile: 2 uploads of 5 KB.
  const Case cases[] = {
      {"wifi count below limit, whatever the traffic", 1, "2", "5000", 10240, false},
      {"wifi count used, traffic left", 1, "3", "29", 10240, true},
      {"wifi count and traffic used", 1, "3", "30", 0, false},
      {"mobile count below limit", 2, "1", "500", 5120, false},
      {"mobile count used, traffic left", 2, "2", "9", 5120, false},
      {"mobile count and traffic used", 2, "2", "10", 0, false},
      {"no network", 0, "0", "0", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, the warning of an earlier case would still be found in a later one.
    log_.clear();
    const bool wifi = c.network == 1;
    // The file has to be in place before updateStrategy, which loads the day's counters. A new
    // Config is used for each case because one that has loaded keeps its counters.
    writeConfigFile(pf::Value::dictionary({{"block_today_config", pf::Value(kJan2Key)},
                                           {wifi ? "B9" : "B7", pf::Value(c.count)},
                                           {wifi ? "B10" : "B8", pf::Value(c.kilobytes)}}));
    Config fresh;
    // "B2" is "1" because the limits are not taken over without it.
    fresh.updateStrategy(strategy({{"B2", "1"}, {"B7", "2"}, {"B8", "5"}, {"B9", "3"}, {"B10", "10"}}), false);
    EXPECT_EQ(c.expected, fresh.limitToReportOn(c.network));
    // The comparison works both ways: the line must appear for the WiFi case with 30 - 29 = 1 KB
    // left and be absent from the rest, the mobile case with traffic left among them.
    EXPECT_EQ(c.residualWarning, log_.contains("<WARN> Ruzar: WiFi residual traffic: 1"));
  }
}

TEST_F(ZodBlockMonitorConfigTest, AllowanceFollowsTheReachabilityOfZodInfo) {
  // A fake source is installed before ZodInfo is fetched, so the network of the test machine does
  // not decide the result; the states are then set by hand.
  VURReachability::setSharedSource(std::make_shared<pf::net::FakeReachabilitySource>(0x0u));
  auto info = ZodInfo::sharedInfo();
  Config config;
  config.updateStrategy(strategy({{"B2", "1"}, {"B7", "1"}, {"B8", "5"}, {"B9", "1"}, {"B10", "10"}}), false);
  info->setReachabilityState(1);
  // Nothing has been counted in this home, so the count of 0 is below the limit of 1 and the full
  // size is granted: 10 * 1024 on WiFi, 5 * 1024 on mobile, and 0 without a network.
  EXPECT_EQ(10240u, config.isLimitToReport());
  info->setReachabilityState(2);
  EXPECT_EQ(5120u, config.isLimitToReport());
  info->setReachabilityState(0);
  EXPECT_EQ(0u, config.isLimitToReport());
}

}  // namespace
}  // namespace zod
