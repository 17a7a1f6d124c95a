/*
 * Covers what the analytics code learns about its surroundings: the stored user, device and
 * application facts, Wi-Fi details, the hardware address and the enable switch. Fake stores,
 * screens, clocks and settings supply the inputs, and most tests build an AnalyticsEnvironment
 * first so that the runtime starts afresh. The helper keeps the environment and user it first
 * loads, so inputs must be in place before the first getEnv() or getUser(). Tests that need
 * several results call YWStatCollectEnv() directly or start a new environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "analytics/YWStatEnv.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatSharedUDID.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics {
namespace {

using testing::AnalyticsEnvironment;
using testing::MemoryUserStore;

constexpr double kNow = 1'800'000'000.0;  // 2027-01-15 16:00 in Asia/Shanghai
// The same instant as kNow, in the whole unsigned seconds that a user's tagTime holds.
constexpr std::uint32_t kNowSecs = 1'800'000'000u;
constexpr std::uint32_t kDay = 86'400;

// Overwrites any earlier value. The variable belongs to the process and stays set after the test.
void setSetting(const char* key, const std::string& value) {
  ::setenv(pf::Settings::environmentName(key).c_str(), value.c_str(), 1);
}

// Day boundaries and the reported zone name depend on local time, so the zone is fixed. There is
// no destructor to put the old TZ back, so it holds for later tests as well.
class ShanghaiZone {
 public:
  ShanghaiZone() {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
};

// Loads a stored user and checks how getUser() reclassifies it. A new day adds 1 to a type of 0
// and a changed application version adds 2, so both together give 3. The user is saved, with its
// tag moved to now, only when the type changes.
TEST(YWStatHelperTest, UserUpdateMarksNewDaysAndAppUpdates) {
  // type, tag and appVer describe the user as stored; expectedType and stored describe the outcome
  // once getUser() has run under version 2.0.
  struct Case {
    const char* name;
    int type;
    std::uint32_t tag;
    const char* appVer;
    int expectedType;
    bool stored;
  };
  // Now is 16:00 local time, so a tag 3600 seconds back is 15:00 on the same day and only the
  // version counts. A user who already has type 1 gains nothing from another new day, so nothing
  // is saved and the old tag stays.
  const std::vector<Case> cases = {
      {"type 0, tag yesterday", 0, kNowSecs - kDay, "2.0", 1, true},
      {"updated app, tag today", 0, kNowSecs - 3600, "1.0", 2, true},
      {"updated app, tag an earlier day", 0, kNowSecs - 3 * kDay, "1.0", 3, true},
      {"type 1, tag yesterday, same version", 1, kNowSecs - kDay, "2.0", 1, false},
      {"tag exactly one year earlier", 0, kNowSecs - 365 * kDay, "2.0", 0, false},
      {"tag in the future, another day", 0, kNowSecs + kDay, "2.0", 0, false},
  };
  ShanghaiZone zone;
  pf::ScopedVirtualClock clock(kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case makes the helper load again; otherwise it would keep
    // answering with the first case's user.
    AnalyticsEnvironment env;
    env.useBundle(pf::Value::dictionary({{"CFBundleShortVersionString", pf::Value("2.0")}}));
    auto store = std::make_shared<MemoryUserStore>(std::make_shared<YWStatUser>(
        YWStatUser{"device-1", c.type, c.appVer, c.tag}));
    YWStatRuntime::current().setUserStore(store);
    auto user = YWStatHelper::getInstance().getUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(c.expectedType, user->userType);
    EXPECT_EQ("2.0", user->appVer);
    EXPECT_EQ("device-1", user->uid);
    // The tag moves to the current time only together with a save; otherwise the stored time
    // stays.
    EXPECT_EQ(c.stored ? kNowSecs : c.tag, user->tagTime);
    std::vector<YWStatUser> stored = store->stored();
    ASSERT_EQ(c.stored ? 1u : 0u, stored.size());
    if (c.stored) {
      EXPECT_EQ(c.expectedType, stored[0].userType);
      EXPECT_EQ(kNowSecs, stored[0].tagTime);
      EXPECT_EQ("2.0", stored[0].appVer);
    }
    // Loaded once, then updated in place: a second call changes nothing.
    auto again = YWStatHelper::getInstance().getUser();
    EXPECT_EQ(user->userType, again->userType);
    EXPECT_EQ(1, store->loads());
    EXPECT_EQ(stored.size(), store->stored().size());
  }
}

// A missing store and a store without a user look the same to the caller: both give an empty
// pointer, so callers must check it.
TEST(YWStatHelperTest, UserIsNoneWithoutAStoreOrAStoredUser) {
  AnalyticsEnvironment env;
  EXPECT_FALSE(YWStatHelper::getInstance().getUser());
  auto store = std::make_shared<MemoryUserStore>();
  YWStatRuntime::current().setUserStore(store);
  EXPECT_FALSE(YWStatHelper::getInstance().getUser());
  EXPECT_FALSE(YWStatLoadCurrentUser());
}

// Every input is set before the single getEnv() call. The expected resolution is the bounds in
// points times the scale: 375 x 2 = 750 and 667 x 2 = 1334.
TEST(YWStatEnvTest, CollectsTheDeviceAndApplicationFacts) {
  ShanghaiZone zone;
  AnalyticsEnvironment env;
  env.useBundle(pf::Value::dictionary({{"CFBundleShortVersionString", pf::Value("3.1")},
                                       {"CFBundleVersion", pf::Value("310")}}));
  pf::Locale::setPreferredLanguages(std::vector<std::string>{"zh-Hans-CN", "en"});
  pf::Device::current().setSystemVersion("10.3");
  pf::Device::current().setMachine("iPhone9,1");
  pf::Screen::main().setBounds(pf::Rect{0, 0, 375, 667});
  pf::Screen::main().setScale(2);
  auto e = YWStatHelper::getInstance().getEnv();
  EXPECT_EQ("iOS", e->platform);
  EXPECT_EQ("10.3", e->os_version);
  EXPECT_EQ("zh-Hans-CN", e->language);
  EXPECT_EQ("750x1334", e->resolution);
  EXPECT_EQ(YWStatSharedUDID::value(), e->deviceid);
  EXPECT_EQ(40u, e->deviceid.size());
  EXPECT_EQ("", e->mccmnc);
  EXPECT_EQ("Asia/Shanghai", e->timezone);
  EXPECT_EQ("3.1", e->app_version);
  EXPECT_EQ("1.4.1", e->sdk_version);
  EXPECT_EQ("iPhone9,1", e->devicename);
  // The module name is the general device kind, while devicename above keeps the exact machine.
  EXPECT_EQ("iPhone", e->modulename);
  EXPECT_EQ(pf::Device::current().identifierForVendor(), testing::show(e->ifv));
  EXPECT_FALSE(e->ifa.has_value());
  EXPECT_FALSE(e->wf.has_value());
  // Collected once: later changes are not seen.
  pf::Screen::main().setScale(3);
  // A new collection at scale 3 would give 1125x2001, so the old text proves that the kept copy is
  // returned.
  EXPECT_EQ("750x1334", YWStatHelper::getInstance().getEnv()->resolution);
}

// The short version comes first when present, as the test above shows. Without it the bundle
// version is used, and with neither the text is "unknown", so the field is not left empty.
TEST(YWStatEnvTest, AppVersionFallsBackToTheBundleVersionThenUnknown) {
  struct Case {
    pf::Value info;
    const char* version;
  };
  const std::vector<Case> cases = {
      {pf::Value::dictionary({{"CFBundleVersion", pf::Value("310")}}), "310"},
      {pf::Value::dictionary(), "unknown"},
  };
  for (const Case& c : cases) {
    AnalyticsEnvironment env;
    env.useBundle(c.info);
    EXPECT_EQ(c.version, YWStatCollectEnv()->app_version);
  }
}

// The vendor identifier is present from system version 6.0 on and nil below that. A bare "6" must
// count as 6.0, and 10.3 must rank above 6.0 although its text sorts lower.
TEST(YWStatEnvTest, VendorIdentifierFromSystemVersionSixOn) {
  AnalyticsEnvironment env;
  const std::vector<std::pair<const char*, bool>> cases = {
      {"5.1", false}, {"5.9.9", false}, {"6", true}, {"6.0", true}, {"6.0.1", true}, {"10.3", true}};
  for (const auto& [version, expected] : cases) {
    pf::Device::current().setSystemVersion(version);
    EXPECT_EQ(expected, YWStatCollectEnv()->ifv.has_value()) << version;
  }
  EXPECT_TRUE(YWStatVersionAtLeast("10.3", "6.0"));
  EXPECT_FALSE(YWStatVersionAtLeast("5.1", "6.0"));
  EXPECT_TRUE(YWStatVersionAtLeast("6", "6.0"));
}

// 414 x 3 = 1242 and 736 x 3 = 2208; width comes first.
TEST(YWStatEnvTest, ResolutionIsInPixels) {
  AnalyticsEnvironment env;
  pf::Screen::main().setBounds(pf::Rect{0, 0, 414, 736});
  pf::Screen::main().setScale(3);
  EXPECT_EQ("1242x2208", YWStatCollectEnv()->resolution);
}

// A Wi-Fi source whose answers the test can change between calls.
class WiFiFacts : public YWStatWiFiInfoSource {
 public:
  std::vector<std::string> interfaces;
  pf::Value info;
  std::vector<std::string> supportedInterfaces() override { return interfaces; }
  // Only the first interface has network facts; others get a null value. It reads front(), so
  // interfaces must not be empty when this is called.
  pf::Value currentNetworkInfo(const std::string& name) override {
    return name == interfaces.front() ? info : pf::Value();
  }
};

// fetchSSIDInfo() asks the source anew at each call, so changes to facts show at once. It returns
// JSON text in which each missing value is replaced by "Not Found" separately.
TEST(YWStatHelperTest, WiFiNetworkFacts) {
  AnalyticsEnvironment env;
  YWStatHelper& helper = YWStatHelper::getInstance();
  EXPECT_EQ(R"({"ss":"Not Found","bs":"Not Found"})", helper.fetchSSIDInfo());
  auto facts = std::make_shared<WiFiFacts>();
  YWStatRuntime::current().setWiFiInfoSource(facts);
  // A source that lists no interfaces gives the same text as having no source.
  EXPECT_EQ(R"({"ss":"Not Found","bs":"Not Found"})", helper.fetchSSIDInfo());
  facts->interfaces = {"wlan0", "wlan1"};
  facts->info = pf::Value::dictionary({{"SSID", pf::Value("office")}});
  EXPECT_EQ(R"({"ss":"office","bs":"Not Found"})", helper.fetchSSIDInfo());
  facts->info.set("BSSID", pf::Value("0:11:22:33:44:55"));
  EXPECT_EQ(R"({"ss":"office","bs":"0:11:22:33:44:55"})", helper.fetchSSIDInfo());
}

// Text comes only from a dictionary or array whose values JSON can hold. A date inside, a bare
// string and a null value each give empty text and a log line.
TEST(YWStatHelperTest, JsonTextOfValidObjectsOnly) {
  pf::LogCapture log;
  EXPECT_EQ(R"({"a":[1,"x"]})", YWStatHelper::getJson(pf::Value::dictionary(
                                    {{"a", pf::Value::array({pf::Value(1), pf::Value("x")})}})));
  EXPECT_FALSE(log.contains("error json format"));
  for (const pf::Value& bad : {pf::Value::dictionary({{"when", pf::Value(pf::Date{1.0})}}),
                               pf::Value("text"), pf::Value()}) {
    // Cleared every round, so that each bad value has to produce its own message.
    log.clear();
    EXPECT_EQ("", YWStatHelper::getJson(bad));
    EXPECT_TRUE(log.contains("error json format"));
  }
}

// A failed lookup returns its error message in place of the address, so the result is not always
// an address. The message reaches the log only when debugEnable is set.
TEST(YWStatHelperTest, HardwareAddressOfTheConfiguredInterface) {
  AnalyticsEnvironment env;
  pf::LogCapture log;
  // "lo" is the loopback interface on Linux. It exists and its address is all zeros, which tests
  // the lookup without real network hardware.
  setSetting(kYWStatWiFiInterfaceSetting, "lo");
  EXPECT_EQ("00:00:00:00:00:00", YWStatHelper::getMacAddress());
  EXPECT_FALSE(YWStatHelper::isWiFiAvailable());  // loopback does not count
  setSetting(kYWStatWiFiInterfaceSetting, "nosuch0");
  EXPECT_EQ("if_nametoindex failure", YWStatHelper::getMacAddress());
  EXPECT_FALSE(YWStatHelper::isWiFiAvailable());
  EXPECT_FALSE(log.containsFragment("Error:"));  // only with debugEnable
  YWStatConfig::getInstance().setDebugEnable(true);
  EXPECT_EQ("if_nametoindex failure", YWStatHelper::getMacAddress());
  EXPECT_TRUE(log.contains("Error: if_nametoindex failure"));
}

// The flag starts off in a fresh environment. checkYWStatEnable() gives the same answer with or
// without debugEnable; the setting only decides whether the reason is logged.
TEST(YWStatHelperTest, EnableSwitch) {
  AnalyticsEnvironment env;
  pf::LogCapture log;
  YWStatHelper& helper = YWStatHelper::getInstance();
  EXPECT_FALSE(helper.YWStatEnableFlag());
  EXPECT_FALSE(helper.checkYWStatEnable());
  EXPECT_FALSE(log.containsFragment("not enabled"));
  YWStatConfig::getInstance().setDebugEnable(true);
  EXPECT_FALSE(helper.checkYWStatEnable());
  EXPECT_TRUE(log.contains("YWStat is not enabled , because of the online config"));
  helper.setYWStatEnableFlag(true);
  EXPECT_TRUE(helper.checkYWStatEnable());
}

}  // namespace
}  // namespace analytics
