// The facade's start-up chain: the configuration from the service stand-in
// on loopback, what the device-identity and transaction-code modules are
// given (a recording fake on virtual time), the block-once rule, the
// one-time code, configurations that stop start-up, and the exit when the
// device identity cannot be had.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>
#include <string>

#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/codes/SGDTSC.h"
#include "VsecSecurity/tsc/time/VsecTimeServerEntry.h"
#include "auth/HUEGlobalConf.h"
#include "auth/HUESDK.h"
#include "auth/HUESecurityModules.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "tests/auth/AuthServiceFixture.h"
#include "tests/auth/FakeSecurityModules.h"

namespace auth {
namespace {

using testing::FakeSecurityModules;
using testing::settle;
using testing::waitOnMain;

// Shared by every start-up suite here. SetUp puts a recording fake where the facade gets its
// security modules, so a test drives the chain through the SDK and then reads what reached the
// fake.
class HUESDKStartUpTest : public testing::AuthServiceTest {
 protected:
  void SetUp() override {
    AuthServiceTest::SetUp();
    ::setenv("BRENOXA_SETTING_VsecTimeServerHost", "time.example.net", 1);
    // The fake has to be in place before a test starts the SDK, because the contexts, code
    // requests and ticks are all read from it. TearDown installs null, so one test's fake is not
    // left behind for the next.
    HUESecurityModules::install(modules);
    sdk = HUESDK::sharedInstance();
  }
  void TearDown() override { HUESecurityModules::install(nullptr); }

  // The configuration reply: the stand-in's own data with `change` applied
  // (a key set to nil is left out).
  void replyWithConfig(const std::function<void(const pf::Value&)>& change) {
    // A pf::Value dictionary behaves as a shared handle: `change` gets a const reference, yet its
    // set and remove calls show in `data`. It therefore has to run before the body is written
    // below.
    pf::Value data = pf::Value::dictionary({
        {"tscSecuridRestUrl", service->restPrefix()},
        {"tscValidate", service->validateURL()},
        {"deviceIdUrl", service->baseURL() + "device"},
        {"tscSDKViewUrl", service->baseURL() + "tsc"},
        {"defaultUrl", service->baseURL()},
        {"messageUrl", service->baseURL() + "message"},
        {"checkVersion", service->baseURL() + "version"},
        {"SDKDebug", "false"},
    });
    change(data);
    sim::AuthService::RouteFault fault;
    fault.body = pf::JSONSerialization::write(
        pf::Value::dictionary({{"status", 0}, {"message", "ok"}, {"data", data}}));
    service->setFault("v1/config", fault);
  }

  int configRequests() const {
    int n = 0;
    for (const auto& r : service->received()) n += r.route == "v1/config";
    return n;
  }

  // Starts up and waits until the modules have been asked for codes.
  void startUp(std::function<void()> block = nullptr) {
    // Returns once a code has been asked for, not once one has arrived, so hasInit is still false
    // unless a tick follows. A failed ASSERT_TRUE leaves only this helper, and the calling test
    // goes on.
    sdk->initSDKCompletedBlock(std::move(block));
    ASSERT_TRUE(waitOnMain([&] { return !modules->codeRequests.empty(); }));
  }

  // Moves virtual time on by `seconds`, one code tick at a time.
  void tick(pf::ScopedVirtualClock& clock, int seconds) {
    // The counter is read before the clock moves and must rise by exactly one for each second.
    // Waiting inside the loop lets the main queue handle each tick before the next one falls due.
    // Callers first wait until codeRequests is filled, as there is nothing to tick before that.
    for (int i = 0; i < seconds; ++i) {
      const int before = modules->ticks;
      clock.advance(1.0);
      ASSERT_TRUE(waitOnMain([&] { return modules->ticks == before + 1; }));
    }
  }

  std::shared_ptr<FakeSecurityModules> modules = std::make_shared<FakeSecurityModules>();
  std::shared_ptr<HUESDK> sdk;
};

TEST_F(HUESDKStartUpTest, RunsTheChainInOrderAndKeepsTheRollingCode) {
  // Made before start-up, so the whole chain runs on virtual time and no code appears until the
  // test calls tick.
  pf::ScopedVirtualClock clock(pf::Clock::now());
  pf::LogCapture log;
  // The counter is shared and captured by value, so a block the SDK still holds after the test
  // body ends has no dangling reference to write through.
  auto runs = std::make_shared<int>(0);
  EXPECT_FALSE(sdk->hasInit());
  startUp([runs] { ++*runs; });

  // The seven configuration fields.
  HUEGlobalConf& conf = HUEGlobalConf::sharedInstance();
  EXPECT_EQ(conf.SDCAPPCONFIG_defaultUrl(), service->baseURL());
  EXPECT_EQ(conf.SDCAPPGONFIG_checkVersionURL(), service->baseURL() + "version");
  EXPECT_EQ(conf.SDCAPPCONFIG_messageCenterUrl(), service->baseURL() + "message");
  EXPECT_EQ(conf.SDCAPPCONFIG_deviceidurl(), service->baseURL() + "device");
  EXPECT_EQ(conf.SDCAPPCONFIG_defaultUrlForEGSSDK(), service->baseURL() + "tsc");
  EXPECT_EQ(conf.SDCAPPCINFIG_tscValidate(), service->validateURL());
  EXPECT_EQ(conf.SDCAPPCINFIG_tscSecuridRest(), service->restPrefix());

  // The device-identity context, whole.
  ASSERT_EQ(modules->deviceIdentityContexts.size(), 1u);
  EXPECT_EQ(modules->deviceIdentityContexts[0],
            pf::Value::dictionary({{vsec::VSECSecurityContextHostURL, service->baseURL() + "device"},
                                   {vsec::VSECSecurityContextAppId, appId},
                                   {vsec::VSECSecurityContextAppKey, key},
                                   {vsec::VSECSecurityContextPartnerCodeKey, "000"},
                                   {vsec::VSECSecurityContextSDKSimulateMode, "0"}}));
  // The transaction-code context with the stand-in's one time server.
  ASSERT_EQ(modules->transactionCodeContexts.size(), 1u);
  const pf::Value tscContext = pf::Value::dictionary(
      {{vsec::SGDTSCContextHostURL, service->baseURL() + "tsc"},
       {vsec::SGDTSCContextTimeSynchronizeHost,
        pf::Value::array({pf::Value::dictionary({{vsec::SGDTSCContextTimeSynchronizeHostURL, "127.0.0.1"},
                                                 {vsec::SGDTSCContextTimeSynchronizeHostPort, "123"}})})}});
  EXPECT_EQ(modules->transactionCodeContexts[0], tscContext);
  // "000" codes for this device, a new one every 3 s.
  ASSERT_EQ(modules->codeRequests.size(), 1u);
  EXPECT_EQ(modules->codeRequests[0].businessType, "000");
  EXPECT_EQ(modules->codeRequests[0].externalId, *modules->currentDeviceId);
  // The refresh time is what the later counts rest on: each code lasts three ticks.
  EXPECT_EQ(modules->codeRequests[0].refreshTime, 3);

  // Nothing until the first code: then hasInit, the code and the block.
  EXPECT_FALSE(sdk->hasInit());
  EXPECT_FALSE(sdk->TOKEN());
  EXPECT_EQ(*runs, 0);
  // The first tick delivers code 0 with its full 3 seconds left, and only that flips hasInit and
  // runs the block.
  tick(clock, 1);
  EXPECT_TRUE(sdk->hasInit());
  EXPECT_EQ(sdk->TOKEN(), FakeSecurityModules::codeFor(0));
  EXPECT_EQ(sdk->OTPTIMECount(), pf::Value(3));
  // Over ten ticks the block stays at one run while the code rolls on.
  tick(clock, 9);
  EXPECT_EQ(*runs, 1);
  EXPECT_EQ(sdk->TOKEN(), FakeSecurityModules::codeFor(3));
  EXPECT_EQ(sdk->OTPTIMECount(), pf::Value(3));

  // The log lines in their order; the one-time code in none of them, nor in
  // the facade's description.
  const std::vector<std::string> lines = log.lines();
  // Only the start of each line is compared. The description is cut at its first ';' because what
  // follows can change between the moment it was logged and now.
  std::vector<std::string> expected = {sdk->description().substr(0, sdk->description().find(';')),
                                       "....>>" + tscContext.description(), "SGDTSC init error =====(null)",
                                       *modules->currentDeviceId + ","};
  // `at` is the index of the next expected line. It moves on only when a log line begins with that
  // text, so unrelated lines may stand between, but the order must hold. If the second text never
  // appears, `at` stays at 1 and the failure message names that entry.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    if (at < expected.size() && line.rfind(expected[at], 0) == 0) ++at;
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(line.find(FakeSecurityModules::codeFor(i)), std::string::npos) << line;
  }
  EXPECT_EQ(at, expected.size()) << "missing: " << expected[std::min(at, expected.size() - 1)];
  EXPECT_EQ(sdk->description().find(*sdk->TOKEN()), std::string::npos);
}

// Each row runs in its own test process, as start-up runs once per process.
struct ConfigRow {
  const char* name;
  std::function<void(const pf::Value& data)> change;
  // Its meaning depends on the suite: the simulate mode, the list of time servers, or a fragment
  // of the log line that names the missing key.
  pf::Value expected;
};

// GoogleTest finds this overload by argument lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const ConfigRow& row, std::ostream* os) { *os << row.name; }
// The name becomes part of the test's name, so it must be unique within its suite and hold only
// letters, digits and underscores.
std::string rowName(const ::testing::TestParamInfo<ConfigRow>& info) { return info.param.name; }

// "SDKDebug": exactly the text "true" gives simulate mode "2".
class SimulateModeTest : public HUESDKStartUpTest, public ::testing::WithParamInterface<ConfigRow> {};

TEST_P(SimulateModeTest, ComesFromSDKDebug) {
  // The reply must be replaced before startUp, which sends the one configuration request.
  replyWithConfig(GetParam().change);
  startUp();
  ASSERT_EQ(modules->deviceIdentityContexts.size(), 1u);
  EXPECT_EQ(modules->deviceIdentityContexts[0].get(vsec::VSECSecurityContextSDKSimulateMode),
            GetParam().expected);
}

// The comparison is on exact text: "True", "1" and a JSON true all give "0", the same as leaving
// the key out.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimulateModeTest,
    ::testing::Values(
        ConfigRow{"true", [](const pf::Value& d) { d.set("SDKDebug", "true"); }, "2"},
        ConfigRow{"True", [](const pf::Value& d) { d.set("SDKDebug", "True"); }, "0"},
        ConfigRow{"one", [](const pf::Value& d) { d.set("SDKDebug", "1"); }, "0"},
        ConfigRow{"boolean", [](const pf::Value& d) { d.set("SDKDebug", true); }, "0"},
        ConfigRow{"absent", [](const pf::Value& d) { d.remove("SDKDebug"); }, "0"}),
    rowName);

// "ntpHosts": a list gives its entries in order, anything else one default
// entry with the configured host and port "123".
pf::Value entry(const char* host, const char* port) {
  return pf::Value::dictionary(
      {{vsec::SGDTSCContextTimeSynchronizeHostURL, host}, {vsec::SGDTSCContextTimeSynchronizeHostPort, port}});
}

class TimeServersTest : public HUESDKStartUpTest, public ::testing::WithParamInterface<ConfigRow> {};

TEST_P(TimeServersTest, ComeFromNtpHosts) {
  replyWithConfig(GetParam().change);
  startUp();
  ASSERT_EQ(modules->transactionCodeContexts.size(), 1u);
  EXPECT_EQ(modules->transactionCodeContexts[0].get(vsec::SGDTSCContextTimeSynchronizeHost), GetParam().expected);
}

pf::Value hosts(std::initializer_list<pf::Value> items) { return pf::Value::array(items); }

// An empty list is still a list and is passed on empty, without the default. A lone dictionary is
// not a list, so its ip and port are ignored and the default entry is used. The host
// "time.example.net" in those rows comes from the environment setting made in SetUp.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimeServersTest,
    ::testing::Values(
        ConfigRow{"empty", [](const pf::Value& d) { d.set("ntpHosts", hosts({})); },
                                        hosts({})},
        ConfigRow{"absent", [](const pf::Value& d) { d.remove("ntpHosts"); },
                                        hosts({entry("time.example.net", "123")})},
        ConfigRow{"dictionary",
             [](const pf::Value& d) {
               d.set("ntpHosts", pf::Value::dictionary({{"ip", "10.0.0.1"}, {"port", "4123"}}));
             },
            hosts({entry("time.example.net", "123")})},
        ConfigRow{"two",
             [](const pf::Value& d) {
               d.set("ntpHosts", hosts({pf::Value::dictionary({{"ip", "10.0.0.2"}, {"port", "123"}}),
                                        pf::Value::dictionary({{"ip", "ntp.example.org"}, {"port", "1123"}})}));
             },
            hosts({entry("10.0.0.2", "123"), entry("ntp.example.org", "1123")})}),
    rowName);

// A configuration the modules cannot be started with stops start-up with a
// log line naming what is missing; nothing is started and the block never
// runs.
class IncompleteConfigTest : public HUESDKStartUpTest,
                             public ::testing::WithParamInterface<ConfigRow> {};

TEST_P(IncompleteConfigTest, StopsStartUpNamingTheKey) {
  pf::LogCapture log;
  replyWithConfig(GetParam().change);
  auto ran = std::make_shared<bool>(false);
  sdk->initSDKCompletedBlock([ran] { *ran = true; });
  // These rows never ask for a code, so startUp would wait in vain. The log line is the signal
  // that the chain has ended.
  ASSERT_TRUE(waitOnMain([&] { return log.containsFragment("HUESDK start-up stopped"); }));
  EXPECT_TRUE(log.containsFragment(GetParam().expected.string()));
  // Gives work already queued a chance to run, as the checks below are for things that must not
  // happen.
  settle();
  EXPECT_TRUE(modules->codeRequests.empty());
  EXPECT_FALSE(*ran);
  EXPECT_FALSE(sdk->hasInit());
  // The row's name decides this check: rows beginning with "ntp" also require that the time
  // servers were examined before device identity was started. A new time-server row needs the same
  // prefix to be held to this.
  if (std::string(GetParam().name).rfind("ntp", 0) == 0) {
    EXPECT_TRUE(modules->deviceIdentityContexts.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IncompleteConfigTest,
    ::testing::Values(
        ConfigRow{"ntpNoIp",
             [](const pf::Value& d) { d.set("ntpHosts", hosts({pf::Value::dictionary({{"port", "123"}})})); },
            "has no \"ip\""},
        ConfigRow{"ntpNoPort",
             [](const pf::Value& d) {
               // The first entry is complete and only the second lacks its port, so one bad entry
               // anywhere stops start-up; it is not skipped in favour of the good one.
               d.set("ntpHosts", hosts({pf::Value::dictionary({{"ip", "10.0.0.4"}, {"port", "1"}}),
                                 pf::Value::dictionary({{"ip", "10.0.0.3"}})}));
             },
            "has no \"port\""},
        ConfigRow{"noDeviceIdUrl", [](const pf::Value& d) { d.remove("deviceIdUrl"); },
                                          "VSECSecurityContextHostURL"},
        ConfigRow{"noCodeHost", [](const pf::Value& d) { d.remove("tscSDKViewUrl"); },
                                          "SGDTSCContextHostURL"}),
    rowName);

TEST_F(HUESDKStartUpTest, ANilBlockKeepsTheEarlierOneAndALaterCallStartsNothing) {
  pf::ScopedVirtualClock clock(pf::Clock::now());
  auto first = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  sdk->initSDKCompletedBlock([first] { ++*first; });
  // Comes before the first code, while the earlier block is still waiting. Null leaves that block
  // in place instead of clearing it, and it does not send a second request.
  sdk->initSDKCompletedBlock(nullptr);
  ASSERT_TRUE(waitOnMain([&] { return !modules->codeRequests.empty(); }));
  tick(clock, 1);
  EXPECT_EQ(*first, 1);

  // Once running, another call starts nothing and its block never runs.
  sdk->initSDKCompletedBlock([second] { ++*second; });
  // Two more ticks with the SDK running give the second block every chance to be called wrongly
  // before the counts are read.
  tick(clock, 2);
  settle();
  EXPECT_EQ(configRequests(), 1);
  EXPECT_EQ(modules->deviceIdentityContexts.size(), 1u);
  EXPECT_EQ(modules->codeRequests.size(), 1u);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 0);
}

TEST_F(HUESDKStartUpTest, ABlockGivenBeforeTheFirstCodeReplacesTheKeptOne) {
  pf::ScopedVirtualClock clock(pf::Clock::now());
  auto first = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  sdk->initSDKCompletedBlock([first] { ++*first; });
  // Both calls are made before the main queue turns. The later block takes the place of the first,
  // yet the two share one configuration request.
  sdk->initSDKCompletedBlock([second] { ++*second; });
  ASSERT_TRUE(waitOnMain([&] { return !modules->codeRequests.empty(); }));
  tick(clock, 1);
  EXPECT_EQ(*first, 0);
  EXPECT_EQ(*second, 1);
  EXPECT_EQ(configRequests(), 1);
}

TEST_F(HUESDKStartUpTest, AFailedConfigurationStopsSilentlyForGood) {
  sim::AuthService::RouteFault refused;
  refused.status = 1;
  refused.message = "no configuration";
  service->setFault("v1/config", refused);
  pf::LogCapture log;
  auto ran = std::make_shared<bool>(false);
  sdk->initSDKCompletedBlock([ran] { *ran = true; });
  // Waits for the request to arrive, then settles so that the refusal is handled before the fault
  // is cleared.
  ASSERT_TRUE(waitOnMain([&] { return configRequests() == 1; }));
  settle();
  // From here a new request would succeed, so a count that stays at 1 shows that the second call
  // did not try again.
  service->clearFault("v1/config");
  sdk->initSDKCompletedBlock([ran] { *ran = true; });
  settle();
  EXPECT_EQ(configRequests(), 1);
  EXPECT_TRUE(modules->deviceIdentityContexts.empty());
  EXPECT_FALSE(*ran);
  EXPECT_FALSE(sdk->hasInit());
  // Silent: the client's own diagnostics only.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("HUESDK"), std::string::npos) << line;
}

TEST_F(HUESDKStartUpTest, AFailingCodeModuleStillRunsTheBlockWithoutACode) {
  // This failure is not fatal, unlike one from device identity: the block runs and hasInit turns
  // true, but there is no code and the remaining time is nil. No tick is needed, as the block does
  // not wait for a code here.
  modules->transactionCodeError = pf::Error::withMessage("com.vsec.sdk.tsc", 102, "no code service");
  pf::LogCapture log;
  auto runs = std::make_shared<int>(0);
  sdk->initSDKCompletedBlock([runs] { ++*runs; });
  ASSERT_TRUE(waitOnMain([&] { return *runs == 1; }));
  EXPECT_TRUE(log.contains("SGDTSC init error =====no code service"));
  EXPECT_TRUE(sdk->hasInit());
  EXPECT_FALSE(sdk->TOKEN());
  EXPECT_TRUE(sdk->OTPTIMECount().isNil());
}

TEST_F(HUESDKStartUpTest, ADeviceIdentityErrorEndsTheProcessAfterItsLogLine) {
  // The threadsafe style runs the test binary afresh for the child instead of carrying on from a
  // plain fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the parent's fake and SDK are untouched. The
  // predicate is never true: it only keeps the main loop turning until the exit comes. The exit
  // code must be 1, and stderr must show the description with hasInit = NO ahead of the error
  // line.
  EXPECT_EXIT(
      {
        modules->deviceIdentityError = pf::Error::withMessage("com.vsec.sdk.did", 103, "device refused");
        sdk->initSDKCompletedBlock([] {});
        waitOnMain([] { return false; });
      },
      ::testing::ExitedWithCode(1), "hasInit = NO>.*did init error =====device refused");
}

TEST_F(HUESDKStartUpTest, TimeSyncAlwaysAsksForModeZeroAndDestroyLogsOut) {
  bool synced = false;
  // Mode 2 is asked for, but the module is given 0. The fake answers before this call returns, so
  // `synced` can be checked without waiting.
  sdk->syncTimeWithMode(2, [&](bool ok) { synced = ok; });
  EXPECT_EQ(modules->timeSyncModes, std::vector<std::int64_t>{0});
  EXPECT_TRUE(synced);
  // The logout names "000", the same business type start-up uses when it asks for codes.
  sdk->destroy();
  EXPECT_EQ(modules->logouts, std::vector<std::string>{"000"});
}

}  // namespace
}  // namespace auth
