// The device-id module against the security service stand-in: initialisation
// and its errors, test and simulate modes, the stored id with its background
// refresh, failures, the query, and the order of blocks and notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "DeviceIdEnvironment.h"
#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/tsc/identity/NSError+SGDDID.h"
#include "VsecSecurity/tsc/identity/VOVDeviceIdUtils.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"

namespace vsec {
namespace {

using sim::SecurityService;
using testing::DeviceIdEnvironment;
using testing::pumpFor;
using testing::pumpUntil;
using Fault = SecurityService::Fault;

// The domain is the same for every error checked here, so only code and text are passed in.
// ASSERT_NE returns from this helper alone: after a null error the test is marked failed, but the
// caller runs on.
void expectError(const pf::ErrorPtr& error, std::int64_t code, const std::string& message) {
  ASSERT_NE(nullptr, error);
  EXPECT_EQ(kSGDDIDErrorDomain, error->domain());
  EXPECT_EQ(code, error->code());
  EXPECT_EQ(message, error->localizedDescription());
}

TEST(DeviceIdTest, InitialisingTwiceAnswersTheSecondCallAloneWithoutANotification) {
  DeviceIdEnvironment env;
  env.init(env.context());
  ASSERT_TRUE(env.waitForInit());
  EXPECT_EQ(nullptr, env.events().initErrors[0]);
  EXPECT_TRUE(SGDDID::isInitFinished());
  // The block is called before the notification is posted, so having waited for the block is not
  // enough and the notification needs its own wait.
  ASSERT_TRUE(pumpUntil([&] { return env.events().count("init-note") == 1; }));

  env.init(env.context());
  EXPECT_EQ(1u, env.events().initErrors.size());  // not inline: on the next turn
  ASSERT_TRUE(env.waitForInit(2));
  expectError(env.events().initErrors[1], 101, "SDK已初始化");
  // Nothing signals that a notification will not come, so the loop runs a little longer to give a
  // stray second one time to show up.
  pumpFor(0.2);
  EXPECT_EQ(1, env.events().count("init-note"));
  EXPECT_TRUE(SGDDID::isInitFinished());
  // The repeated call is answered without the service: the only request is still the one from the
  // first start.
  EXPECT_EQ(1u, env.deviceIdRequests());
}

// Each case builds its own environment, so the counts and the order list start from nothing and no
// case sees the events of the one before.
TEST(DeviceIdTest, AnInvalidContextFailsOnTheNextTurnThroughBlockAndNotification) {
  struct Case {
    const char* name;
    std::function<pf::Value(const DeviceIdEnvironment&)> context;
  };
  const Case cases[] = {
      {"no app key", [](const DeviceIdEnvironment& e) {
         // The key is taken out rather than emptied, which makes a missing entry a case apart from
         // the empty value tried next.
         pf::Value c = e.context();
         c.remove(VSECSecurityContextAppKey);
         return c;
       }},
      {"empty app id", [](const DeviceIdEnvironment& e) { return e.context({{VSECSecurityContextAppId, ""}}); }},
      {"no context at all", [](const DeviceIdEnvironment&) { return pf::Value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceIdEnvironment env;
    env.init(c.context(env));
    // Checked before the loop has turned: even a context that can be refused at once is not
    // answered inside the init call.
    EXPECT_TRUE(env.events().order.empty());
    ASSERT_TRUE(env.waitForInit());
    expectError(env.events().initErrors[0], 101, "请求参数不正确");
    ASSERT_TRUE(pumpUntil([&] { return env.events().count("init-note") == 1; }));
    expectError(env.events().initNoteErrors[0], 101, "请求参数不正确");
    EXPECT_EQ((std::vector<std::string>{"init-block", "init-note"}), env.events().order);
    EXPECT_FALSE(SGDDID::isInitFinished());
    // The refusal comes before any network work, so a bad context costs no request.
    EXPECT_EQ(0u, env.deviceIdRequests());
  }
}

TEST(DeviceIdTest, ContextIsNormalisedAndSentAsTheServiceExpects) {
  DeviceIdEnvironment env;
  // Both values given here must be replaced: the type "ios" becomes "dcsdk" and the empty partner
  // code becomes "000". The same replacements are then looked for twice, in the stored context and
  // in the fields the service received.
  env.init(env.context({{VSECSecurityContextSDKTypeKey, "ios"}, {VSECSecurityContextPartnerCodeKey, ""}}));
  ASSERT_TRUE(env.waitForInit());
  const pf::Value context = SGDDID::context();
  EXPECT_EQ("dcsdk", context.get(VSECSecurityContextSDKTypeKey).string());
  EXPECT_EQ("000", context.get(VSECSecurityContextPartnerCodeKey).string());
  EXPECT_EQ(testing::kAppId, HMHTTPSignatureRequest::defaultAppId().value_or(""));

  const auto checked = env.service().checked();
  ASSERT_EQ(1u, checked.size());
  const auto& sent = checked[0];
  ASSERT_TRUE(sent.accepted) << sent.reason;
  // A missing field comes back as "(absent)", which keeps it distinct from one sent empty. The
  // explicit std::string there is needed because both returns must deduce the same type.
  auto field = [&](const std::string& name) {
    for (const auto& [n, v] : sent.fields) {
      if (n == name) return v;
    }
    return std::string("(absent)");
  };
  EXPECT_EQ("dcsdk", field("sdkType"));
  EXPECT_EQ("000", field("partnerCode"));
  EXPECT_EQ("app", field("applicationId"));
  EXPECT_EQ("(absent)", field("securityKey"));  // no context key gives one
  const std::string session = field("sessionId");
  // all_of is true for an empty range, so without this check an empty session id would pass the
  // digit test that follows.
  EXPECT_FALSE(session.empty());
  EXPECT_TRUE(std::all_of(session.begin(), session.end(), [](char c) { return std::isdigit(c); })) << session;

  // Without a host URL the configured default service is the host.
  SGDDID::setContext(pf::Value::dictionary());
  EXPECT_EQ(SGDDID::defaultServiceURL(), SGDDID::context().get(VSECSecurityContextHostURL).string());
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // test for the https prefix.
  EXPECT_EQ(0u, SGDDID::defaultServiceURL().rfind("https://", 0));
}

TEST(DeviceIdTest, TestModeKeepsOneLocalIdAcrossStarts) {
  DeviceIdEnvironment env;
  env.init(env.context({{VSECSecurityContextSDKTestMode, "1"}}));
  ASSERT_TRUE(env.waitForInit());
  EXPECT_EQ(nullptr, env.events().initErrors[0]);
  const std::string id = VSECDevice::deviceId().value_or("");
  // 37 is the leading '2' plus 36 characters, the length of a UUID's text: 32 hex digits and 4
  // hyphens. The loop below accepts upper-case hex only.
  ASSERT_EQ(37u, id.size()) << id;
  EXPECT_EQ('2', id[0]);
  for (char c : id.substr(1)) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << id;
  // The local id is stored under a fixed host name of its own, not under the host from the
  // context, so it stays apart from ids the service gave.
  EXPECT_EQ(id, VOVDeviceIdUtils::UUIDForHost(kVSECLocalDeviceIdHost).get("deviceId").stringValue());

  env.restart();
  env.init(env.context({{VSECSecurityContextSDKTestMode, "1"}}));
  // The events outlive the restart, so the second start is waited for as completion number 2.
  ASSERT_TRUE(env.waitForInit(2));
  EXPECT_EQ(id, VSECDevice::deviceId().value_or(""));
  // The list covers both starts, so test mode sent the service nothing at all, not merely no id
  // request.
  EXPECT_EQ(0u, env.service().checked().size());
}

TEST(DeviceIdTest, SimulateModeUsesAStoredIdWithoutAskingTheService) {
  DeviceIdEnvironment env;
  // Without a stored id it asks as normal mode does.
  env.init(env.context({{VSECSecurityContextSDKSimulateMode, "2"}}));
  ASSERT_TRUE(env.waitForInit());
  ASSERT_EQ(nullptr, env.events().initErrors[0]);
  const std::string id = VSECDevice::deviceId().value_or("");
  // This first request is the baseline: the count must still be 1 after the second start.
  EXPECT_EQ(1u, env.deviceIdRequests());

  env.restart();
  env.init(env.context({{VSECSecurityContextSDKSimulateMode, "2"}}));
  ASSERT_TRUE(env.waitForInit(2));
  EXPECT_EQ(id, VSECDevice::deviceId().value_or(""));
  pumpFor(0.5);
  EXPECT_EQ(1u, env.deviceIdRequests());  // no background refresh
}

TEST(DeviceIdTest, AStoredIdCompletesAtOnceAndARefreshChangesItSilently) {
  DeviceIdEnvironment env;
  env.init(env.context());
  ASSERT_TRUE(env.waitForInit());
  const auto installs = env.service().device().installations();
  ASSERT_EQ(1u, installs.size());
  // From here on the service answers this installation's uuid with another id, so the refresh
  // after the restart can be told from the stored value.
  env.service().device().reissue(installs[0].uuid, "sim-device-renewed");

  env.restart();
  // Clearing the events lets waitForInit count from one again and limits the order list at the end
  // to the second start.
  env.events() = {};
  env.init(env.context());
  ASSERT_TRUE(env.waitForInit());
  EXPECT_EQ(nullptr, env.events().initErrors[0]);
  EXPECT_EQ(installs[0].deviceId, VSECDevice::deviceId().value_or(""));  // the stored one, at once

  ASSERT_TRUE(pumpUntil([] { return VSECDevice::deviceId() == std::optional<std::string>("sim-device-renewed"); }));
  // One request belongs to the first start and one to the refresh. The second initialisation
  // itself was completed from the stored id.
  EXPECT_EQ(2u, env.deviceIdRequests());
  EXPECT_EQ("sim-device-renewed", VOVDeviceIdUtils::UUIDForHost(env.host()).get("deviceId").stringValue());
  pumpFor(0.2);
  // The refresh calls no second block and posts no second init notification; the whole restart,
  // new id included, yields a single id notification.
  EXPECT_EQ((std::vector<std::string>{"init-block", "init-note", "id-note"}), env.events().order);
}

TEST(DeviceIdTest, AFailedRequestWithoutAStoredIdIsFinalAndCarriesItsMessage) {
  DeviceIdEnvironment env;
  env.service().setFault(SecurityService::kDeviceIdPath, Fault::FailureWithMessage);
  env.init(env.context());
  ASSERT_TRUE(env.waitForInit());
  // Code 100 marks a failure passed on with its message, whereas refusals the module makes itself,
  // such as a bad context or an unusable reply, carry 101.
  expectError(env.events().initErrors[0], 100, SecurityService::kFaultMessage);
  EXPECT_FALSE(SGDDID::isInitFinished());
  EXPECT_FALSE(VSECDevice::deviceId().has_value());
  pumpFor(0.5);
  EXPECT_EQ(1u, env.deviceIdRequests());  // not retried
  EXPECT_EQ((std::vector<std::string>{"init-block", "init-note", "id-note"}), env.events().order);

  // A transport failure (the connection dropped) carries the transport's
  // message; a failed initialisation may be tried again.
  env.service().setFault(SecurityService::kDeviceIdPath, Fault::DropConnection);
  // No restart is needed here. A failed start leaves the module uninitialised, so this call is
  // tried for real and not refused with the "already initialised" error.
  env.init(env.context());
  ASSERT_TRUE(env.waitForInit(2));
  ASSERT_NE(nullptr, env.events().initErrors[1]);
  EXPECT_EQ(100, env.events().initErrors[1]->code());
  // The transport's wording is not fixed, so the test asks only that the text is not the service's
  // message and is not empty.
  EXPECT_NE(SecurityService::kFaultMessage, env.events().initErrors[1]->localizedDescription());
  EXPECT_FALSE(env.events().initErrors[1]->localizedDescription().empty());

  env.service().clearFaults();
  env.init(env.context());
  ASSERT_TRUE(env.waitForInit(3));
  EXPECT_EQ(nullptr, env.events().initErrors[2]);
}

TEST(DeviceIdTest, RepliesWithoutAUsableIdFailAndStoreNothing) {
  struct Case {
    const char* name;
    Fault fault;
    const char* reply;
  };
  // The first case is well-formed JSON with a success status but without the id, and the second
  // leaves the service's own reply in place and spoils its fields. Both must end in the same error
  // 101.
  const Case cases[] = {
      {"no device id", Fault::None, R"({"status":1,"uuid":"x"})"},
      {"fields that do not decrypt", Fault::UndecryptableFields, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceIdEnvironment env;
    env.service().setFault(SecurityService::kDeviceIdPath, c.fault);
    if (c.reply) env.service().setReply(SecurityService::kDeviceIdPath, c.reply);
    env.init(env.context());
    ASSERT_TRUE(env.waitForInit());
    expectError(env.events().initErrors[0], 101, "服务器数据错误");
    EXPECT_FALSE(VSECDevice::deviceId().has_value());
    // The stored record is looked up by host. Had a useless reply been saved, the next start would
    // find it and take it for a stored id.
    EXPECT_TRUE(VOVDeviceIdUtils::UUIDForHost(env.host()).isNil());
  }
}

TEST(DeviceIdTest, NoBlockMeansNoNotificationForAFailure) {
  DeviceIdEnvironment env;
  env.service().setFault(SecurityService::kDeviceIdPath, Fault::NotJSON);
  // requestDeviceId is called directly, without init, so the context and the default app id and
  // key that sign the request have to be set by hand first.
  SGDDID::setContext(env.context());
  HMHTTPSignatureRequest::setDefaultAppId(std::string(testing::kAppId));
  HMHTTPSignatureRequest::setDefaultAppKey(std::string(testing::kAppKey));
  VSECDevice::requestDeviceId(nullptr);
  ASSERT_TRUE(pumpUntil([&] { return env.deviceIdRequests() == 1; }));
  // With no block and no notification there is nothing to wait for, so the loop runs a full second
  // after the request arrived to let a wrong announcement appear.
  pumpFor(1.0);
  EXPECT_TRUE(env.events().order.empty());

  // A success is announced even without a block.
  env.service().clearFaults();
  VSECDevice::requestDeviceId(nullptr);
  ASSERT_TRUE(pumpUntil([&] { return env.events().count("id-note") == 1; }));
  EXPECT_TRUE(VSECDevice::deviceId().has_value());
}

TEST(DeviceIdTest, QueryNeedsAnIdAndReadsTheServicesAnswer) {
  DeviceIdEnvironment env;
  // Setting the context without initialising leaves the module with no id, which is the state the
  // first query needs.
  SGDDID::setContext(env.context());
  std::vector<std::pair<std::optional<VSECDeviceIdInfo>, pf::ErrorPtr>> answers;
  auto record = [&](const std::optional<VSECDeviceIdInfo>& info, const pf::ErrorPtr& error) {
    answers.emplace_back(info, error);
  };
  VSECDevice::queryDeviceId(record);
  // Even this local refusal is not delivered inside the call; it arrives on a later turn of the
  // loop.
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
  EXPECT_FALSE(answers[0].first.has_value());
  expectError(answers[0].second, 101, "DID尚未获取到");

  env.init(env.context());
  ASSERT_TRUE(env.waitForInit());
  VSECDevice::queryDeviceId(record);
  ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
  ASSERT_TRUE(answers[1].first.has_value()) << (answers[1].second ? answers[1].second->description() : "");
  EXPECT_TRUE(answers[1].first->isValid);
  EXPECT_FALSE(answers[1].first->isOriginal);
  // The list is kept in a local because the reference below points into it. Its last entry is the
  // status query, as the id request went out earlier.
  const auto checked = env.service().checked();
  const auto& sent = checked.back();
  EXPECT_EQ(SecurityService::kDeviceStatusPath, sent.path);
  ASSERT_TRUE(sent.accepted) << sent.reason;

  // Only the status path is made to fail, so the id stays known and the query gets as far as the
  // service.
  env.service().setFault(SecurityService::kDeviceStatusPath, Fault::FailureWithMessage);
  VSECDevice::queryDeviceId(record);
  ASSERT_TRUE(pumpUntil([&] { return answers.size() == 3; }));
  expectError(answers[2].second, 100, SecurityService::kFaultMessage);
}

// The fingerprint of a request is made on a worker; the device must not be
// kept alive by that work, or its last release (and the destructor that
// cancels its requests on the main thread) would happen on the worker.
TEST(DeviceIdTest, AReleasedDeviceGoesAtOnceWhileItsFingerprintsAreMade) {
  DeviceIdEnvironment env;
  env.init(env.context());
  ASSERT_TRUE(env.waitForInit());
  // A weak pointer, so that the test does not itself keep the device alive and spoil the check on
  // expiry.
  std::weak_ptr<VSECDevice> device = VSECDevice::sharedInstance();
  int answers = 0;
  VSECDevice::queryDeviceId([&](const std::optional<VSECDeviceIdInfo>&, const pf::ErrorPtr&) { ++answers; });
  // No loop turn runs between the query and this call, so the release falls while the query is
  // still unanswered.
  VSECDevice::destory();
  EXPECT_TRUE(device.expired());
  // The work in flight finds its device gone and sends nothing.
  pumpFor(0.5);
  // The block is dropped rather than called with an error, so a caller must not count on an answer
  // once the device is destroyed.
  EXPECT_EQ(0, answers);
}

TEST(DeviceIdTest, UpdateTakesOnlyACompleteRecord) {
  DeviceIdEnvironment env;
  SGDDID::setContext(env.context());
  // Without a uuid the record is refused whole: the id is not taken over even though it is
  // present.
  EXPECT_FALSE(VSECDevice::updateDeviceId(pf::Value::dictionary({{"deviceId", "d-1"}})));
  EXPECT_FALSE(VSECDevice::deviceId().has_value());
  EXPECT_TRUE(VSECDevice::updateDeviceId(pf::Value::dictionary({{"deviceId", "d-1"}, {"uuid", "u-1"}})));
  EXPECT_EQ("d-1", VSECDevice::deviceId().value_or(""));
  // A complete record changes the id in memory and is also stored under the context's host, where
  // a later start would find it.
  EXPECT_EQ("u-1", VOVDeviceIdUtils::UUIDForHost(env.host()).get("uuid").stringValue());
}

TEST(DeviceIdTest, UninitCancelsAndLetsTheModuleStartAgain) {
  DeviceIdEnvironment env;
  env.init(env.context());
  ASSERT_TRUE(env.waitForInit());
  bool uninitDone = false;
  // The flag takes the result of isNil, so the wait below succeeds only if the callback ran and
  // was given nil.
  SGDDID::uninit([&](const pf::Value& v) { uninitDone = v.isNil(); });
  EXPECT_FALSE(uninitDone);
  ASSERT_TRUE(pumpUntil([&] { return uninitDone; }));
  EXPECT_FALSE(SGDDID::isInitFinished());

  // A request cancelled while its fingerprint is made is never sent.
  env.restart();
  SGDDID::setContext(env.context());
  // A restart keeps the stored record, so it is deleted here to rule out an answer from storage.
  VOVDeviceIdUtils::deleteUUIDForHost(env.host());
  bool called = false;
  VSECDevice::requestDeviceId([&](const std::optional<std::string>&, const pf::ErrorPtr&) { called = true; });
  VSECDevice::cancelRequestDeviceId();
  pumpFor(1.0);
  // Cancelling is silent: the block is not called, not even with an error.
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vsec
