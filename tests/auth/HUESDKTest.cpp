// The authorisation SDK's facade over its default service, the scriptable
// stand-in: the reply rules of each operation, completions on the main queue
// and once, and codes that are not authorisation codes never answered.
#include <gtest/gtest.h>

#include <atomic>

#include "auth/HUESDK.h"
#include "platform/foundation/RunLoop.h"
#include "sim/hue/HUEStandIn.h"

namespace auth {
namespace {

// Turns the main loop until the predicate holds or the limit of 60 runs out, and returns whether
// it held. Completions arrive on the main queue, so a plain blocking wait would never see them.
bool until(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

class HUESDKTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::HUEStandIn::shared().reset(); }
  sim::HUEStandIn& standIn = sim::HUEStandIn::shared();
};

TEST_F(HUESDKTest, ConfigurationIsKept) {
  HUESDK::setDefaultAppId("2016");
  HUESDK::setDefaultAppKey("3fd2532918cca4358c1f305cc0abd90e");
  HUESDK::setAppURL("https://auth.example/");
  EXPECT_EQ(HUESDK::defaultAppId(), "2016");
  EXPECT_EQ(HUESDK::defaultAppKey(), "3fd2532918cca4358c1f305cc0abd90e");
  EXPECT_EQ(HUESDK::appURL(), "https://auth.example/");
  EXPECT_EQ(HUESDK::sharedInstance(), HUESDK::sharedInstance());
}

TEST_F(HUESDKTest, InitCompletesOnceOnTheMainQueue) {
  auto sdk = HUESDK::sharedInstance();
  EXPECT_FALSE(sdk->hasInit());
  int runs = 0;
  bool onMain = false;
  sdk->initSDKCompletedBlock([&] {
    ++runs;
    onMain = pf::RunLoop::isMainThread();
  });
  ASSERT_TRUE(until([&] { return runs == 1; }));
  EXPECT_TRUE(onMain);
  EXPECT_TRUE(sdk->hasInit());
  // The predicate never holds, so the loop turns for the full 0.1 and a second completion would
  // have time to show itself.
  pf::RunLoop::main().runUntil([] { return false; }, 0.1);
  EXPECT_EQ(runs, 1);
  // No completion at all is fine too.
  sdk->initSDKCompletedBlock(nullptr);
  // Both start-up calls reach the service, including the one without a block.
  EXPECT_EQ(standIn.calls().size(), 2u);
}

// The flags are kept apart per operation because a refusal is reported differently: isBound hands
// over the message along with the error, while auth and unbind give the error alone.
struct ReplyCase {
  const char* name;
  sim::HUEStandIn::Answer answer;
  bool expectResult;   // auth/decode: result object present
  bool expectText;     // isBound: message present
  bool expectError;    // auth
  bool boundError;     // isBound
};

TEST_F(HUESDKTest, ReplyRulesOfEachOperation) {
  // In the refused row, status 12 gives auth no result and error 12, isBound the text "device not
  // bound" with an error, unbind an error without text, and decode an error whose userInfo holds a
  // message.
  const ReplyCase cases[] = {
      {"ok", {0, "bound", pf::Value("x"), false}, true, true, false, false},
      {"refused", {12, "device not bound", pf::Value(), false}, false, true, true, true},
      {"no reply", {0, "", pf::Value(), true}, false, false, true, true},
  };
  auto sdk = HUESDK::sharedInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* op : {"auth", "isBound", "unbind", "decode"}) standIn.setAnswer(op, c.answer);

    // The four operations are in flight together and write to these locals by reference, so the
    // loop must not move on until all four have counted themselves in `done`.
    std::atomic<int> done{0};
    pf::Value authResult;
    pf::ErrorPtr authError;
    sdk->authVithSystemAccount("acc", "SYS", "pay", "{\"amount\":1}", [&](pf::Value r, pf::ErrorPtr e) {
      EXPECT_TRUE(pf::RunLoop::isMainThread());
      authResult = r;
      authError = e;
      ++done;
    });
    std::optional<std::string> boundText;
    pf::ErrorPtr boundErr;
    sdk->isBindWithCurrentDeviceWithSystemAccount("acc", "SYS", [&](std::optional<std::string> t, pf::ErrorPtr e) {
      EXPECT_TRUE(pf::RunLoop::isMainThread());
      boundText = t;
      boundErr = e;
      ++done;
    });
    std::optional<std::string> unbindText;
    pf::ErrorPtr unbindErr;
    sdk->userUnBindDeviceWithSystemAccount("acc", "SYS", [&](std::optional<std::string> t, pf::ErrorPtr e) {
      unbindText = t;
      unbindErr = e;
      ++done;
    });
    pf::Value decoded;
    pf::ErrorPtr decodeErr;
    sdk->decodingWithTSC("TSC-1", [&](pf::Value r, pf::ErrorPtr e) {
      decoded = r;
      decodeErr = e;
      ++done;
    });
    ASSERT_TRUE(until([&] { return done == 4; }));

    EXPECT_EQ(authResult.isDictionary(), c.expectResult);
    EXPECT_EQ(authError != nullptr, c.expectError);
    EXPECT_EQ(boundText.has_value(), c.expectText);
    if (boundText) {
      EXPECT_EQ(*boundText, c.answer.message);
    }
    EXPECT_EQ(boundErr != nullptr, c.boundError);
    // Unbind gives either a text or an error, not both.
    EXPECT_EQ(unbindText.has_value(), !c.expectError);
    EXPECT_EQ(unbindErr != nullptr, c.expectError);
    // Decoding always carries a message: in the result or in the error.
    if (c.expectResult) {
      EXPECT_EQ(decoded.get("message").string(), c.answer.message);
      EXPECT_FALSE(decodeErr);
    } else {
      ASSERT_TRUE(decodeErr);
      EXPECT_TRUE(decodeErr->userInfo().get("message").isString());
    }
    // Without a reply there is no service status to compare, so the error's code is checked for
    // the refused row only.
    if (c.answer.status != 0 && !c.answer.noReply) {
      EXPECT_EQ(authError->code(), c.answer.status);
    }
  }
  auto calls = standIn.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].operation, "auth");
  // The first recorded call belongs to the first row, and its arguments must keep the order in
  // which the caller gave them.
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>({"acc", "SYS", "pay", "{\"amount\":1}"}));
}

TEST_F(HUESDKTest, TextsThatAreNotCodesAreNeverAnswered) {
  standIn.setIsCode([](const std::string& text) { return text.rfind("TSC-", 0) == 0; });
  bool called = false;
  HUESDK::sharedInstance()->decodingWithTSC("http://shop.example/item", [&](pf::Value, pf::ErrorPtr) { called = true; });
  pf::RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_FALSE(called);
  // The text does reach the service and is recorded; it is only the completion that stays unused.
  EXPECT_EQ(standIn.calls().size(), 1u);
}

// Another service replaces the stand-in; its answers go through the same rules.
TEST_F(HUESDKTest, AReplacementServiceIsUsed) {
  // Answers auth inside the call itself with status 5 and no error object, so the facade has to
  // build the error from the reply.
  struct Refusing : HUESDKService {
    void initSDK(std::function<void()>) override {}
    void auth(const std::string&, const std::string&, const std::string&, const std::string&, Reply r) override {
      r(pf::Value::dictionary({{"status", 5}, {"message", "no"}}), nullptr);
    }
    void isBound(const std::string&, const std::string&, Reply) override {}
    void unbind(const std::string&, const std::string&, Reply) override {}
    bool decode(const std::string&, Reply) override { return false; }
  };
  HUESDK::setService(std::make_shared<Refusing>());
  pf::ErrorPtr error;
  bool done = false;
  HUESDK::sharedInstance()->authVithSystemAccount("a", "b", "c", "d", [&](pf::Value r, pf::ErrorPtr e) {
    EXPECT_TRUE(r.isNil());
    error = e;
    done = true;
  });
  // The service has already replied by now, yet the completion is still waiting on the main queue.
  // Callers can rely on it not running before their call returns.
  EXPECT_FALSE(done);  // never inline
  ASSERT_TRUE(until([&] { return done; }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 5);
  EXPECT_TRUE(standIn.calls().empty());
  // The service is set for the whole class, not one instance, so the replacement is taken out
  // again for later tests.
  HUESDK::setService(nullptr);
}

}  // namespace
}  // namespace auth
