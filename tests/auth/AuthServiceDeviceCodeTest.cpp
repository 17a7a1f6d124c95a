// The authorisation-service stand-in's own check of an authorisation once it
// is linked to its peers: the configuration names the security service and
// the time servers; "/v1/auth" needs the binding and a recent code of the
// device's user token, recomputed by the stand-in (known answers from an
// independent MD5, Python's hashlib).
#include <gtest/gtest.h>

#include "auth/HUE_NetAPIManager.h"
#include "platform/foundation/Clock.h"
#include "sim/authservice/AuthServicePeers.h"
#include "sim/authservice/DeviceCodeCheck.h"
#include "tests/auth/AuthServiceFixture.h"

namespace auth {
namespace {

using testing::Outcome;
using testing::waitFor;

// The code is the first six decimal digits of the MD5's hex text, letters skipped: d6d6f136ed60...
// gives 6, 6, 1, 3, 6, 6. The hashed text is the second, the device id and the user token joined
// without separators, so their order matters to both answers.
TEST(DeviceDigitCodeTest, KnownAnswers) {
  // md5("1700000000dev-1sim-token-dev-1") = d6d6f136ed6016e67ce3b1a1ffd94a22
  EXPECT_EQ(sim::deviceDigitCode("1700000000", "dev-1", "sim-token-dev-1"), "661366");
  // md5("1700000001dev-1sim-token-dev-1") = dead1e0be866227c6cca74f9ec940fb9
  EXPECT_EQ(sim::deviceDigitCode("1700000001", "dev-1", "sim-token-dev-1"), "108662");
}

TEST(DeviceDigitCodeTest, ACodeIsGoodForThirtySecondsAndAFewAhead) {
  const double now = 1700000040.6;
  struct Case {
    long long second;
    bool good;
  };
  // The check works on whole seconds: now counts as 1700000040, its .6 dropped. Seconds from 30
  // before it (1700000010) to 2 after it (1700000042) are good, and the other two cases lie one
  // second beyond those edges.
  for (const Case& c : {Case{1700000040, true}, Case{1700000010, true}, Case{1700000009, false},
                        Case{1700000042, true}, Case{1700000043, false}}) {
    SCOPED_TRACE(c.second);
    const std::string otp = sim::deviceDigitCode(std::to_string(c.second), "dev-1", "tok");
    // Another second's code may collide by chance; this fixture's do not.
    EXPECT_EQ(sim::isRecentDeviceCode(otp, "dev-1", "tok", now), c.good);
  }
  // The loop has just shown this code to be good for dev-1 and tok at the same now, so the two
  // refusals below come from the changed device id and the changed token alone.
  const std::string otp = sim::deviceDigitCode("1700000040", "dev-1", "tok");
  EXPECT_FALSE(sim::isRecentDeviceCode(otp, "dev-2", "tok", now));
  EXPECT_FALSE(sim::isRecentDeviceCode(otp, "dev-1", "other", now));
}

class LinkedAuthServiceTest : public testing::AuthServiceTest {
 protected:
  void SetUp() override {
    // The base set-up starts the service, so it has to run before the linking uses it.
    AuthServiceTest::SetUp();
    sim::linkAuthServicePeers(*service, "https://127.0.0.1:4443", {12301, 12302});
  }
  Outcome authorise(const std::string& otp, const std::string& deviceId) {
    const pf::Value fields = pf::Value::dictionary(
        {{"otp", otp}, {"systemNo", "S1"}, {"systemAccount", "m1"}, {"factor", "AUTO"}, {"ipAddr", " "},
         {"deviceId", deviceId}, {"data", R"({"deviceId":")" + deviceId + R"("})"}});
    Outcome outcome;
    HUE_NetAPIManager::sharedManager()->sendVaildate(fields, outcome.block());
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and do not
    // compile in a function that returns one. After a timeout the caller gets an outcome whose
    // calls is still 0.
    EXPECT_TRUE(waitFor(outcome));
    return outcome;
  }
  // Makes the code of the whole second that lies `ago` seconds back on pf::Clock: at 1700000040.6
  // with ago 25 that is the code of 1700000015.
  static std::string codeNow(const std::string& deviceId, double ago = 0) {
    const auto second = static_cast<long long>(pf::Clock::now() - ago);
    return sim::deviceDigitCode(std::to_string(second), deviceId, sim::securityUserToken(deviceId));
  }
};

TEST_F(LinkedAuthServiceTest, TheConfigurationNamesTheSecurityServiceAndTheTimeServers) {
  Outcome outcome;
  HUE_NetAPIManager::sharedManager()->request_RarizozConfigWithBlock(outcome.block());
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_EQ(outcome.result.get("deviceIdUrl").stringValue(), "https://127.0.0.1:4443");
  EXPECT_EQ(outcome.result.get("tscSDKViewUrl").stringValue(), "https://127.0.0.1:4443");
  const pf::Value hosts = outcome.result.get("ntpHosts");
  ASSERT_EQ(hosts.count(), 2u);
  EXPECT_EQ(hosts.at(0).get("ip").stringValue(), "127.0.0.1");
  EXPECT_EQ(hosts.at(0).get("port").string(), "12301");
  EXPECT_EQ(hosts.at(1).get("port").string(), "12302");
  // The service's own URLs stay.
  EXPECT_EQ(outcome.result.get("tscSecuridRestUrl").stringValue(), service->restPrefix());
}

TEST_F(LinkedAuthServiceTest, AnAuthorisationNeedsTheBindingAndTheDevicesRecentCode) {
  pf::ScopedVirtualClock clock(pf::SystemClock().wallNow());
  // dev-c stays unbound, so the last row is refused for the binding although its code is dev-c's
  // own current one.
  service->addBinding("S1", "m1", "dev-b");
  struct Case {
    const char* name;
    // A function, so that the code is made when its row runs and not when the table is built;
    // otherwise the round trips of earlier rows would age it.
    std::function<std::string()> otp;
    const char* deviceId;
    std::int64_t status;
    const char* reason;
  };
  const Case cases[] = {
      {"current code", [] { return codeNow("dev-b"); }, "dev-b", 0, ""},
      {"code of 25 s ago", [] { return codeNow("dev-b", 25); }, "dev-b", 0, ""},
      {"code of 40 s ago", [] { return codeNow("dev-b", 40); }, "dev-b", 4005, "otp is not the device's current code"},
      {"another device's code", [] { return codeNow("dev-c"); }, "dev-b", 4005,
       "otp is not the device's current code"},
      {"device not bound", [] { return codeNow("dev-c"); }, "dev-c", 4005, "device not bound to the account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = authorise(c.otp(), c.deviceId);
    // authorise has waited for the answer, so the newest record belongs to this row's request.
    const auto record = service->received().back();
    EXPECT_EQ(record.reason, c.reason);
    if (c.status == 0) {
      EXPECT_FALSE(outcome.error) << outcome.error->description();
    } else {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.error->code(), c.status);
    }
  }
}

}  // namespace
}  // namespace auth
