// Start-up in its order, seen through the facades it calls, and the URL
// callbacks' hand-off to the Yoowa SDK.
#include <algorithm>
#include <string>
#include <vector>

#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "analytics/YWStat.h"
#include "analytics/YWStatConfig.h"
#include "app/coredata/NSPersistentStoreCoordinator+StoreRecord.h"
#include "app/screens/LoginViewController.h"
#include "app/screens/YoowaAnalytics.h"
#include "auth/HUESDK.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationBar.h"
#include "platform/uikit/Window.h"
#include "tests/app/screens/AuthorisationPeers.h"
#include "tests/app/shell/ShellFixture.h"
#include "yoowa/YWApi.h"
#include "yoowa/YWStat.h"

namespace shell_test {
namespace {

// A Yoowa payment reply for the configured app id.
std::string payReply() { return pf::Settings::string("YoowaAppId") + "://pay/?ret=0&returnKey=k"; }

class RecordingDelegate : public app::AppDelegate {
 public:
  void onResp(const std::shared_ptr<yoowa::BaseResp>& resp) override { replies.push_back(resp); }
  std::vector<std::shared_ptr<yoowa::BaseResp>> replies;
};

class StartUpTest : public ShellTest {};

TEST_F(StartUpTest, YoowaRegistrationStartsTheAnalyticsFacade) {
  auto delegate = std::make_shared<RecordingDelegate>();
  ASSERT_TRUE(pf::Application::shared().launch(delegate));
  // The Yoowa SDK's statistics are the analytics SDK's own: registration
  // started it once with "IYWOP" and the app id.
  EXPECT_TRUE(std::dynamic_pointer_cast<app::YoowaAnalytics>(yoowa::YWStat::current()));
  analytics::YWStatConfig& config = analytics::YWStatConfig::getInstance();
  EXPECT_EQ(config.appkey().value_or(""), "IYWOP" + pf::Settings::string("YoowaAppId"));
  EXPECT_TRUE(analytics::YWStat::getInstance());
  config.setDebugEnable(true);
  EXPECT_TRUE(yoowa::YWStat::current()->debugEnable());
}

TEST_F(StartUpTest, StepsRunInTheirOrder) {
  auto delegate = std::make_shared<RecordingDelegate>();
  ASSERT_TRUE(pf::Application::shared().launch(delegate));
  EXPECT_TRUE(app::NSPersistentStoreCoordinator::SR_defaultStoreCoordinator() != nullptr);
  EXPECT_TRUE(delegate->appDefaultContext() != nullptr);
  pf::Window* key = pf::Application::shared().keyWindow();
  EXPECT_TRUE(key && key == delegate->window().get() &&
              key->rootViewController() == delegate->loginViewController());
  const auto& setters = pf::NavigationBar::appearance().recordedSetters();
  EXPECT_NE(std::find(setters.begin(), setters.end(), "titleTextAttributes"), setters.end());

  // The authorisation SDK got the settings' id, key and URL before it
  // started: its configuration request reached the service there, signed
  // with that key, once.
  EXPECT_EQ(auth::HUESDK::defaultAppId(), pf::Settings::string("HUEAppId"));
  EXPECT_EQ(auth::HUESDK::defaultAppKey(), pf::Settings::string("HUEAppKey"));
  EXPECT_EQ(auth::HUESDK::appURL(), auth_->baseURL());
  ASSERT_TRUE(until([&] { return !auth_->received().empty(); }));
  settle();
  const auto asked = auth_->received();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].route, "v1/config");
  EXPECT_TRUE(asked[0].accepted) << asked[0].reason;

  // After it: Yoowa registered, then the crash reporter with logging on.
  EXPECT_TRUE(yoowa::YWApi::handleOpenURL(payReply(), delegate));
  zod::CrashReporter& reporter = zod::CrashReporter::sharedInstance();
  EXPECT_TRUE(reporter.isInstalled());
  EXPECT_EQ(zod::ZodModelBase::getDefualtAnaModel().appId(), pf::Settings::string("CrashReporterAppId"));
  EXPECT_EQ(reporter.logLevel(), 5);

  // The navigation bar's look: the tall background, a bold black 18-point title.
  const pf::NavigationBarSettings& bar = pf::NavigationBar::appearance().settings();
  EXPECT_TRUE(bar.backgroundImages.count(pf::BarMetrics::Default) &&
              bar.backgroundImages.at(pf::BarMetrics::Default));
  ASSERT_TRUE(bar.titleTextAttributes);
  EXPECT_EQ(bar.titleTextAttributes->font, pf::Font::boldSystemFont(18));
  EXPECT_EQ(bar.titleTextAttributes->foregroundColor, pf::Color::black());

  // The window is white, the first login screen its root; the version check
  // asked the server once.
  auto window = delegate->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->backgroundColor(), pf::Color::white());
  EXPECT_TRUE(std::dynamic_pointer_cast<app::LoginViewController>(window->rootViewController()));
  EXPECT_TRUE(server_->waitForRequests(1));
  settle();
  EXPECT_EQ(server_->requestsTo(sim::AppServer::kVersion).size(), 1u);
}

// On its real peers the SDK started at launch runs its whole chain: the
// start-up block logs "Success" once the first one-time code is there.
TEST_F(StartUpTest, TheAuthorisationSDKStartsFromTheSettings) {
  screens_test::AuthorisationPeers peers(home_.path());
  ASSERT_TRUE(pf::Application::shared().launch(std::make_shared<RecordingDelegate>()));
  ASSERT_TRUE(until([&] { return logs_.contains("Success"); }));
  EXPECT_TRUE(auth::HUESDK::sharedInstance()->hasInit());
  EXPECT_TRUE(auth::HUESDK::sharedInstance()->TOKEN().has_value());
  EXPECT_EQ(peers.received("v1/config").size(), 1u);
}

TEST_F(StartUpTest, IncomingURLsGoToTheYoowaSDK) {
  auto delegate = std::make_shared<RecordingDelegate>();
  ASSERT_TRUE(pf::Application::shared().launch(delegate));
  pf::Application& application = pf::Application::shared();

  EXPECT_FALSE(delegate->openURL(application, "other://pay/?ret=0", "com.example", pf::Value()));
  EXPECT_FALSE(delegate->handleOpenURL(application, "https://example.com/"));
  EXPECT_TRUE(delegate->openURL(application, payReply(), "com.yoowa", pf::Value()));
  EXPECT_TRUE(delegate->handleOpenURL(application, payReply()));
  EXPECT_TRUE(until([&] { return delegate->replies.size() == 2; }));
  ASSERT_FALSE(delegate->replies.empty());
  EXPECT_TRUE(std::dynamic_pointer_cast<yoowa::PayResp>(delegate->replies[0]));
}

TEST_F(StartUpTest, TerminationCleansUpTheStore) {
  launch();
  ASSERT_TRUE(app::NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
  pf::Application::shared().terminate();
  EXPECT_FALSE(app::NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
}

}  // namespace
}  // namespace shell_test
