/*
 * Pins down what YWStatConfig answers before anything is set, that its setters keep values
 * unaltered, and how custom properties are looked up. Tests of the shared instance reset the
 * runtime first, since earlier tests may have changed it; the setter tests use a local object and
 * need no reset.
 */
#include <gtest/gtest.h>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatRuntime.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics {
namespace {

TEST(YWStatConfigTest, AFreshObjectAnswersTheDefaults) {
  // Without this reset the values could come from whichever test ran before in the same process.
  YWStatRuntime::reset();
  YWStatConfig& c = YWStatConfig::getInstance();
  EXPECT_FALSE(c.debugEnable());
  EXPECT_TRUE(c.statEnable());
  EXPECT_EQ(30u, c.sessionTimeoutSecs());
  EXPECT_EQ(30u, c.maxLoadEventCount());
  EXPECT_EQ(10u, c.maxSendRetryCount());
  EXPECT_EQ(30u, c.minBatchReportCount());
  EXPECT_EQ(1024u, c.maxStoreEventCount());
  EXPECT_EQ(1440u, c.sendPeriodMinutes());
  EXPECT_EQ(3, c.reportStrategy());
  EXPECT_EQ(1024u, c.maxParallelTimingEvents());
  EXPECT_TRUE(c.smartReporting());
  EXPECT_TRUE(c.autoExceptionCaught());
  EXPECT_EQ("appstore", testing::show(c.channel()));
  EXPECT_EQ(-1, c.maxSessionStatReportCount());
  EXPECT_EQ(4096u, c.maxReportEventLength());
  // What init does not name starts as nil or 0.
  EXPECT_FALSE(c.appkey().has_value());
  EXPECT_FALSE(c.statReportURL().has_value());
  EXPECT_FALSE(c.account().has_value());
  EXPECT_EQ(0, c.accountType());
  // A fresh runtime starts from the defaults again.
  c.setReportStrategy(7);
  c.setChannel(std::string("beta"));
  // The reference c is not used after this reset; the instance is fetched again for the checks
  // that follow.
  YWStatRuntime::reset();
  EXPECT_EQ(3, YWStatConfig::getInstance().reportStrategy());
  EXPECT_EQ("appstore", testing::show(YWStatConfig::getInstance().channel()));
}

// The setters neither clamp nor refuse. An unsupported strategy is kept as it is, so code that
// reads it has to cope with any 32-bit value.
TEST(YWStatConfigTest, SettersStoreWhatTheyAreGiven) {
  YWStatConfig c;
  // The last entry is the lowest 32-bit value, written as a subtraction because 2147483648 does
  // not fit in an int before the minus sign applies.
  for (std::int32_t strategy : {0, 9, -1, -2147483647 - 1}) {
    c.setReportStrategy(strategy);
    EXPECT_EQ(strategy, c.reportStrategy());
  }
  c.setSessionTimeoutSecs(0);
  EXPECT_EQ(0u, c.sessionTimeoutSecs());
  // This is the lowest signed 8-bit value, and it must come back with its sign.
  c.setAccountType(-128);
  EXPECT_EQ(-128, c.accountType());
  c.setChannel(std::string());
  EXPECT_EQ("", testing::show(c.channel()));  // empty is not nil
  c.setChannel(std::nullopt);
  EXPECT_FALSE(c.channel().has_value());
}

// Clearing must remove the earlier address altogether, neither keeping it nor turning it into
// empty text.
TEST(YWStatConfigTest, StatReportURLBackToNilReadsNil) {
  YWStatConfig c;
  c.setStatReportURL(std::string("http://127.0.0.1:1/ystat/report"));
  EXPECT_EQ("http://127.0.0.1:1/ystat/report", testing::show(c.statReportURL()));
  c.setStatReportURL(std::nullopt);
  EXPECT_FALSE(c.statReportURL().has_value());
}

// A property source that knows one key. Returning nullopt says the key is unknown, which makes
// getCustomProperty fall back to the caller's default.
class Properties : public YWStatAppProperties {
 public:
  Text getAppProperty(const std::string& key) override {
    if (key == "color") return std::string("blue");
    return std::nullopt;
  }
};

TEST(YWStatConfigTest, CustomPropertiesComeFromTheOnlineConfiguration) {
  YWStatRuntime::reset();
  YWStatConfig& c = YWStatConfig::getInstance();
  // Nothing received yet: the default.
  EXPECT_EQ("red", testing::show(c.getCustomProperty("color", std::string("red"))));
  // With no source and no default the answer is nil, not empty text.
  EXPECT_FALSE(c.getCustomProperty("color", std::nullopt).has_value());
  // The config asks the runtime's source at each lookup, so installing one takes effect on an
  // instance that already exists.
  YWStatRuntime::current().setAppProperties(std::make_shared<Properties>());
  EXPECT_EQ("blue", testing::show(c.getCustomProperty("color", std::string("red"))));
  EXPECT_EQ("red", testing::show(c.getCustomProperty("size", std::string("red"))));
}

}  // namespace
}  // namespace analytics
