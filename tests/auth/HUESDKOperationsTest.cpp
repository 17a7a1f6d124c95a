// The facade's operations against the authorisation-service stand-in: what
// each one posts (this device's id, the one-time code, the fixed values),
// what its completion gets, operations that cannot be sent, and scanned
// codes decoded into a bind or an authorisation — or into the decoding
// failure, or nothing at all.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "VsecSecurity/net/VOVUtils.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/tsc/identity/VsecRuntime.h"
#include "auth/HUESDK.h"
#include "auth/HUE_NetAPIManager.h"
#include "auth/HUETSCDecoding.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"
#include "tests/auth/AuthServiceFixture.h"
#include "tests/support/TestSupport.h"

namespace auth {
namespace {

using testing::Outcome;
using testing::settle;
using testing::waitFor;
using Fields = std::map<std::string, std::string>;

// Calls the facade's operations and checks both ends: the fields the service received, and the
// result or error the completion got. The fixture fixes the device id and the one-time code, so
// whole requests can be compared with literal values. A test passes Outcome::block() as the
// completion, waits for it, then reads the requests back through last, lastFields and routes.
// Scanned codes take one more hop: a "validate" request decodes the text, and a usable answer
// leads to a bind or an authorisation request.
constexpr const char* kOpDevice = "dev-7";
constexpr const char* kToken = "914327";

class HUESDKOperationsTest : public testing::AuthServiceTest {
 protected:
  void SetUp() override {
    AuthServiceTest::SetUp();
    // The device identity is reached through static calls and can outlast a test, so it is cleared
    // before this test's id is stored, and again in TearDown.
    vsec::VsecRuntime::reset();
    ASSERT_TRUE(vsec::VSECDevice::updateDeviceId(pf::Value::dictionary({{"deviceId", kOpDevice}, {"uuid", "u-7"}})));
    sdk = HUESDK::sharedInstance();
    // Set by hand, so no code module has to run and the posted "otp" is known in advance.
    sdk->setTOKEN(std::string(kToken));
  }
  void TearDown() override { vsec::VsecRuntime::reset(); }

  // The fields of the last request to `route` ("<none>" when there was none).
  Fields lastFields(const std::string& route) {
    // The placeholder makes a missing request differ from the field sets the tests expect. Each
    // match clears the map first, so after two requests to one route only the later one's fields
    // remain.
    Fields fields{{"<none>", ""}};
    for (const auto& r : service->received()) {
      if (r.route != route) continue;
      fields.clear();
      for (const auto& [k, v] : r.fields) fields[k] = v;
    }
    return fields;
  }
  std::vector<std::string> routes() {
    std::vector<std::string> names;
    for (const auto& r : service->received()) names.push_back(r.route);
    return names;
  }
  const sim::AuthService::Received& last() {
    received_ = service->received();
    // The list is kept in a member so that the returned reference stays valid until the next call
    // of last(). back() needs at least one received request, so call this only after something was
    // sent.
    return received_.back();
  }

  // Decodes `code` and waits for the completion.
  Outcome decode(const std::string& code) {
    Outcome outcome;
    sdk->decodingWithTSC(code, outcome.block());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a timeout the caller goes on with an outcome that was not
    // filled in.
    EXPECT_TRUE(waitFor(outcome)) << code;
    return outcome;
  }

  // As a member it is in place before SetUp stores the device id, and goes only after TearDown has
  // reset the runtime.
  pf::testing::ScopedHome home_;
  std::shared_ptr<HUESDK> sdk;
  std::vector<sim::AuthService::Received> received_;
};

TEST_F(HUESDKOperationsTest, AnAuthorisationCodePostsTheTransactionWithTheOneTimeCode) {
  // The text is split at the bars: S1 becomes the system number, m1 the account, and the fourth
  // part is the JSON object to authorise. The third part, x, appears in no posted field.
  const std::string externalText = R"(S1|m1|x|{"description":"pay 12 yuan","businessInfo":"order 7"})";
  const std::string code = service->issueCode("005", externalText);
  const std::string externalId = *vsec::VOVUtils::encodeBase64(externalText);

  Outcome outcome = decode(code);
  // The text after << is evaluated only when the check fails, so the error is dereferenced only
  // when there is one. The same form is used throughout these tests.
  EXPECT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_TRUE(outcome.onMain);
  EXPECT_EQ(outcome.result.get("status").integerValue(), 0);
  EXPECT_TRUE(outcome.result.get("data").get("txId").isString());
  EXPECT_EQ(routes(), (std::vector<std::string>{"validate", "/v1/auth"}));
  EXPECT_TRUE(last().accepted) << last().reason;
  const Fields fields = lastFields("/v1/auth");
  // Compares the whole map, so an extra field fails as surely as a missing one. "data" is compared
  // as text, which fixes the key order too: the two scanned keys first, then deviceId and txId.
  // The business information loses its blanks as well: "order 7" becomes "order7".
  EXPECT_EQ(fields, (Fields{{"otp", kToken},
                            {"systemNo", "S1"},
                            {"systemAccount", "m1"},
                            {"factor", "AUTO"},
                            {"ipAddr", " "},
                            {"deviceId", kOpDevice},
                            // The blanks of the description are gone; the serial id is the externalId text.
                            {"data", R"({"description":"pay12yuan","businessInfo":"order7","deviceId":")" +
                                         std::string(kOpDevice) + R"(","txId":")" + externalId + R"("})"}}));
}

TEST_F(HUESDKOperationsTest, ABindCodeBindsThisDeviceUnderItsModelName) {
  // Set before the decoding, because the bind that follows posts the model name as the alias.
  pf::Device::current().setModel("Brenoxa Phone");
  const std::string code = service->issueCode("000", "S1|m1|x");
  Outcome outcome = decode(code);
  EXPECT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.result.get("message").stringValue(), "bind success");
  EXPECT_EQ(routes(), (std::vector<std::string>{"validate", "/v1/bind"}));
  EXPECT_EQ(lastFields("/v1/bind"), (Fields{{"systemNo", "S1"},
                                            {"deviceId", kOpDevice},
                                            {"systemAccount", "m1"},
                                            {"systemUrl", "Persist"},
                                            {"alias", "Brenoxa Phone"}}));
  // Looks at the service's own record, not only at its reply.
  EXPECT_TRUE(service->isBound("S1", "m1", kOpDevice));
}

TEST_F(HUESDKOperationsTest, UnusableDecodingsFailWith10001AndFollowNothingUp) {
  // Each row breaks one condition. "S1|m1" has two parts where a bind needs three, and the next
  // two leave the system number or the account empty. For type 005 the fourth part must be a JSON
  // object: [1,2] parses but is an array, and pay does not parse at all.
  struct Case {
    const char* name;
    std::string code;
  } cases[] = {
      {"two parts", service->issueCode("000", "S1|m1")},
      {"empty system number", service->issueCode("000", "|m1|x")},
      {"empty account", service->issueCode("005", R"(S1||x|{"description":"d","businessInfo":"b"})")},
      {"authorisation part not an object", service->issueCode("005", "S1|m1|x|[1,2]")},
      {"authorisation part not JSON", service->issueCode("005", "S1|m1|x|pay")},
  };
  for (const Case& c : cases) {
    // The service's list grows from row to row, so the count is taken afresh: the third row starts
    // at 2 and must end at 3.
    const std::size_t before = service->received().size();
    Outcome outcome = decode(c.code);
    EXPECT_TRUE(outcome.result.isNil()) << c.name;
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(outcome.error->code(), 10001) << c.name;
    EXPECT_EQ(outcome.error->domain(), service->baseURL()) << c.name;
    // The user information is the decoding result.
    EXPECT_TRUE(outcome.error->userInfo().get("externalId").isString()) << c.name;
    EXPECT_EQ(service->received().size(), before + 1) << c.name << ": only the decoding was sent";
  }
  EXPECT_FALSE(service->isBound("S1", "m1", kOpDevice));
}

TEST_F(HUESDKOperationsTest, ARefusedDecodingFailsWithTheReplyAsUserInformation) {
  // A code the service never issued: it answers status 3.
  Outcome outcome = decode("00012345678901234567890");
  ASSERT_TRUE(outcome.error);
  // The code is the same as for a decoded but unusable text; the user information tells the two
  // apart, holding the service's status and message here.
  EXPECT_EQ(outcome.error->code(), 10001);
  EXPECT_EQ(outcome.error->userInfo().get("status").integerValue(), 3);
  EXPECT_EQ(outcome.error->userInfo().get("message").stringValue(), "invalid code");
  EXPECT_EQ(routes(), (std::vector<std::string>{"validate"}));
}

TEST_F(HUESDKOperationsTest, TextsThatAreNotCodesAndOtherTypesGetNoAnswer) {
  Outcome outcome;
  // One digit too short: the 23-digit text in the test above is sent for decoding, this one is
  // not.
  sdk->decodingWithTSC("0051234567890123456789", outcome.block());  // 22 digits
  sdk->decodingWithTSC("https://example.org/", outcome.block());
  // Another type is decoded, then nothing more happens.
  sdk->decodingWithTSC(service->issueCode("003", "S1|m1|x"), outcome.block());
  // One outcome serves all three calls, and only the third may reach the service. Its request is
  // awaited first, then settle gives a late completion time to arrive; checking for zero calls at
  // once would prove little.
  ASSERT_TRUE(testing::waitOnMain([&] { return service->received().size() == 1; }));
  settle();
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(routes(), (std::vector<std::string>{"validate"}));
}

TEST_F(HUESDKOperationsTest, WithoutAOneTimeCodeNoAuthorisationIsSent) {
  // Undoes the code that SetUp stored. The direct call then sends nothing, while the scanned code
  // is still decoded, so "validate" is the only request left on the list at the end.
  sdk->setTOKEN(std::nullopt);
  Outcome direct;
  sdk->authVithSystemAccount(std::string("m1"), std::string("S1"), std::string("pay"), std::string("order"),
                             direct.block());
  ASSERT_TRUE(waitFor(direct));
  EXPECT_TRUE(direct.result.isNil());
  EXPECT_TRUE(direct.error);

  Outcome decoded = decode(service->issueCode("005", R"(S1|m1|x|{"description":"d","businessInfo":"b"})"));
  EXPECT_TRUE(decoded.result.isNil());
  EXPECT_TRUE(decoded.error);
  EXPECT_EQ(routes(), (std::vector<std::string>{"validate"}));
}

TEST_F(HUESDKOperationsTest, ConfirmingATransactionPostsTheDeviceAndTheOneTimeCode) {
  // Starts before the call, so that lines logged while the request is built and answered are
  // captured.
  pf::LogCapture log;
  Outcome outcome;
  sdk->authVithSystemAccount(std::string("m1"), std::string("S1"), std::string("e-wallet payment"),
                             std::string(R"({"amount":"12.50"})"), outcome.block());
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(outcome.result.get("message").stringValue(), "success");
  EXPECT_TRUE(last().accepted) << last().reason;
  const Fields fields = lastFields("/v1/auth");
  EXPECT_EQ(fields.at("otp"), kToken);
  EXPECT_EQ(fields.at("deviceId"), kOpDevice);
  // Without a scanned code there is no txId, and deviceId comes first. The description loses its
  // blank, and the business information, itself JSON text, is embedded as a string with its quotes
  // escaped.
  EXPECT_EQ(fields.at("data"), R"({"deviceId":"dev-7","description":"e-walletpayment","businessInfo":"{\"amount\":\"12.50\"}"})");
  // The one-time code is a credential: never in a log line.
  EXPECT_FALSE(log.containsFragment(kToken));
}

TEST_F(HUESDKOperationsTest, AnAuthorisationWithAnAbsentValueIsNotSent) {
  const std::optional<std::string> v = std::string("x");
  // Each row leaves out one of the four values and keeps the rest, so each is shown to be required
  // by itself. The completion must still come, on the main thread, with an error.
  struct Case {
    const char* name;
    std::optional<std::string> account, systemNo, description, businessInfo;
  } cases[] = {
      {"no account", std::nullopt, v, v, v},
      {"no system number", v, std::nullopt, v, v},
      {"no description", v, v, std::nullopt, v},
      {"no business information", v, v, v, std::nullopt},
  };
  for (const Case& c : cases) {
    Outcome outcome;
    sdk->authVithSystemAccount(c.account, c.systemNo, c.description, c.businessInfo, outcome.block());
    ASSERT_TRUE(waitFor(outcome)) << c.name;
    EXPECT_TRUE(outcome.result.isNil()) << c.name;
    EXPECT_TRUE(outcome.error) << c.name;
    EXPECT_TRUE(outcome.onMain) << c.name;
  }
  EXPECT_TRUE(service->received().empty());
}

TEST_F(HUESDKOperationsTest, AKnownTransactionCarriesItsSerialIdUnlessItIsEmptyOrHasABlank) {
  // A serial id with a blank is replaced by an empty one, not stripped as a description is: "Uz
  // F8" gives "", not "UzF8".
  struct Case {
    std::optional<std::string> serialId;
    const char* txId;
  } cases[] = {{std::string("UzF8bTF8"), "UzF8bTF8"}, {std::string(""), ""}, {std::string("Uz F8"), ""}};
  for (const Case& c : cases) {
    // Made anew for each row, because the call writes deviceId and txId into it; a shared one
    // would carry the first row's txId into the second.
    pf::Value data = pf::Value::dictionary({{"description", "d"}});
    Outcome outcome;
    sdk->sendVaildateWithSysAccount(std::string("m1"), std::string("S1"), c.serialId, std::string("123456"), data,
                                    outcome.block());
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    // The caller's dictionary is completed in place.
    EXPECT_EQ(data.get("txId").stringValue(), c.txId);
    EXPECT_EQ(data.get("deviceId").stringValue(), kOpDevice);
    // The code passed as an argument is posted, not the one SetUp stored in the facade.
    EXPECT_EQ(lastFields("/v1/auth").at("otp"), "123456");
    EXPECT_EQ(lastFields("/v1/auth").at("data"),
              std::string(R"({"description":"d","deviceId":"dev-7","txId":")") + c.txId + R"("})");
  }
}

TEST_F(HUESDKOperationsTest, TheOtherOperationsPostThisDeviceAndHandTheReplyOn) {
  service->addBinding("S1", "m1", kOpDevice);
  service->setAlias(kOpDevice, "Pixel");
  service->addPending(kOpDevice, "tx-1", "S1", "m1");
  service->addPending(kOpDevice, "tx-2", "S1", "m1");
  using Block = HUESDK::ResultBlock;
  struct Row {
    // Must match the recorded route exactly; some have a leading slash and some do not.
    const char* route;
    std::function<void(HUESDK&, Block)> call;
    Fields fields;
    std::function<void(const Outcome&)> check;
  };
  const std::optional<std::string> S1 = std::string("S1"), m1 = std::string("m1");
  // The rows share one service and their order matters. getPush expects both pending transactions,
  // so it comes before accept and refuse; "Pixel" is read before the alias is changed to "Tab";
  // unbind comes last, since it removes the binding that the earlier rows look up.
  const Row rows[] = {
      {"/v1/isBound", [&](HUESDK& s, Block b) { s.isBindWithCurrentDeviceWithSystemAccount(m1, S1, b); },
       {{"systemNo", "S1"}, {"deviceId", kOpDevice}, {"systemAccount", "m1"}},
       [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "bound"); }},
      {"/v1/getRefDevicesByAccount",
       [&](HUESDK& s, Block b) { s.getRefDevicesByAccountWithSystemAccount(m1, S1, b); },
       {{"systemNo", "S1"}, {"systemAccount", "m1"}},
       [](const Outcome& o) { EXPECT_EQ(o.result.at(0).get("alias").stringValue(), "Pixel"); }},
      {"v1/listByDevice", [](HUESDK& s, Block b) { s.getRefAccountsByDevicecompleteBlock(b); },
       {{"deviceId", kOpDevice}}, [](const Outcome& o) { EXPECT_EQ(o.result.at(0).get("systemNo").stringValue(), "S1"); }},
      {"/v1/preAuth", [&](HUESDK& s, Block b) { s.preAuthWithSystemNO(S1, m1, b); },
       {{"systemNo", "S1"}, {"ipAddr", ""}, {"systemAccount", "m1"}, {"trustedDeviceToken", ""}},
       [](const Outcome& o) { EXPECT_EQ(o.result.stringValue().size(), 6u); }},
      {"v1/getPush", [](HUESDK& s, Block b) { s.getPushcompleteBlock(b); }, {{"deviceId", kOpDevice}},
       [](const Outcome& o) { EXPECT_EQ(o.result.count(), 2u); }},
      {"/v1/accept",
       [&](HUESDK& s, Block b) {
         // The arguments are all optional strings, so swapping two would still compile; the
         // comparison of the posted fields is what catches it.
         s.checkPassHUEConfirmWithBlock(std::string("246810"), std::string("tx-1"), m1, S1, std::string("Persist"), b);
       },
       {{"systemNo", "S1"}, {"txId", "tx-1"}, {"systemAccount", "m1"}, {"systemUrl", "Persist"}, {"otp", "246810"}},
       [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "accepted"); }},
      {"/v1/refuse",
       [&](HUESDK& s, Block b) { s.checkPassHUECancelWithBlock(std::string("tx-2"), m1, S1, std::string("Persist"), b); },
       {{"systemNo", "S1"}, {"systemAccount", "m1"}, {"txId", "tx-2"}},
       [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "refused"); }},
      {"v1/getDeviceAlias", [&](HUESDK& s, Block b) { s.getDeviceAliasWithSystemNo(S1, b); },
       {{"deviceId", kOpDevice}, {"systemNo", "S1"}}, [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "Pixel"); }},
      {"v1/modifyDeviceAlias", [&](HUESDK& s, Block b) { s.modifyDeviceAliasWithAlias(std::string("Tab"), S1, b); },
       {{"deviceId", kOpDevice}, {"alias", "Tab"}, {"systemNo", "S1"}},
       [](const Outcome& o) { EXPECT_EQ(o.result.stringValue(), "alias changed"); }},
      {"/v1/unbind", [&](HUESDK& s, Block b) { s.userUnBindDeviceWithSystemAccount(m1, S1, b); },
       {{"systemNo", "S1"}, {"deviceId", kOpDevice}, {"systemAccount", "m1"}},
       [&](const Outcome& o) {
         EXPECT_EQ(o.result.stringValue(), "unbind success");
         EXPECT_FALSE(service->isBound("S1", "m1", kOpDevice));
       }},
  };
  for (const Row& row : rows) {
    Outcome outcome;
    row.call(*sdk, outcome.block());
    ASSERT_TRUE(waitFor(outcome)) << row.route;
    EXPECT_FALSE(outcome.error) << row.route << ": " << outcome.error->description();
    // Ties the outcome to this row: the newest request must be the one the call was meant to send.
    EXPECT_EQ(last().route, row.route);
    EXPECT_TRUE(last().accepted) << row.route << ": " << last().reason;
    EXPECT_EQ(lastFields(row.route), row.fields) << row.route;
    row.check(outcome);
  }
}

TEST_F(HUESDKOperationsTest, IsBoundHandsOnTheServiceMessageWithTheRefusal) {
  Outcome outcome;
  sdk->isBindWithCurrentDeviceWithSystemAccount(std::string("m9"), std::string("S1"), outcome.block());
  ASSERT_TRUE(waitFor(outcome));
  // Result and error are both set here, whereas the failures above that send nothing leave the
  // result nil. The caller can show the message and still see the refusal.
  EXPECT_EQ(outcome.result.stringValue(), "not bound");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), 1);
}

TEST_F(HUESDKOperationsTest, WithoutADeviceIdNothingIsSent) {
  vsec::VsecRuntime::reset();
  // Confirms that the reset removed the id stored in SetUp. The one-time code is still set, so the
  // missing id alone must make the authorisation fail.
  ASSERT_FALSE(vsec::VSECDevice::deviceId());
  Outcome bind;
  sdk->userBindDeviceWithSystemAccount(std::string("m1"), std::string("S1"), bind.block());
  ASSERT_TRUE(waitFor(bind));
  EXPECT_TRUE(bind.error);
  Outcome auth;
  sdk->authVithSystemAccount(std::string("m1"), std::string("S1"), std::string("d"), std::string("b"), auth.block());
  ASSERT_TRUE(waitFor(auth));
  EXPECT_TRUE(auth.error);
  EXPECT_TRUE(service->received().empty());
}

TEST_F(HUESDKOperationsTest, OptionalBlocksMayBeLeftOut) {
  sdk->userBindDeviceWithSystemAccount(std::string("m1"), std::string("S1"), nullptr);
  // With no block there is no completion to wait for, so the service's state is polled instead.
  // Waiting here also makes sure the bind has arrived before the unbind is sent.
  ASSERT_TRUE(testing::waitOnMain([&] { return service->isBound("S1", "m1", kOpDevice); }));
  sdk->userUnBindDeviceWithSystemAccount(std::string("m1"), std::string("S1"), nullptr);
  ASSERT_TRUE(testing::waitOnMain([&] { return !service->isBound("S1", "m1", kOpDevice); }));
}


// The app confirms from the page's script thread: the request is still built
// with this device's id and the current code, and the answer comes on main.
TEST_F(HUESDKOperationsTest, AnOperationCalledOffTheMainThreadIsAnsweredOnIt) {
  Outcome outcome;
  std::thread caller([&] {
    sdk->authVithSystemAccount(std::string("m1"), std::string("S1"), std::string("d"), std::string("b"),
                               outcome.block());
  });
  // The join only ends the call itself; the answer is awaited separately on this thread. It also
  // keeps the thread from using the captured locals after they are gone.
  caller.join();
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_TRUE(outcome.onMain);
  EXPECT_FALSE(outcome.error) << outcome.error->description();
  EXPECT_EQ(lastFields("/v1/auth").at("deviceId"), kOpDevice);
  EXPECT_EQ(lastFields("/v1/auth").at("otp"), kToken);
}

// The stand-in refuses authorisations and binds a real service would: a
// wrong fixed value, data naming another device, a bind without an alias.
TEST_F(HUESDKOperationsTest, TheServiceRefusesMalformedAuthorisationsAndBinds) {
  // Starts from a complete authorisation and overwrites only the given fields, so each refusal
  // below comes from one change: a different factor, an empty address instead of a single blank,
  // dev-8 in the data beside dev-7 in the field, or a txId that is a number instead of a string.
  auto fields = [](std::initializer_list<pf::Dictionary::Entry> changes) {
    pf::Value f = pf::Value::dictionary({{"otp", "123456"}, {"systemNo", "S1"}, {"systemAccount", "m1"},
                                         {"factor", "AUTO"}, {"ipAddr", " "}, {"deviceId", kOpDevice},
                                         {"data", R"({"deviceId":"dev-7"})"}});
    for (const auto& [k, v] : changes) f.set(k, v);
    return f;
  };
  const pf::Value refused[] = {
      fields({{"factor", "MANUAL"}}),
      fields({{"ipAddr", ""}}),
      fields({{"data", R"({"deviceId":"dev-8"})"}}),
      fields({{"data", R"({"deviceId":"dev-7","txId":5})"}}),
  };
  for (const pf::Value& f : refused) {
    Outcome outcome;
    // Goes to the network manager directly, because the facade fills in the fixed values itself
    // and offers no way to send wrong ones.
    HUE_NetAPIManager::sharedManager()->sendVaildate(f, outcome.block());
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_TRUE(outcome.error) << f.description();
    EXPECT_FALSE(last().accepted);
  }
  Outcome bind;
  HUE_NetAPIManager::sharedManager()->request_RarizozAccountBindParamsWithBlock(
      std::string(kOpDevice), std::string("m1"), std::string("S1"), std::string("Persist"), std::string(""),
      bind.block());
  ASSERT_TRUE(waitFor(bind));
  EXPECT_TRUE(bind.error);
  // The reason shows that the empty alias, the last argument, caused the refusal and not another
  // field.
  EXPECT_EQ(last().reason, "alias is empty");
}

}  // namespace
}  // namespace auth
