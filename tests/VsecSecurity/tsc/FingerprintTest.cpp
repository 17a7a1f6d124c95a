// The device fingerprint: its keys, the change list against the first stored
// parameters, the carrier, screen and time-zone facts, the key=value text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/Common/DeviceFacts/UIDevice+PGSEWHardware.h"
#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVHardware.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/identity/VOVDeviceIdUtils.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

pf::Value context() {
  return pf::Value::dictionary({{VSECSecurityContextPartnerCodeKey, "p1"},
                                {VSECSecurityContextHostURL, "https://did.example/did"}});
}

class FingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still at a known second, so the fingerprint's local time can be compared
    // exactly.
    clock_ = std::make_shared<pf::VirtualClock>(1'700'000'000.0);
    pf::Clock::install(clock_);
  }
  // The clock is installed for the whole process, so it has to be taken out again or later tests
  // would read the frozen time.
  void TearDown() override { pf::Clock::install(nullptr); }
  pf::testing::ScopedHome home_;
  std::shared_ptr<pf::VirtualClock> clock_;
};

TEST_F(FingerprintTest, WithoutStoredParamsThereIsNoChangeListAndTheCurrentOnesAreKept) {
  pf::Value keep;
  // The nil value stands for no stored record. What should be stored next comes back through the
  // last argument, and on this first run it equals the parameters sent.
  pf::Value params = VOVDeviceIdUtils::allParams(context(), pf::Value(), &keep);
  EXPECT_FALSE(params.has("change-list"));
  EXPECT_EQ(params, keep);
  for (const char* key : {"cpu-count", "screen-res", "os-name", "os-version", "time-zone", "local-time",
                          "system-uptime", "app-type", "type", "param-version", "sdk-version", "partner-code"}) {
    EXPECT_TRUE(params.has(key)) << key;
  }
  EXPECT_EQ("ios", params.get("app-type").string());
  EXPECT_EQ("MOBILE", params.get("type").string());
  EXPECT_EQ("2.1", params.get("param-version").string());
  EXPECT_EQ("4.1", params.get("sdk-version").string());
  EXPECT_EQ("p1", params.get("partner-code").string());
  // The clock counts seconds and the fingerprint milliseconds: 1,700,000,000 becomes
  // 1,700,000,000,000.
  EXPECT_EQ(1'700'000'000'000, params.get("local-time").integerValue());
  // The uuid comes from the stored record, so a first run has none to send.
  EXPECT_FALSE(params.has("uuid"));

  // The keys that are present come in the fingerprint's fixed order.
  const std::vector<std::string> order = {
      "hardware-model", "cpu-count", "disk-space", "free-disk-space", "screen-res", "platform", "os-name",
      "os-version", "country-code", "network-operator-name", "network-operator", "time-zone", "mac-address",
      "wifi-ip-address", "system-uptime", "host-name", "local-time", "idfv", "app-type", "type", "param-version",
      "sdk-version", "partner-code", "app-name", "app-version", "app-package-name", "uuid", "change-list"};
  // The position only moves forward through the expected list. Absent keys are stepped over, but a
  // key that comes too early in the parameters sends the search past the end, and the check then
  // fails for it and for those after it.
  std::size_t at = 0;
  for (const std::string& key : params.keys()) {
    while (at < order.size() && order[at] != key) ++at;
    EXPECT_LT(at, order.size()) << key << " out of order";
  }
}

TEST_F(FingerprintTest, ChangesAreMeasuredAgainstTheFirstStoredParams) {
  // The time and uptime are chosen to differ from the current values, the system name is the
  // device's own and so unchanged, and "gone" has no current counterpart.
  pf::Value stored = pf::Value::dictionary({{"local-time", std::int64_t{1}},
                                            {"system-uptime", 2.5},
                                            {"os-name", pf::Device::current().systemName()},
                                            {"gone", "z"}});
  pf::Value record = pf::Value::dictionary({{"uuid", "u-1"}, {"params", stored}});
  pf::Value keep;
  pf::Value params = VOVDeviceIdUtils::allParams(context(), record, &keep);
  EXPECT_EQ("u-1", params.get("uuid").string());

  // The change list travels as JSON text inside one parameter, so it must be parsed before its
  // entries can be read.
  pf::Value changes = pf::JSONSerialization::read(params.get("change-list").string());
  ASSERT_TRUE(changes.isDictionary()) << params.get("change-list").description();
  // The list holds the old value as text, not the new one: the stored 1 appears although the
  // current time is 1,700,000,000,000.
  EXPECT_EQ("1", changes.get("local-time").string());
  EXPECT_EQ("2.5", changes.get("system-uptime").string());
  EXPECT_EQ("", changes.get("app-type").string());  // new since the first storing
  EXPECT_FALSE(changes.has("os-name"));              // unchanged
  EXPECT_FALSE(changes.has("uuid"));                 // new, yet neither listed...
  EXPECT_FALSE(keep.has("uuid"));                    // ...nor kept
  // Only current keys are compared, so a stored key that has disappeared is not reported, yet it
  // stays in the kept parameters.
  EXPECT_FALSE(changes.has("gone"));
  // The first values stay; new keys join them.
  EXPECT_EQ(1, keep.get("local-time").integerValue());
  EXPECT_EQ("ios", keep.get("app-type").string());
  EXPECT_EQ("z", keep.get("gone").string());
}

TEST(FingerprintCompareTest, ValuesCompareByTheirStoredKind) {
  struct Case {
    const char* key;
    pf::Value stored;
    pf::Value current;
    const char* listed;  // nullptr: not in the change list
  };
  // A stored text 5 differs from the number 5, but the numbers 5 and 5.0 are equal. A value that
  // is neither text nor number, like the array, is listed even when it is the same; "*" then asks
  // only that the key is there. A new key is listed with an empty text.
  const Case cases[] = {
      {"same-text", "a", "a", nullptr},
      {"other-text", "a", "b", "a"},
      {"text-vs-number", "5", 5, "5"},
      {"same-number", 5, std::int64_t{5}, nullptr},
      {"int-vs-double", 5, 5.0, nullptr},
      {"other-number", 5, 6, "5"},
      {"neither", pf::Value::array({"x"}), pf::Value::array({"x"}), "*"},
      {"new", pf::Value(), "v", ""},
  };
  pf::Value stored = pf::Value::dictionary();
  pf::Value current = pf::Value::dictionary();
  for (const Case& c : cases) {
    // A nil stored value is left out of the record, which is what makes its key a new one.
    if (!c.stored.isNil()) stored.set(c.key, c.stored);
    current.set(c.key, c.current);
  }
  pf::Value keep;
  // The current parameters are changed in place: the call adds the change list to them and hands
  // the values to store back through the last argument.
  VOVDeviceIdUtils::compareLocalParamsWithRealParams(current, pf::Value::dictionary({{"params", stored}}), &keep);
  pf::Value changes = pf::JSONSerialization::read(current.get("change-list").string());
  for (const Case& c : cases) {
    if (!c.listed) {
      EXPECT_FALSE(changes.has(c.key)) << c.key;
    } else if (std::string(c.listed) == "*") {
      EXPECT_TRUE(changes.has(c.key)) << c.key;
    } else {
      EXPECT_EQ(pf::Value(c.listed).description(), changes.get(c.key).description()) << c.key;
    }
  }
  EXPECT_EQ("v", keep.get("new").string());
  // The two sets part here: the current parameters keep the new value "b" for sending, while the
  // first value "a" stays the base for later comparisons.
  EXPECT_EQ("b", current.get("other-text").string());
  EXPECT_EQ("a", keep.get("other-text").string());
}

TEST_F(FingerprintTest, CarrierFactsAppearOnlyWhenKnown) {
  pf::Device& device = pf::Device::current();
  device.setSubscriberCarrier(std::nullopt);
  pf::Value none = VOVDeviceIdUtils::deviceParams();
  for (const char* key : {"country-code", "network-operator-name", "network-operator"}) {
    EXPECT_FALSE(none.has(key)) << key;
  }

  // The network code is empty here. The operator entry needs both codes, so it is left out rather
  // than sent as a bare "460".
  device.setSubscriberCarrier(pf::Device::Carrier{"China Mobile", "460", "", "cn"});
  pf::Value oneCode = VOVDeviceIdUtils::deviceParams();
  EXPECT_EQ("cn", oneCode.get("country-code").string());
  EXPECT_EQ("China Mobile", oneCode.get("network-operator-name").string());
  EXPECT_FALSE(oneCode.has("network-operator"));

  device.setSubscriberCarrier(pf::Device::Carrier{"China Mobile", "460", "00", "cn"});
  // The two codes are joined as text, "460" and "00" to "46000"; adding them as numbers would lose
  // the zeros.
  EXPECT_EQ("46000", VOVDeviceIdUtils::deviceParams().get("network-operator").string());
  // The device object is shared, so the carrier is cleared again for whatever runs next.
  device.setSubscriberCarrier(std::nullopt);
}

TEST_F(FingerprintTest, ScreenResolutionGivesTheShorterSideFirst) {
  pf::Screen& screen = pf::Screen::main();
  screen.setScale(2);
  screen.setBounds({0, 0, 667, 375});
  // Points are multiplied by the scale, 375 × 2 = 750 and 667 × 2 = 1334. Turning the device swaps
  // the bounds but must not change the text, or a rotation would look like another screen.
  EXPECT_EQ("750x1334", PGSEWHardware::screenSize());
  screen.setBounds({0, 0, 375, 667});
  EXPECT_EQ("750x1334", VOVDeviceIdUtils::deviceParams().get("screen-res").string());
}

TEST_F(FingerprintTest, TimeZoneOffsetIsSignedSecondsEastOfGreenwich) {
  const char* old = std::getenv("TZ");
  // The text is copied at once, because the pointer from getenv may no longer be valid after the
  // setenv calls below.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "EST5", 1);
  // The sign in a POSIX TZ text runs the other way: EST5 lies five hours west, giving -5 × 3600 =
  // -18000, and CST-8 eight hours east, giving 28800.
  EXPECT_EQ("-18000", VOVDeviceIdUtils::getTimeZoneOffset());
  ::setenv("TZ", "CST-8", 1);
  EXPECT_EQ("28800", VOVDeviceIdUtils::deviceParams().get("time-zone").string());
  // A variable that was not set is removed again, not set to an empty text, which would be a
  // different state.
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST(FingerprintTextTest, PairsAreJoinedUnescapedInTheDictionarysOrder) {
  pf::Value d = pf::Value::dictionary({{"b", "x y&z"}, {"a", 5}, {"c", 2.5}});
  // Pairs keep the order in which they were added, b before a, and the "&" inside a value is not
  // escaped, so this text cannot be split back into pairs reliably.
  EXPECT_EQ("b=x y&z&a=5&c=2.5", VOVDeviceIdUtils::fpValue(d));
  EXPECT_EQ("only=1", VOVDeviceIdUtils::fpValue(pf::Value::dictionary({{"only", 1}})));
}

TEST(DeviceTypeTest, PlatformTextsMapToTheirTypesNamesAndProcessors) {
  struct Case {
    const char* platform;
    // The width decides only between the simulators: x86_64 at 375 is an iPhone, i386 at 1024 an
    // iPad.
    double width;
    int type;
    const char* name;
    const char* cpu;
  };
  const Case cases[] = {
      {"iFPGA", 375, 32, "iFPGA", "Unknown CPU type"},
      {"iPhone1,2", 375, 6, "iPhone 3G", "ARM11"},
      {"iPhone3,1", 375, 8, "iPhone 4", "Apple A4"},
      {"iPhone5,3", 375, 11, "iPhone 5C", "Apple A6"},
      {"iPod4,1", 375, 16, "iPod touch 4G", "Apple A4"},
      {"iPad2,5", 768, 23, "iPadMini 1G", "Apple A5"},
      {"iPad4,4", 768, 24, "iPadMini 2G", "Apple A7"},
      {"iPad4,45", 768, 24, "iPadMini 2G", "Apple A7"},  // "iPad4,4" is matched as a prefix
      {"iPad4,5", 768, 30, "Unknown iPad", "Unknown CPU type"},  // which "iPad4,5" does not begin with
      {"iPad4,3", 768, 30, "Unknown iPad", "Unknown CPU type"},
      {"AppleTV3,1", 0, 26, "Apple TV 3G", "Unknown CPU type"},
      {"iPhone9,1", 375, 28, "Unknown iPhone", "Unknown CPU type"},
      {"x86_64", 375, 2, "iPhone Simulator", "Unknown CPU type"},
      {"i386", 1024, 3, "iPad Simulator", "Unknown CPU type"},
      {"aarch64", 375, 0, "Unknown iOS device", "Unknown CPU type"},
  };
  for (const Case& c : cases) {
    // The platform text is first turned into a type number, and both the name and the processor
    // are looked up from that number. An unlisted model falls back to its family, as iPhone9,1
    // gives "Unknown iPhone".
    const int type = VOVHardware::platformTypeFor(c.platform, c.width);
    EXPECT_EQ(c.type, type) << c.platform;
    EXPECT_EQ(c.name, VOVHardware::platformStringFor(type)) << c.platform;
    EXPECT_EQ(c.cpu, PGSEWHardware::cpuTypeFor(type)) << c.platform;
  }
  EXPECT_EQ("iPod Touch", PGSEWHardware::deviceFamilyStringFor(VOVHardware::deviceFamilyFor("iPod5,1")));
  // The family is read from the platform text alone, with no width given, so a simulator belongs
  // to no family.
  EXPECT_EQ("Unknown", PGSEWHardware::deviceFamilyStringFor(VOVHardware::deviceFamilyFor("x86_64")));
}

}  // namespace
}  // namespace vsec
