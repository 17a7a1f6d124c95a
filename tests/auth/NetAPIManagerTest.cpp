// The fourteen service calls against the stand-in (URL, exact form fields,
// each reduction), the refusals that hand the message on with the error,
// calls that cannot be sent, and what the stand-in itself refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "auth/HUEAPIClient.h"
#include "auth/HUE_NetAPIManager.h"
#include "platform/foundation/Clock.h"
#include "tests/auth/AuthServiceFixture.h"

namespace auth {
namespace {

using testing::Outcome;
using testing::settle;
using testing::waitFor;
using Completion = HUE_NetAPIManager::Completion;

class NetAPIManagerTest : public testing::AuthServiceTest {
 protected:
  // The completion writes into the local `outcome`, so the wait must end before it is returned.
  // EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value.
  Outcome run(const std::function<void(HUE_NetAPIManager&, Completion)>& call) {
    Outcome outcome;
    call(*HUE_NetAPIManager::sharedManager(), outcome.block());
    EXPECT_TRUE(waitFor(outcome));
    return outcome;
  }
  // A set leaves out the order of the form fields, so rows compare names only. It is empty when
  // nothing has been received.
  std::set<std::string> lastFieldNames() {
    std::set<std::string> names;
    auto received = service->received();
    if (received.empty()) return names;
    for (const auto& [key, value] : received.back().fields) names.insert(key);
    return names;
  }
  // At least one request must have been received, as back() on an empty list is undefined. The
  // marker text keeps a missing field apart from one sent empty.
  std::string lastField(const std::string& name) {
    const auto received = service->received();
    for (const auto& [key, value] : received.back().fields) {
      if (key == name) return value;
    }
    return "<absent>";
  }
};

TEST_F(NetAPIManagerTest, EveryCallPostsItsFieldsAndReducesTheReply) {
  using M = HUE_NetAPIManager;
  // The rows below run in sequence on this one binding. Accept uses up tx-1 and refuse tx-2, so
  // getPush then finds nothing. The alias reads "Pixel" until modifyDeviceAlias makes it "Tab",
  // which getRefDevicesByAccount sees. Unbind stands last because it removes the binding the list
  // calls need.
  service->addBinding("S1", "m1", "dev-b");
  service->setAlias("dev-b", "Pixel");
  service->addPending("dev-b", "tx-1", "S1", "m1");
  service->addPending("dev-b", "tx-2", "S1", "m1");
  const std::string code = service->issueCode("005", "S1|m1|x|{}");
  // Drops the first three characters of the issued code and appends the clock's time cut to a
  // whole number. For example, "005123" at 1700000000.7 becomes "1231700000000".
  const std::string dcCode = code.substr(3) + std::to_string(static_cast<long long>(pf::Clock::now()));
  const pf::Value authFields = pf::Value::dictionary(
      {{"otp", "123456"}, {"systemNo", "S1"}, {"systemAccount", "m1"}, {"factor", "AUTO"}, {"ipAddr", " "},
       {"deviceId", "dev-b"}, {"data", R"({"deviceId":"dev-b","description":"pay","businessInfo":"1"})"}});

  struct Row {
    const char* route;
    std::function<void(M&, Completion)> call;
    std::set<std::string> fields;
    std::function<void(const Outcome&)> check;
  };
  const Row rows[] = {
      {"v1/config", [](M& m, Completion c) { m.request_RarizozConfigWithBlock(c); }, {},
       [&](const Outcome& o) { EXPECT_EQ(o.result.get("tscSecuridRestUrl").stringValue(), service->restPrefix()); }},
      {"validate", [&](M& m, Completion c) { m.decodingWithDcCode(dcCode, appId, c); }, {"requestData"},
       [&](const Outcome& o) {
         EXPECT_FALSE(o.result.get("externalId").stringValue().empty());
         // Compared as text, so the order of the keys matters too: dcCode comes before appId.
         EXPECT_EQ(lastField("requestData"), R"({"dcCode":")" + dcCode + R"(","appId":")" + appId + R"("})");
       }},
      {"/v1/preAuth", [](M& m, Completion c) { m.request_QueryPreAuthWithWithSystemNo("S1", "", "m1", "", c); },
       {"systemNo", "ipAddr", "systemAccount", "trustedDeviceToken"},
       [](const Outcome& o) { EXPECT_EQ(o.result.stringValue().size(), 6u); }},
      {"/v1/auth", [&](M& m, Completion c) { m.sendVaildate(authFields, c); },
       {"otp", "systemNo", "systemAccount", "factor", "ipAddr", "deviceId", "data"},
       [](const Outcome& o) { EXPECT_TRUE(o.result.get("data").get("txId").isString()); }},
      {"/v1/bind", [](M& m, Completion c) { m.request_RarizozAccountBindParamsWithBlock("dev-n", "m2", "S1", "Persist", "Phone", c); },
       {"systemNo", "deviceId", "systemAccount", "systemUrl", "alias"},
       [&](const Outcome& o) {
         // Bind hands on the whole reply, so the message is read from the dictionary, whereas
         // unbind reduces to the message itself.
         EXPECT_EQ(o.result.get("message").stringValue(), "bind success");
         EXPECT_TRUE(service->isBound("S1", "m2", "dev-n"));
       }},
      {"/v1/isBound", [](M& m, Completion c) { m.request_QueryIsBindWithDeviceWithBlockDeviceId("dev-b", "S1", "m1", c); },
       {"systemNo", "deviceId", "systemAccount"}, [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "bound"); }},
      {"/v1/accept", [](M& m, Completion c) { m.request_RarizozCheckPassHUEConfirmWithBlock("654321", "tx-1", "m1", "S1", "Persist", c); },
       {"systemNo", "txId", "systemAccount", "systemUrl", "otp"},
       [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "accepted"); }},
      {"/v1/refuse", [](M& m, Completion c) { m.request_RarizozCheckPassHUECancelWithBlock("tx-2", "m1", "S1", "Persist", c); },
       {"systemNo", "systemAccount", "txId"}, [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "refused"); }},
      {"v1/getPush", [](M& m, Completion c) { m.request_ListPushMsgWithBlock("dev-b", c); }, {"deviceId"},
       [](const Outcome& o) { EXPECT_EQ(o.result.count(), 0u); }},
      {"v1/getDeviceAlias", [](M& m, Completion c) { m.request_QueryDeviceAliasWithBlock("dev-b", "S1", c); },
       {"deviceId", "systemNo"}, [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "Pixel"); }},
      {"v1/modifyDeviceAlias", [](M& m, Completion c) { m.request_ChangeDeviceAliasWithBlock("dev-b", "Tab", "S1", c); },
       {"deviceId", "alias", "systemNo"}, [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "alias changed"); }},
      {"v1/listByDevice", [](M& m, Completion c) { m.request_QueryAllBindedAccountsWithBlock("dev-b", c); }, {"deviceId"},
       [](const Outcome& o) { EXPECT_EQ(o.result.at(0).get("systemAccount").stringValue(), "m1"); }},
      {"/v1/getRefDevicesByAccount", [](M& m, Completion c) { m.request_queryAllBindedDeviceWithBlock("m1", "S1", c); },
       {"systemNo", "systemAccount"}, [](const Outcome& o) { EXPECT_EQ(o.result.at(0).get("alias").stringValue(), "Tab"); }},
      {"/v1/unbind", [](M& m, Completion c) { m.request_RarizozAccountUNBindParamsWithBlock("dev-b", "m1", "S1", c); },
       {"systemNo", "deviceId", "systemAccount"},
       [&](const Outcome& o) {
         EXPECT_EQ(o.result.stringValue(), "unbind success");
         EXPECT_FALSE(service->isBound("S1", "m1", "dev-b"));
       }},
  };
  for (const Row& row : rows) {
    Outcome outcome = run(row.call);
    EXPECT_FALSE(outcome.error) << row.route << ": " << (outcome.error ? outcome.error->description() : "");
    EXPECT_TRUE(outcome.onMain);
    // Must hold before the back() calls below, and leaves the test if nothing was sent.
    ASSERT_FALSE(service->received().empty());
    EXPECT_EQ(service->received().back().route, row.route);
    EXPECT_TRUE(service->received().back().accepted) << row.route << ": " << service->received().back().reason;
    EXPECT_EQ(lastFieldNames(), row.fields) << row.route;
    row.check(outcome);
  }
  EXPECT_FALSE(service->isPending("tx-1"));
  EXPECT_FALSE(service->isPending("tx-2"));
}

TEST_F(NetAPIManagerTest, RefusalsKeepWhatTheCallerReads) {
  // Decoding refused with status 3: the whole reply, no error.
  sim::AuthService::RouteFault three;
  three.status = 3;
  three.message = "expired";
  service->setFault("validate", three);
  Outcome decoded = run([](HUE_NetAPIManager& m, Completion c) { m.decodingWithDcCode("1", "2016", c); });
  // The streamed text is evaluated only when the check fails, so the null error is not
  // dereferenced on a pass.
  EXPECT_FALSE(decoded.error) << decoded.error->description();
  EXPECT_EQ(decoded.result.get("message").stringValue(), "expired");
  EXPECT_EQ(decoded.result.get("status").integerValue(), 3);

  // Accept refused with status 2 (no such transaction): its message and error 2.
  Outcome accepted = run([](HUE_NetAPIManager& m, Completion c) {
    m.request_RarizozCheckPassHUEConfirmWithBlock("123456", "tx-none", "m1", "S1", "Persist", c);
  });
  EXPECT_EQ(accepted.result.stringValue(), "unknown transaction");
  ASSERT_TRUE(accepted.error);
  EXPECT_EQ(accepted.error->code(), 2);
  EXPECT_EQ(accepted.error->domain(), service->baseURL());

  // getRefDevicesByAccount with the text status "1": the whole reply and the error.
  sim::AuthService::RouteFault one;
  one.status = 1;
  one.message = "no account";
  // Sends the status as the text "1" instead of a number, and the error's code must still come out
  // as the number 1.
  one.statusForm = sim::AuthService::StatusForm::Text;
  service->setFault("/v1/getRefDevicesByAccount", one);
  Outcome refDevices = run([](HUE_NetAPIManager& m, Completion c) { m.request_queryAllBindedDeviceWithBlock("m1", "S1", c); });
  EXPECT_EQ(refDevices.result.get("status").stringValue(), "1");
  ASSERT_TRUE(refDevices.error);
  EXPECT_EQ(refDevices.error->code(), 1);
  // ... and a numeric status 0 counts like the text "0".
  sim::AuthService::RouteFault numeric;
  // The body is written out whole so that the status is a JSON number. On success the result is
  // the bindInfos list inside data, so the first device is at index 0.
  numeric.body = R"({"status":0,"data":{"bindInfos":[{"deviceId":"d"}]}})";
  service->setFault("/v1/getRefDevicesByAccount", numeric);
  Outcome zero = run([](HUE_NetAPIManager& m, Completion c) { m.request_queryAllBindedDeviceWithBlock("m1", "S1", c); });
  EXPECT_FALSE(zero.error) << zero.error->description();
  EXPECT_EQ(zero.result.at(0).get("deviceId").stringValue(), "d");

  // A refused configuration (status 1, no data) gives nothing and the error.
  service->setFault("v1/config", one);
  Outcome config = run([](HUE_NetAPIManager& m, Completion c) { m.request_RarizozConfigWithBlock(c); });
  EXPECT_TRUE(config.result.isNil());
  ASSERT_TRUE(config.error);
  EXPECT_EQ(config.error->code(), 1);

  // A transport failure: nothing and the error, whatever the row.
  sim::AuthService::RouteFault drop;
  drop.dropConnection = true;
  service->setFault("/v1/isBound", drop);
  Outcome bound = run([](HUE_NetAPIManager& m, Completion c) { m.request_QueryIsBindWithDeviceWithBlockDeviceId("d", "S1", "m1", c); });
  EXPECT_TRUE(bound.result.isNil());
  EXPECT_TRUE(bound.error);
}

TEST_F(NetAPIManagerTest, CallsThatCannotBeBuiltSendNothing) {
  // Runs while both service addresses are still set, so the absent device id is the only reason
  // this call can fail.
  Outcome absent = run([](HUE_NetAPIManager& m, Completion c) {
    m.request_RarizozAccountUNBindParamsWithBlock(std::nullopt, "m1", "S1", c);
  });
  ASSERT_TRUE(absent.error);
  EXPECT_EQ(absent.error->code(), kHUEClientErrorAbsentValue);
  // The two settings are cleared together because the calls draw on different ones: isBound needs
  // the REST prefix and decoding the validate address.
  HUEGlobalConf::sharedInstance().setSDCAPPCINFIG_tscSecuridRest(std::nullopt);
  HUEGlobalConf::sharedInstance().setSDCAPPCINFIG_tscValidate(std::nullopt);
  Outcome rest = run([](HUE_NetAPIManager& m, Completion c) { m.request_QueryIsBindWithDeviceWithBlockDeviceId("d", "S1", "m1", c); });
  Outcome validate = run([](HUE_NetAPIManager& m, Completion c) { m.decodingWithDcCode("1", "2016", c); });
  for (const Outcome* o : {&rest, &validate}) {
    EXPECT_TRUE(o->result.isNil());
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->code(), kHUEClientErrorNotConfigured);
  }
  settle();
  // Counted at the server itself after settling, so a request sent late or refused there would
  // still show.
  EXPECT_EQ(service->server().requestCount(), 0u);
}

TEST_F(NetAPIManagerTest, TheStandInRefusesWhatTheServiceWould) {
  const pf::Value good = pf::Value::dictionary(
      {{"otp", "123456"}, {"systemNo", "S1"}, {"systemAccount", "m1"}, {"factor", "AUTO"}, {"ipAddr", " "},
       {"deviceId", "d"}, {"data", R"({"deviceId":"d"})"}});
  // Builds one variation of the good parameters: a nil value removes the key and any other value
  // sets it. The copy is needed because pf::Value shares its contents, and changing `good`
  // directly would spoil the later rows.
  auto with = [&](const char* key, pf::Value value) {
    pf::Value p = good.copy();
    if (value.isNil()) {
      p.remove(key);
    } else {
      p.set(key, value);
    }
    return p;
  };
  struct Case {
    const char* name;
    pf::Value params;
    // Runs just before its row is sent and is not undone afterwards.
    std::function<void()> arrange;
    std::int64_t status;
    const char* reason;
  };
  const Case cases[] = {
      {"accepted", good, nullptr, 0, ""},
      {"missing field", with("factor", pf::Value()), nullptr, 4002, "missing field factor"},
      {"extra field", with("extra", "1"), nullptr, 4002, "unexpected field extra"},
      {"otp of five digits", with("otp", "12345"), nullptr, 4003, "otp is not six digits"},
      {"otp with a letter", with("otp", "12345a"), nullptr, 4003, "otp is not six digits"},
      {"data not an object", with("data", "[1]"), nullptr, 4004, "data is not the authorisation object"},
      {"wrong key", good, [&] { service->setKey(appId, testing::randomHexKey()); }, 4001,
       "signature refused: signature does not match"},
      {"unknown app id", good, [&] { HUESDK::setDefaultAppId("9999"); }, 4001, "signature refused: unknown app id"},
  };
  for (const Case& c : cases) {
    if (c.arrange) c.arrange();
    Outcome outcome = run([&](HUE_NetAPIManager& m, Completion done) { m.sendVaildate(c.params, done); });
    const auto record = service->received().back();
    // The accepted row has no error to look into, so it leaves here before the error is
    // dereferenced.
    if (c.status == 0) {
      EXPECT_FALSE(outcome.error) << c.name;
      EXPECT_TRUE(record.accepted) << c.name;
      continue;
    }
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(outcome.error->code(), c.status) << c.name;
    EXPECT_FALSE(record.accepted) << c.name;
    EXPECT_EQ(record.reason.rfind(c.reason, 0), 0u) << c.name << ": " << record.reason;
  }
}

// Needs no service, as reduce is static and works on the reply and error alone.
TEST(NetAPIManagerReduce, RowsWithoutAReplyGiveNothingAndTheError) {
  const pf::ErrorPtr error = pf::Error::make("x", -1001);
  // Walks the enum by number, which relies on its values running from 0 without gaps and on
  // RefDevicesByAccount being the last. A call added after it is not covered until this bound
  // moves.
  for (int call = 0; call <= static_cast<int>(HUE_NetAPIManager::Call::RefDevicesByAccount); ++call) {
    auto [result, reduced] = HUE_NetAPIManager::reduce(static_cast<HUE_NetAPIManager::Call>(call), pf::Value(), error);
    EXPECT_TRUE(result.isNil()) << call;
    // The same error must come back, not a new one made from it.
    EXPECT_EQ(reduced, error) << call;
  }
}

}  // namespace
}  // namespace auth
