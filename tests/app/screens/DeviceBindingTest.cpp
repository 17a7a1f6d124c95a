// The device-binding check of the purchase pages (the page's thread waits for
// the authorisation SDK's main-queue answer) and the unbinding of the account
// pages, against the SDK's stand-in or a service the test answers itself.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/Tools.h"
#include "app/screens/BaseMineViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "auth/HUESDK.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"
#include "platform/uikit/AlertView.h"
#include "sim/hue/HUEStandIn.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

constexpr const char* kSystemNo = "b15e8d2a07c94f63e8a1d05b7c3f92e4";
constexpr const char* kAccount = "13800138000";

// A binding service that answers only when the test says so; it remembers
// each query's reply and the thread that asked.
class HeldService : public auth::HUESDKService {
 public:
  struct Query {
    std::thread::id thread;
    Reply reply;
  };
  void initSDK(std::function<void()>) override {}
  void auth(const std::string&, const std::string&, const std::string&, const std::string&, Reply) override {}
  void isBound(const std::string&, const std::string&, Reply reply) override {
    pf::MutexLock lock(mutex_);
    queries_.push_back({std::this_thread::get_id(), std::move(reply)});
  }
  void unbind(const std::string&, const std::string&, Reply) override {}
  bool decode(const std::string&, Reply) override { return false; }

  std::vector<Query> queries() {
    pf::MutexLock lock(mutex_);
    return queries_;
  }

 private:
  pf::Mutex mutex_;
  std::vector<Query> queries_ PF_GUARDED_BY(mutex_);
};

pf::Value boundReply(const std::string& message) {
  return pf::Value::dictionary({{"status", 0}, {"message", message}});
}

class DeviceBindingTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    std::filesystem::copy_file(BRENOXA_SOURCE_DIR "/resources/Settings.plist",
                               bundle_.file("Settings.plist"));
    sim::HUEStandIn::shared().reset();
    Tools::setLoginUser(pf::Value(kAccount));
    for (const char* page : {"purchase_station", "purchase_dealer", "my_station", "my_dealer"}) {
      writePage(std::string(page) + ".html", "<p>page</p>");
    }
  }
  void TearDown() override {
    auth::HUESDK::setService(nullptr);
    ScreensTest::TearDown();
  }

  static std::vector<sim::HUEStandIn::Call> callsOf(const std::string& operation) {
    std::vector<sim::HUEStandIn::Call> out;
    for (const auto& call : sim::HUEStandIn::shared().calls()) {
      if (call.operation == operation) out.push_back(call);
    }
    return out;
  }
};

sim::HUEStandIn::Answer noReply() {
  sim::HUEStandIn::Answer answer;
  answer.noReply = true;
  return answer;
}

TEST_F(DeviceBindingTest, ThePageGetsTureOnlyForAMessageWithoutAnError) {
  struct Case {
    const char* name;
    sim::HUEStandIn::Answer answer;
    const char* expected;
    bool alert;
  };
  const std::vector<Case> cases = {
      {"bound", {0, "已绑定", pf::Value(), false}, "ture", false},
      {"no reply", noReply(), "false", true},
      {"a message with an error", {3, "设备未绑定", pf::Value(), false}, "false", true},
  };
  auto screen = show<StationPurchaseController>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::HUEStandIn::shared().setAnswer("isBound", c.answer);
    EXPECT_EQ(eval(*screen, "native.getBindWithCurrentDevice()"), c.expected);
    // The alert is up by the time the page has its answer.
    ASSERT_EQ(pf::AlertRegistry::count(), c.alert ? 1u : 0u);
    if (c.alert) {
      auto alert = pf::AlertRegistry::topAlert();
      EXPECT_EQ(alert->title(), "");
      EXPECT_EQ(alert->message(), "请先绑定安全盾");
      EXPECT_EQ(alert->numberOfButtons(), 1);
      EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
      ASSERT_TRUE(pf::AlertRegistry::tap(0));
    }
  }
  // Every call asked the service again, for the signed-in account.
  const auto asked = callsOf("isBound");
  ASSERT_EQ(asked.size(), cases.size());
  for (const auto& call : asked) EXPECT_EQ(call.arguments, std::vector<std::string>({kAccount, kSystemNo}));
}

TEST_F(DeviceBindingTest, TwoPagesOneAfterTheOtherEachGetTheirOwnAnswer) {
  auto station = show<StationPurchaseController>();
  auto dealer = show<DealerPurchaseController>();
  sim::HUEStandIn::shared().setAnswer("isBound", {0, "已绑定", pf::Value(), false});
  EXPECT_EQ(eval(*station, "native.getBindWithCurrentDevice()"), "ture");
  sim::HUEStandIn::shared().setAnswer("isBound", noReply());
  EXPECT_EQ(eval(*dealer, "native.getBindWithCurrentDevice()"), "false");
  EXPECT_EQ(callsOf("isBound").size(), 2u);
}

TEST_F(DeviceBindingTest, ACallOnTheMainThreadIsAnsweredFalseAtOnce) {
  auto screen = std::make_shared<DealerPurchaseController>();
  EXPECT_EQ(screen->getBindWithCurrentDevice(), "false");
  pf::RunLoop::main().runUntil([] { return false; }, 0.1);
  EXPECT_TRUE(callsOf("isBound").empty());
}

// A service that never answers: the page's call gives up after ten seconds
// of clock time with "false" and the alert; the answer that comes after that
// is dropped.
TEST_F(DeviceBindingTest, ASilentServiceGivesFalseAfterTheTimeOut) {
  auto held = std::make_shared<HeldService>();
  auth::HUESDK::setService(held);
  auto screen = show<StationPurchaseController>();
  pf::ScopedVirtualClock clock;

  auto result = std::make_shared<std::optional<std::string>>();
  screen->webOne()->stringByEvaluatingJavaScriptFromString(
      "native.getBindWithCurrentDevice()", [result](std::string text) { *result = text; });
  ASSERT_TRUE(until([&] { return held->queries().size() == 1; }));
  clock.advance(9.5);
  pf::RunLoop::main().runUntil([] { return false; }, 0.3);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);

  clock.advance(0.6);
  ASSERT_TRUE(until([&] { return result->has_value() && pf::AlertRegistry::count() == 1; }));
  EXPECT_EQ(**result, "false");
  EXPECT_EQ(pf::AlertRegistry::topAlert()->message(), "请先绑定安全盾");
  ASSERT_TRUE(pf::AlertRegistry::tap(0));

  held->queries()[0].reply(pf::Value(), pf::Error::withMessage("NSURLErrorDomain", -1001, "late"));
  pf::RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);
}

// Threads that ask at the same time each wait for the answer to their own
// query, however the answers are ordered.
TEST_F(DeviceBindingTest, CallsWaitingTogetherEachGetTheAnswerToTheirOwnQuery) {
  auto held = std::make_shared<HeldService>();
  auth::HUESDK::setService(held);
  auto screen = std::make_shared<StationPurchaseController>();

  constexpr int kThreads = 4;
  std::vector<std::thread::id> ids(kThreads);
  std::vector<std::string> answers(kThreads);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ids[i] = std::this_thread::get_id();
      answers[i] = screen->getBindWithCurrentDevice();
      done.fetch_add(1);
    });
  }
  ASSERT_TRUE(until([&] { return held->queries().size() == kThreads; }));
  // Answer in reverse order: even threads are bound, odd ones get no reply.
  auto queries = held->queries();
  for (auto it = queries.rbegin(); it != queries.rend(); ++it) {
    int index = 0;
    while (index < kThreads && ids[index] != it->thread) ++index;
    ASSERT_LT(index, kThreads);
    if (index % 2 == 0) {
      it->reply(boundReply("bound " + std::to_string(index)), nullptr);
    } else {
      it->reply(pf::Value(), pf::Error::withMessage("NSURLErrorDomain", -1009, "offline"));
    }
  }
  ASSERT_TRUE(until([&] { return done.load() == kThreads; }));
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(answers[i], i % 2 == 0 ? "ture" : "false") << i;
  EXPECT_EQ(pf::AlertRegistry::count(), 2u);
}

TEST_F(DeviceBindingTest, UnbindingShowsTheServicesMessageOnlyOnSuccess) {
  struct Case {
    const char* name;
    sim::HUEStandIn::Answer answer;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"unbound", {0, "解绑成功", pf::Value(), false}, "解绑成功"},
      {"refused", {5, "该设备不能解绑", pf::Value(), false}, "解绑失败"},
      {"no reply", noReply(), "解绑失败"},
  };
  auto station = show<StationMineController>();
  auto dealer = show<DealerMineController>();
  bool useStation = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::HUEStandIn::shared().setAnswer("unbind", c.answer);
    const BaseVController& screen = useStation ? static_cast<BaseVController&>(*station) : *dealer;
    useStation = !useStation;
    // The page hears nothing back.
    EXPECT_EQ(eval(screen, "String(native.unband())"), "undefined");
    ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
    auto alert = pf::AlertRegistry::topAlert();
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->message(), c.shown);
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    ASSERT_TRUE(pf::AlertRegistry::tap(0));
  }
  const auto asked = callsOf("unbind");
  ASSERT_EQ(asked.size(), cases.size());
  for (const auto& call : asked) EXPECT_EQ(call.arguments, std::vector<std::string>({kAccount, kSystemNo}));
}

}  // namespace
}  // namespace screens_test
