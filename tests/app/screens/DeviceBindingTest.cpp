// The device-binding check of the purchase pages (the page's thread waits for
// the authorisation SDK's main-queue answer) and the unbinding of the account
// pages, on the real SDK against the service stand-ins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "app/Tools.h"
#include "app/screens/BaseMineViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "auth/HUEGlobalConf.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/AlertView.h"
#include "tests/app/screens/AuthorisationPeers.h"
#include "tests/app/screens/ScreensFixture.h"
#include "tests/support/ClosedPort.h"

using namespace app;

namespace screens_test {
namespace {

constexpr const char* kSystemNo = "b15e8d2a07c94f63e8a1d05b7c3f92e4";
constexpr const char* kAccount = "13800138000";

sim::AuthService::RouteFault noReply() {
  sim::AuthService::RouteFault fault;
  fault.dropConnection = true;
  return fault;
}

sim::AuthService::RouteFault refusal(std::int64_t status, const std::string& message) {
  sim::AuthService::RouteFault fault;
  fault.status = status;
  fault.message = message;
  return fault;
}

class DeviceBindingTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    std::filesystem::copy_file(BRENOXA_SOURCE_DIR "/resources/Settings.plist",
                               bundle_.file("Settings.plist"));
    Tools::setLoginUser(pf::Value(kAccount));
    for (const char* page : {"purchase_station", "purchase_dealer", "my_station", "my_dealer"}) {
      writePage(std::string(page) + ".html", "<p>page</p>");
    }
    peers_ = std::make_unique<AuthorisationPeers>(home_.path());
    ASSERT_TRUE(peers_->startSDK());
    deviceId_ = AuthorisationPeers::deviceId();
  }
  void TearDown() override {
    ScreensTest::TearDown();
    peers_.reset();
  }

  // The fields of each request the service received on `route`.
  std::vector<std::map<std::string, std::string>> asked(const std::string& route) const {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& r : peers_->received(route)) out.emplace_back(r.fields.begin(), r.fields.end());
    return out;
  }
  void expectAskedForTheAccount(const std::string& route, std::size_t count) const {
    const auto requests = asked(route);
    ASSERT_EQ(requests.size(), count);
    for (auto fields : requests) {
      EXPECT_EQ(fields["systemAccount"], kAccount);
      EXPECT_EQ(fields["systemNo"], kSystemNo);
      EXPECT_EQ(fields["deviceId"], deviceId_);
    }
  }

  std::unique_ptr<AuthorisationPeers> peers_;
  std::string deviceId_;
};

TEST_F(DeviceBindingTest, ThePageGetsTureOnlyForAMessageWithoutAnError) {
  struct Case {
    const char* name;
    bool bound;
    std::optional<sim::AuthService::RouteFault> fault;
    const char* expected;
    bool alert;
  };
  const std::vector<Case> cases = {
      // The service's "not bound" comes with its message and an error.
      {"not bound", false, std::nullopt, "false", true},
      {"bound", true, std::nullopt, "ture", false},
      {"no reply", true, noReply(), "false", true},
      {"a refusal with a message", true, refusal(3, "设备未绑定"), "false", true},
  };
  auto screen = show<StationPurchaseController>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bound) peers_->auth().addBinding(kSystemNo, kAccount, deviceId_);
    if (c.fault) {
      peers_->auth().setFault("/v1/isBound", *c.fault);
    } else {
      peers_->auth().clearFault("/v1/isBound");
    }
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
  // Every call asked the service again, for the signed-in account and this device.
  expectAskedForTheAccount("/v1/isBound", cases.size());
}

TEST_F(DeviceBindingTest, TwoPagesOneAfterTheOtherEachGetTheirOwnAnswer) {
  auto station = show<StationPurchaseController>();
  auto dealer = show<DealerPurchaseController>();
  peers_->auth().addBinding(kSystemNo, kAccount, deviceId_);
  EXPECT_EQ(eval(*station, "native.getBindWithCurrentDevice()"), "ture");
  peers_->auth().setFault("/v1/isBound", noReply());
  EXPECT_EQ(eval(*dealer, "native.getBindWithCurrentDevice()"), "false");
  expectAskedForTheAccount("/v1/isBound", 2);
}

TEST_F(DeviceBindingTest, ACallOnTheMainThreadIsAnsweredFalseAtOnce) {
  auto screen = std::make_shared<DealerPurchaseController>();
  EXPECT_EQ(screen->getBindWithCurrentDevice(), "false");
  // The page's other call, made afterwards, asks the service: by its answer,
  // a request the first call had sent would have been recorded too.
  // Shared with the callback: a failed wait ends the test before it runs.
  auto answered = std::make_shared<bool>(false);
  screen->isBindWithCurrentDevice([answered](std::string) { *answered = true; });
  ASSERT_TRUE(until([&] { return *answered; }));
  EXPECT_EQ(asked("/v1/isBound").size(), 1u);
}

// A service that does not answer: the page's call gives up after ten seconds
// of clock time with "false" and the alert; the answer that comes after that
// (the connection closing) is dropped.
TEST_F(DeviceBindingTest, ASilentServiceGivesFalseAfterTheTimeOut) {
  sim::AuthService::RouteFault silent;
  silent.noAnswer = true;
  peers_->auth().setFault("/v1/isBound", silent);
  auto screen = show<StationPurchaseController>();
  // From the real "now": certificates and signatures stay valid.
  pf::ScopedVirtualClock clock(pf::SystemClock().wallNow());

  auto result = std::make_shared<std::optional<std::string>>();
  screen->webOne()->stringByEvaluatingJavaScriptFromString(
      "native.getBindWithCurrentDevice()", [result](std::string text) { *result = text; });
  ASSERT_TRUE(until([&] {
    for (const auto& request : peers_->auth().server().requests()) {
      if (request.path.size() >= 11 && request.path.compare(request.path.size() - 11, 11, "/v1/isBound") == 0) {
        return true;
      }
    }
    return false;
  }));
  clock.advance(9.5);
  pf::RunLoop::main().runUntil([] { return false; }, 0.3);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);

  clock.advance(0.6);
  ASSERT_TRUE(until([&] { return result->has_value() && pf::AlertRegistry::count() == 1; }));
  EXPECT_EQ(**result, "false");
  EXPECT_EQ(pf::AlertRegistry::topAlert()->message(), "请先绑定安全盾");
  ASSERT_TRUE(pf::AlertRegistry::tap(0));

  // The held request ends with the service; its late failure shows nothing.
  peers_->auth().stop();
  // A later call goes where nothing answers (a port kept bound and not
  // listening; the stopped service's port may be another program's by now)
  // and is refused; it is answered after the held request's failure has come
  // back: only its own alert shows.
  const pf::testing::ClosedPort closed;
  auth::HUEGlobalConf::sharedInstance().setSDCAPPCINFIG_tscSecuridRest("https://" + closed.hostAndPort() +
                                                                       "/hue/rest");
  // Shared with the callback: a failed wait ends the test before it runs.
  auto answered = std::make_shared<bool>(false);
  screen->isBindWithCurrentDevice([answered](std::string) { *answered = true; });
  ASSERT_TRUE(until([&] { return *answered; }));
  EXPECT_EQ(pf::AlertRegistry::count(), 1u);
}

// Threads that ask at the same time each wait for the answer to their own
// query, however the answers are ordered: four accounts, the even ones bound;
// each later query is answered sooner.
TEST_F(DeviceBindingTest, CallsWaitingTogetherEachGetTheAnswerToTheirOwnQuery) {
  auto screen = std::make_shared<StationPurchaseController>();
  constexpr int kThreads = 4;
  auto accountOf = [](int i) { return "1380013800" + std::to_string(i); };
  for (int i = 0; i < kThreads; i += 2) peers_->auth().addBinding(kSystemNo, accountOf(i), deviceId_);

  std::vector<std::string> answers(kThreads);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  // However the test ends (a failed check returns at once), the threads are
  // joined before what they write goes: each call gives up after its time-out.
  struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll() {
      for (auto& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joinAll{threads};
  for (int i = 0; i < kThreads; ++i) {
    sim::AuthService::RouteFault later;
    later.delay = std::chrono::milliseconds(500 * (kThreads - i));
    peers_->auth().setFault("/v1/isBound", later);
    Tools::setLoginUser(pf::Value(accountOf(i)));
    const std::size_t before = peers_->auth().server().requestCount();
    threads.emplace_back([&, i] {
      answers[i] = screen->getBindWithCurrentDevice();
      done.fetch_add(1);
    });
    // The query has reached the service (and so read its account) before
    // the next account is signed in.
    ASSERT_TRUE(until([&] { return peers_->auth().server().requestCount() > before; }));
  }
  ASSERT_TRUE(until([&] { return done.load() == kThreads; }));
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(answers[i], i % 2 == 0 ? "ture" : "false") << i;
  EXPECT_EQ(pf::AlertRegistry::count(), 2u);
}

TEST_F(DeviceBindingTest, UnbindingShowsTheServicesMessageOnlyOnSuccess) {
  struct Case {
    const char* name;
    bool bound;
    std::optional<sim::AuthService::RouteFault> fault;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"unbound", true, std::nullopt, "unbind success"},
      {"not bound", false, std::nullopt, "解绑失败"},
      {"refused", true, refusal(5, "该设备不能解绑"), "解绑失败"},
      {"no reply", true, noReply(), "解绑失败"},
  };
  auto station = show<StationMineController>();
  auto dealer = show<DealerMineController>();
  bool useStation = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bound) peers_->auth().addBinding(kSystemNo, kAccount, deviceId_);
    if (c.fault) {
      peers_->auth().setFault("/v1/unbind", *c.fault);
    } else {
      peers_->auth().clearFault("/v1/unbind");
    }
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
    if (!c.fault && c.bound) {
      EXPECT_FALSE(peers_->auth().isBound(kSystemNo, kAccount, deviceId_));
    }
  }
  expectAskedForTheAccount("/v1/unbind", cases.size());
}

}  // namespace
}  // namespace screens_test
