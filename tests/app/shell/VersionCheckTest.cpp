// The version check at start-up against the app-server stand-in: the update
// alert's buttons, the store link, and the replies that end it silently.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Settings.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "sim/HttpServer.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/support/ClosedPort.h"
#include "ui/OVProgressHUD.h"

namespace shell_test {
namespace {

// The overlay has left the screen. (Its isVisible() stays true after a
// dismissal without a mask: the fade-out clears the box, not the overlay.)
bool overlayGone() { return ui::OVProgressHUD::sharedView().superview() == nullptr; }

// A fault with one switch on.
sim::Fault fault(bool sim::Fault::*flag) {
  sim::Fault f;
  f.*flag = true;
  return f;
}

class VersionCheckTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The overlay shows (and fades) in a window.
    window_ = std::make_shared<pf::Window>();
    window_->makeKeyAndVisible();
  }
  std::shared_ptr<pf::Window> window_;

  // Runs one check and waits until its reply has been handled.
  void check(const std::shared_ptr<app::AppDelegate>& delegate) {
    logs_.clear();
    delegate->VersionButton();
    ASSERT_TRUE(until([&] { return logs_.containsFragment("version check:"); }))
        << "the reply was never handled";
    settle();
  }
  static std::vector<std::string> buttonsOf(const std::shared_ptr<pf::AlertView>& alert) {
    std::vector<std::string> titles;
    for (std::int64_t i = 0; i < alert->numberOfButtons(); ++i) titles.push_back(alert->buttonTitleAtIndex(i));
    return titles;
  }
  static void closeAlerts() {
    while (pf::AlertRegistry::topAlert()) pf::AlertRegistry::tap(0);
  }
};

TEST_F(VersionCheckTest, ComparesTheVersionsAsTextAndOffersTheRightButtons) {
  auto delegate = installDelegate();
  struct Case {
    const char* server;
    bool forced;
    std::vector<std::string> buttons;  // empty: no alert
  } cases[] = {
      {"1.0.0", false, {}},
      {"1.0.0", true, {}},
      {"1.0", false, {"前往更新", "知道了"}},  // not an ordering: 1.0 is not 1.0.0
      {"0.9", false, {"前往更新", "知道了"}},  // an older server version too
      {"2.0.0", true, {"前往更新"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + (c.forced ? " forced" : ""));
    server_->setVersion(c.server, c.forced);
    check(delegate);
    auto alert = pf::AlertRegistry::topAlert();
    if (c.buttons.empty()) {
      EXPECT_FALSE(alert);
    } else {
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->title(), "请更新marvosta");
      EXPECT_EQ(alert->message(), "");
      EXPECT_EQ(buttonsOf(alert), c.buttons);
      EXPECT_EQ(pf::AlertRegistry::count(), 1u);
    }
    EXPECT_TRUE(until(overlayGone));
    closeAlerts();
    settle();
  }
  auto requests = server_->requestsTo(sim::AppServer::kVersion);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "platform=ios");
}

TEST_F(VersionCheckTest, OnlyTheFirstButtonOpensTheStorePage) {
  auto delegate = installDelegate();
  const std::string store = pf::Settings::string("AppStoreURL");
  ASSERT_FALSE(store.empty());
  server_->setVersion("9.9", false);

  check(delegate);
  ASSERT_TRUE(pf::AlertRegistry::tap(1));  // 知道了
  settle();
  EXPECT_TRUE(pf::Application::shared().openedURLs().empty());
  EXPECT_FALSE(pf::AlertRegistry::topAlert()) << "the alert came back";

  check(delegate);
  ASSERT_TRUE(pf::AlertRegistry::tap(0));  // 前往更新
  ASSERT_TRUE(until([] { return !pf::Application::shared().openedURLs().empty(); }));
  EXPECT_EQ(pf::Application::shared().openedURLs(), std::vector<std::string>{store});

  // Another alert's dismissal is none of the check's business.
  auto other = pf::AlertView::make("支付结果", "", delegate, "OK");
  other->show();
  settle();
  ASSERT_TRUE(pf::AlertRegistry::tap(0));
  settle();
  EXPECT_EQ(pf::Application::shared().openedURLs().size(), 1u);
}

TEST_F(VersionCheckTest, RepliesWithoutAVersionEndTheCheckSilently) {
  auto delegate = installDelegate();
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"resData null", [&] { server_->forceResCode(sim::AppServer::kVersion, 1); }},
      {"not JSON", [&] { server_->setFault(sim::AppServer::kVersion, fault(&sim::Fault::garbageBody)); }},
      {"connection dropped",
       [&] { server_->setFault(sim::AppServer::kVersion, fault(&sim::Fault::dropConnection)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearResCode(sim::AppServer::kVersion);
    server_->clearFault(sim::AppServer::kVersion);
    server_->setVersion("7.0", true);
    c.arrange();
    check(delegate);
    EXPECT_FALSE(pf::AlertRegistry::topAlert());
    EXPECT_TRUE(until(overlayGone));
    closeAlerts();
  }
}

TEST_F(VersionCheckTest, NoServerAtAllEndsTheCheckSilently) {
  auto delegate = installDelegate();
  const pf::testing::ClosedPort closed;
  useServer(closed.url("/breno-mobile/"));
  check(delegate);
  EXPECT_FALSE(pf::AlertRegistry::topAlert());
}

TEST_F(VersionCheckTest, AReplyPastTheTimeOutEndsTheCheckSilently) {
  auto delegate = installDelegate();
  server_->setVersion("7.0", true);
  sim::Fault late;
  late.delay = std::chrono::seconds(14);
  server_->setFault(sim::AppServer::kVersion, late);
  check(delegate);
  // Had the request waited for the answer, its forced update would show.
  EXPECT_FALSE(pf::AlertRegistry::topAlert());
}

TEST_F(VersionCheckTest, AnEnvelopeWithoutResDataOffersTheUpdate) {
  // The stand-in always sends resData, so a server of the test's own.
  auto odd = sim::HttpServer::start();
  sim::Reply reply;
  reply.contentType = "application/json";
  reply.body = R"({"resCode":0})";
  odd->route("GET", std::string("/breno-mobile/") + sim::AppServer::kVersion, reply);
  useServer(odd->url("/breno-mobile/"));
  auto delegate = installDelegate();
  check(delegate);
  auto alert = pf::AlertRegistry::topAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(buttonsOf(alert), (std::vector<std::string>{"前往更新", "知道了"}));
}

}  // namespace
}  // namespace shell_test
