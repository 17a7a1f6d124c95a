/*
 * Encodes each kind of analytics event to JSON text, parses the text back and checks the keys it
 * carries. Common keys come from the event, the configuration, the user and the environment; each
 * kind then adds its own. The fixture supplies a stored user, a fixed clock and a network that
 * reports nothing reachable, so a test states only what it changes. Encoding can have side
 * effects: it may advance the event index or write values back into the event.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEnvEvents.h"
#include "analytics/YWStatEvent.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/net/Reachability.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics {
namespace {

using testing::AnalyticsEnvironment;
using testing::MemoryUserStore;

// Besides valid JSON this demands a dictionary at the top, since the callers go on to look up
// keys.
pf::Value parse(const std::string& text) {
  pf::ErrorPtr error;
  pf::Value v = pf::JSONSerialization::read(text, &error);
  EXPECT_FALSE(error) << text;
  EXPECT_TRUE(v.isDictionary()) << text;
  return v;
}

// Encodes without counting unless asked, whereas toJsonString() with no argument counts. The
// helper therefore leaves the event index alone in most tests.
pf::Value encoded(YWStatEvent& event, bool count = false) { return parse(event.toJsonString(count)); }

// Replaces the runtime's network source. The new flags apply to encodings made afterwards, even of
// an event that already exists.
void useFlags(std::optional<std::uint32_t> flags) {
  YWStatRuntime::current().setReachabilitySource(
      std::make_shared<pf::net::FakeReachabilitySource>(flags));
}

class EventTest : public ::testing::Test {
 protected:
  // Flags of 0 mean that no network is reachable, so "cn" is absent until a test sets other flags.
  void SetUp() override {
    YWStatRuntime::current().setUserStore(std::make_shared<MemoryUserStore>(
        std::make_shared<YWStatUser>(YWStatUser{"u", 0, "", 0})));
    useFlags(0);
  }
  AnalyticsEnvironment env_;
  pf::ScopedVirtualClock clock_{1'800'000'000.9};
};

// A counted encoding raises the index and then writes it; an uncounted one writes the current
// value. The index starts at 1, so the first counted event carries 2 and the next 3.
TEST_F(EventTest, EventIndexCountsOnlyCountedEncodings) {
  YWStatCustomEvent event;
  event.eventID = "e";
  EXPECT_EQ(1, encoded(event).get("idx").integerValue());  // uncounted before any counted
  EXPECT_EQ(2, encoded(event, true).get("idx").integerValue());
  EXPECT_EQ(2, encoded(event).get("idx").integerValue());
  EXPECT_EQ(3, encoded(event, true).get("idx").integerValue());
}

// Checks the keys shared by the event kinds and where their values come from. Nil settings leave
// their key out, except for the push token, whose "mid" key then holds "none".
TEST_F(EventTest, CommonKeys) {
  YWStatConfig& config = YWStatConfig::getInstance();
  config.setChannel(std::nullopt);
  YWStatCustomEvent event;
  event.eventID = "e";
  event.sid = 77;
  // Made at x.9 s: "ts" is x.
  pf::Value v = encoded(event);
  // The fraction is cut off, not rounded: 1800000000.9 gives 1800000000.
  EXPECT_EQ(1'800'000'000, v.get("ts").integerValue());
  EXPECT_EQ(77, v.get("si").integerValue());
  EXPECT_EQ(1000, v.get("et").integerValue());
  EXPECT_EQ("none", v.get("mid").stringValue());
  EXPECT_FALSE(v.has("ky"));
  EXPECT_FALSE(v.has("ch"));
  EXPECT_FALSE(v.has("cui"));
  EXPECT_TRUE(v.get("sv").isString());
  EXPECT_TRUE(v.get("av").isString());
  EXPECT_TRUE(v.get("ut").isInteger());
  EXPECT_TRUE(v.get("mc").isString());
  EXPECT_EQ(YWStatHelper::getInstance().getEnv()->deviceid, v.get("ui").stringValue());

  config.setAppkey(std::string("configured"));
  config.setChannel(std::string(""));
  config.setPushDeviceToken(std::string("tok"));
  v = encoded(event);
  EXPECT_EQ("configured", v.get("ky").stringValue());
  EXPECT_TRUE(v.get("ch").isString());
  EXPECT_EQ("", v.get("ch").stringValue());  // empty is written, only nil is left out
  EXPECT_EQ("tok", v.get("mid").stringValue());
  // An appkey on the event itself wins over the configured one.
  event.appkey = "own";
  EXPECT_EQ("own", encoded(event).get("ky").stringValue());
}

// A date, an infinity and a NaN have no JSON form, and one such value anywhere makes the whole
// event text empty.
TEST_F(EventTest, UnwritableValuesGiveEmptyTextAndStillCount) {
  pf::LogCapture log;
  YWStatCustomEvent event;
  event.eventID = "e";
  event.args = pf::Value::array({pf::Value(pf::Date{1.0})});
  EXPECT_EQ("", event.toJsonString(true));
  EXPECT_TRUE(log.contains("error json format"));
  event.args = pf::Value::array({pf::Value(std::numeric_limits<double>::infinity())});
  EXPECT_EQ("", event.toJsonString());
  // The bad argument is removed so that the next failure can come only from kvs.
  event.args = pf::Value();
  event.kvs = pf::Value::dictionary({{"n", pf::Value(std::nan(""))}});
  EXPECT_EQ("", event.toJsonString());
  event.kvs = pf::Value();
  // Three counted encodings failed (toJsonString() counts); the index moved on.
  EXPECT_EQ(5, encoded(event, true).get("idx").integerValue());
}

// Goes through the event kinds in separate blocks. They share one configuration, so account values
// set in one block are still there in the next.
TEST_F(EventTest, KindsAddTheirKeys) {
  YWStatConfig& config = YWStatConfig::getInstance();
  {
    YWStatPageView first;
    first.page = "a";
    // A duration set to 0 is written, while the custom event below, whose duration was not set,
    // has no "du" at all.
    first.duration = 0;
    pf::Value v = encoded(first);
    EXPECT_EQ("a", v.get("pi").stringValue());
    EXPECT_EQ(0, v.get("du").integerValue());
    EXPECT_FALSE(v.has("rf"));
    YWStatPageView same;
    same.page = "a";
    same.refer = "a";
    // A page that names itself as its referrer is written as "-". The event's own field changes
    // too, so encoding is not read-only.
    EXPECT_EQ("-", encoded(same).get("rf").stringValue());
    EXPECT_EQ("-", testing::show(same.refer));
  }
  {
    YWStatCustomEvent custom;
    custom.eventID = "id";
    custom.args = pf::Value::array({pf::Value("x"), pf::Value(1)});
    pf::Value v = encoded(custom);
    EXPECT_EQ("id", v.get("ei").stringValue());
    EXPECT_EQ(2u, v.get("ar").count());
    EXPECT_FALSE(v.has("kv"));
    EXPECT_FALSE(v.has("du"));
    custom.kvs = pf::Value::dictionary({{"k", pf::Value("v")}});
    custom.duration = 5;
    v = encoded(custom);
    EXPECT_EQ("v", v.get("kv").get("k").stringValue());
    EXPECT_EQ(5, v.get("du").integerValue());
  }
  {
    YWStatAccountEvent account;
    config.setAccountType(3);
    pf::Value v = encoded(account);
    EXPECT_EQ(1001, v.get("et").integerValue());
    // Before an account is set, "acc" holds only the type. Once set, the account name appears
    // twice: inside "acc" and as the top-level "im".
    EXPECT_EQ(std::vector<std::string>{"t"}, v.get("acc").keys());
    EXPECT_EQ(3, v.get("acc").get("t").integerValue());
    EXPECT_FALSE(v.has("im"));
    config.setAccount(std::string("acct"));
    config.setAccountExt(std::string("ext"));
    v = encoded(account);
    EXPECT_EQ("acct", v.get("im").stringValue());
    EXPECT_EQ("acct", v.get("acc").get("a").stringValue());
    EXPECT_EQ("ext", v.get("acc").get("e").stringValue());
  }
  {
    YWStatAdditionEvent addition;
    pf::Value v = encoded(addition);
    EXPECT_EQ(1001, v.get("et").integerValue());
    // The account set in the block above is still configured, yet this kind ignores it: its "im"
    // comes only from setIm, and there is no "acc". It shares the "et" value 1001 with the account
    // event.
    EXPECT_FALSE(v.has("im"));
    EXPECT_FALSE(v.has("acc"));
    config.setIm(std::string("12345"));
    EXPECT_EQ("12345", encoded(addition).get("im").stringValue());
  }
  {
    YWStatGameUserEvent game;
    game.uid = "g";
    game.level = "9";
    pf::Value v = encoded(game);
    EXPECT_EQ(1003, v.get("et").integerValue());
    EXPECT_EQ("g", v.get("gid").stringValue());
    EXPECT_EQ("9", v.get("lev").stringValue());
    // Fields of the event that were not set are left out, as is the network name "sp" key below.
    EXPECT_FALSE(v.has("wod"));
    YWStatTestSpeedEvent speed;
    speed.cn = "c";
    v = encoded(speed);
    EXPECT_EQ(1004, v.get("et").integerValue());
    EXPECT_EQ("c", v.get("cn").stringValue());
    EXPECT_FALSE(v.has("sp"));
  }
}

// Without a record, or with a record that names no interface, the event is still written but lacks
// the monitor's "na" key.
TEST_F(EventTest, MonitorStatistics) {
  YWStatMonitorStatEvent event;
  EXPECT_FALSE(encoded(event).has("na"));  // no record
  event.stat = std::make_shared<YWStatAppMonitorStat>();
  EXPECT_FALSE(encoded(event).has("na"));  // no interface
  event.stat->interface = "api";
  event.stat->requestPackageSize = 0xFFFFFFFFu;
  // This is 4294967303, or 2^32 + 7, so cutting it to 32 bits leaves 7.
  event.stat->consumedMilliseconds = 0x100000007ull;
  event.stat->returnCode = -2;
  event.stat->resultType = 4;
  pf::Value v = encoded(event);
  EXPECT_EQ("api", v.get("na").stringValue());
  EXPECT_EQ(-1, v.get("rq").integerValue());  // signed 32-bit
  EXPECT_EQ(7, v.get("tm").integerValue());   // the low 32 bits
  EXPECT_EQ(-2, v.get("rc").integerValue());
  EXPECT_EQ(4, v.get("rt").integerValue());
  EXPECT_EQ(1, v.get("sp").integerValue());
  // The test did not set a sampling value. Encoding writes 1 and stores it in the record, so the
  // record must not be treated as unchanged afterwards.
  EXPECT_EQ(1u, event.stat->sampling);  // kept
  EXPECT_TRUE(v.get("op").isString());
  EXPECT_FALSE(v.has("cn"));  // no network

  using namespace pf::net;
  struct Case {
    std::uint32_t flags;
    const char* cn;
  };
  // Reachable alone means Wi-Fi; the WWAN flag on top of it marks a cellular connection.
  for (const Case& c : {Case{kReachabilityFlagReachable, "WIFI"},
                        Case{kReachabilityFlagReachable | kReachabilityFlagIsWWAN, "CellNetwork"}}) {
    useFlags(c.flags);
    EXPECT_EQ(c.cn, encoded(event).get("cn").stringValue());
  }
}

// For this kind the SDK version, channel and application version move from the top level into the
// "ev" dictionary, next to the device facts.
TEST_F(EventTest, SessionEnvironment) {
  YWStatConfig::getInstance().setChannel(std::string("store"));
  YWStatSessionEnv event;
  pf::Value v = encoded(event);
  EXPECT_EQ(2, v.get("et").integerValue());
  for (const char* key : {"sv", "ch", "av"}) EXPECT_FALSE(v.has(key)) << key;
  EXPECT_TRUE(v.get("ut").isInteger());
  pf::Value ev = v.get("ev");
  ASSERT_TRUE(ev.isDictionary());
  for (const char* key : {"pl", "tz", "ov", "av", "os", "sv", "lg", "sr", "op", "md", "mf", "wf", "ch"}) {
    EXPECT_TRUE(ev.has(key)) << key;
  }
  EXPECT_EQ(2, ev.get("os").integerValue());
  EXPECT_EQ("store", ev.get("ch").stringValue());
  // The Wi-Fi facts are a string that itself holds JSON, not a nested dictionary, so a reader has
  // to parse them separately.
  EXPECT_EQ(YWStatHelper::getInstance().fetchSSIDInfo(), ev.get("wf").stringValue());  // no Wi-Fi
  EXPECT_FALSE(ev.has("cn"));
  // No configuration has been received here, so both types appear as empty dictionaries with no
  // version.
  EXPECT_EQ(0u, v.get("cfg").get("1").size());
  EXPECT_EQ(0u, v.get("cfg").get("2").size());
  useFlags(pf::net::kReachabilityFlagReachable);
  EXPECT_EQ("WIFI", encoded(event).get("ev").get("cn").stringValue());
}

TEST_F(EventTest, ErrorEvent) {
  // Builds n lines joined by newlines: lines(2, false) is "line0\nline1", and the flag adds one
  // more newline at the end.
  auto lines = [](int n, bool finalNewline) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? "\n" : "") + std::string("line") + std::to_string(i);
    return finalNewline ? text + "\n" : text;
  };
  struct Case {
    std::string error, expected;
  };
  // The text is cut to its first 100 pieces between newlines. With 100 lines and a final newline
  // there is an empty 101st piece, so only that newline goes; 99 lines and a final newline make
  // exactly 100 pieces and stay whole.
  for (const Case& c : {Case{lines(150, false), lines(100, false)}, Case{lines(100, false), lines(100, false)},
                        Case{"one line", "one line"}, Case{lines(100, true), lines(100, false)},
                        Case{lines(99, true), lines(99, true)}}) {
    YWStatErrorEvent event;
    event.error = c.error;
    EXPECT_EQ(c.expected, encoded(event).get("er").stringValue());
  }

  YWStatConfig& config = YWStatConfig::getInstance();
  YWStatErrorEvent event;
  event.error = "boom";
  event.attr = 1;
  config.setAccount(std::string("acct"));
  pf::Value v = encoded(event);
  EXPECT_EQ(3, v.get("et").integerValue());
  EXPECT_EQ(1, v.get("ea").integerValue());
  // "errkv" is JSON text inside the event's JSON, so it has to be parsed a second time before its
  // keys can be read.
  ASSERT_TRUE(v.get("errkv").isString());
  pf::Value inner = parse(v.get("errkv").stringValue());
  // With no im configured, the account stands in for it; once setIm is called below, that value
  // wins.
  EXPECT_EQ("acct", inner.get("im").stringValue());
  EXPECT_FALSE(inner.has("fram"));
  EXPECT_FALSE(inner.has("wf"));
  EXPECT_EQ(2, inner.get("os").integerValue());
  EXPECT_EQ(YWStatHelper::getInstance().getEnv()->deviceid, inner.get("ui").stringValue());
  config.setIm(std::string("777"));
  // Only the leading number is kept: "512MB" becomes 512, and "none", which has no digits, becomes
  // 0. A memory value that was not set leaves "fram" out, so 0 and absent mean different things.
  event.availableMemory = "512MB";
  event.freeDiskSpace = "none";
  event.processName = "app";
  inner = parse(encoded(event).get("errkv").stringValue());
  EXPECT_EQ("777", inner.get("im").stringValue());
  EXPECT_EQ(512, inner.get("fram").integerValue());
  EXPECT_EQ(0, inner.get("from").integerValue());
  EXPECT_EQ("app", inner.get("pcn").stringValue());
}

}  // namespace
}  // namespace analytics
