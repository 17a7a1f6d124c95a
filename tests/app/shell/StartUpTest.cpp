// Start-up in its order, seen through the facades it calls, and the URL
// callbacks' hand-off to the Yoowa SDK.
#include <algorithm>
#include <string>
#include <vector>

#include "Zod/crashhandler/CrashReporter.h"
#include "app/coredata/NSPersistentStoreCoordinator+StoreRecord.h"
#include "app/screens/LoginViewController.h"
#include "auth/HUESDK.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationBar.h"
#include "platform/uikit/Window.h"
#include "tests/app/shell/ShellFixture.h"
#include "yoowa/YWApi.h"

namespace shell_test {
namespace {

// A Yoowa payment reply for the configured app id.
std::string payReply() { return pf::Settings::string("YoowaAppId") + "://pay/?ret=0&returnKey=k"; }

// Notes what the app has done by the time the authorisation SDK starts.
class ProbeService : public auth::HUESDKService {
 public:
  std::function<void()> onInit;
  void initSDK(std::function<void()> done) override {
    if (onInit) onInit();
    if (done) done();
  }
  void auth(const std::string&, const std::string&, const std::string&, const std::string&, Reply) override {}
  void isBound(const std::string&, const std::string&, Reply) override {}
  void unbind(const std::string&, const std::string&, Reply) override {}
  bool decode(const std::string&, Reply) override { return false; }
};

class RecordingDelegate : public app::AppDelegate {
 public:
  void onResp(const std::shared_ptr<yoowa::BaseResp>& resp) override { replies.push_back(resp); }
  std::vector<std::shared_ptr<yoowa::BaseResp>> replies;
};

class StartUpTest : public ShellTest {};

TEST_F(StartUpTest, StepsRunInTheirOrder) {
  auto probe = std::make_shared<ProbeService>();
  auth::HUESDK::setService(probe);
  auto delegate = std::make_shared<RecordingDelegate>();
  struct AtInit {
    bool called = false, storeReady = false, contextKept = false, loginIsKeyRoot = false;
    bool barStyled = false, yoowaRegistered = true, crashInstalled = true;
    std::string appId, appKey, appURL;
  } at;
  probe->onInit = [&] {
    at.called = true;
    at.storeReady = app::NSPersistentStoreCoordinator::SR_defaultStoreCoordinator() != nullptr;
    at.contextKept = delegate->appDefaultContext() != nullptr;
    pf::Window* key = pf::Application::shared().keyWindow();
    at.loginIsKeyRoot = key && key == delegate->window().get() &&
                        key->rootViewController() == delegate->loginViewController();
    const auto& setters = pf::NavigationBar::appearance().recordedSetters();
    at.barStyled = std::find(setters.begin(), setters.end(), "titleTextAttributes") != setters.end();
    at.appId = auth::HUESDK::defaultAppId();
    at.appKey = auth::HUESDK::defaultAppKey();
    at.appURL = auth::HUESDK::appURL();
    at.yoowaRegistered = yoowa::YWApi::handleOpenURL(payReply(), delegate);
    at.crashInstalled = zod::CrashReporter::sharedInstance().isInstalled();
  };

  ASSERT_TRUE(pf::Application::shared().launch(delegate));
  ASSERT_TRUE(at.called);
  EXPECT_TRUE(at.storeReady);
  EXPECT_TRUE(at.contextKept);
  EXPECT_TRUE(at.loginIsKeyRoot);
  EXPECT_TRUE(at.barStyled);
  EXPECT_EQ(at.appId, pf::Settings::string("HUEAppId"));
  EXPECT_EQ(at.appKey, pf::Settings::string("HUEAppKey"));
  EXPECT_EQ(at.appURL, pf::Settings::string("HUEAppURL"));
  EXPECT_FALSE(at.yoowaRegistered) << "Yoowa came before the authorisation SDK";
  EXPECT_FALSE(at.crashInstalled) << "the crash reporter came before the authorisation SDK";
  // The SDK's completion comes on the main queue.
  EXPECT_TRUE(until([&] { return logs_.contains("Success"); }));

  // After it: Yoowa registered, then the crash reporter with logging on.
  EXPECT_TRUE(yoowa::YWApi::handleOpenURL(payReply(), delegate));
  zod::CrashReporter& reporter = zod::CrashReporter::sharedInstance();
  EXPECT_TRUE(reporter.isInstalled());
  EXPECT_EQ(reporter.appId(), pf::Settings::string("CrashReporterAppId"));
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
  auth::HUESDK::setService(nullptr);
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
