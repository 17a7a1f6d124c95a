#include "tests/app/shell/ShellFixture.h"

#include <cstdlib>
#include <filesystem>

#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "app/coredata/StoreRecord.h"
#include "app/model/RegisterModels.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "tests/Zod/ZodReporterQuiet.h"

namespace shell_test {

void ShellTest::SetUp() {
  namespace fs = std::filesystem;
  fs::copy(BRENOXA_SOURCE_DIR "/resources", bundle_.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // With the pages the build renders.
  fs::copy(BRENOXA_BUNDLE_DIR "/HTML", bundle_.file("HTML"),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  ::setenv("BRENOXA_RESOURCES", bundle_.path().c_str(), 1);
  pf::Bundle::resetMain();
  app::registerModels();
  server_ = sim::AppServer::start();
  useServer(server_->baseURL());
  auth_ = sim::AuthService::start({.tls = false});
  auth_->setKey(pf::Settings::string("HUEAppId"), pf::Settings::string("HUEAppKey"));
  sim::AuthService::RouteFault refused;
  refused.status = 1;
  auth_->setFault("v1/config", refused);
  ::setenv(pf::Settings::environmentName("HUEAppURL").c_str(), auth_->baseURL().c_str(), 1);
  // The crash reporter a launch installs sends its launch records here.
  sim::ZodCollector::Options collect;
  collect.requestKey = pf::Settings::string("ZodRequestKey");
  collect.responseKey = pf::Settings::string("ZodResponseKey");
  collector_ = sim::ZodCollector::start(collect);
  for (const char* key : {zod::ZodLocalStrategy::kSyncUrlSetting, zod::ZodLocalStrategy::kSyncHttpUrlSetting}) {
    ::setenv(pf::Settings::environmentName(key).c_str(), collector_->syncURL().c_str(), 1);
  }
}

void ShellTest::TearDown() {
  settle();
  // An installed reporter's start-up in the background ends before the home goes.
  if (zod::CrashReporter::sharedInstance().isInstalled()) {
    until([] { return zod::ZodCrashModule::sharedInstance().backgroundStartupsFinished() >= 1; });
  }
  // Its sends (launch records, a retry of a failed one) end while the
  // collection-server stand-in still serves: never after, at its freed port.
  // Their delays pass on a virtual clock, not in real time.
  EXPECT_TRUE(zod::testing::waitForReporterQuiet().settled()) << "the crash reporter still sends after the test";
  for (const char* key : {zod::ZodLocalStrategy::kSyncUrlSetting, zod::ZodLocalStrategy::kSyncHttpUrlSetting}) {
    ::unsetenv(pf::Settings::environmentName(key).c_str());
  }
  app::StoreRecord::cleanUp();
  ::unsetenv(pf::Settings::environmentName("AppServerBaseURL").c_str());
  ::unsetenv(pf::Settings::environmentName("HUEAppURL").c_str());
  ::unsetenv("BRENOXA_RESOURCES");
  pf::Bundle::resetMain();
}

void ShellTest::useServer(const std::string& base) {
  ::setenv(pf::Settings::environmentName("AppServerBaseURL").c_str(), base.c_str(), 1);
}

std::shared_ptr<app::AppDelegate> ShellTest::installDelegate() {
  auto delegate = std::make_shared<app::AppDelegate>();
  pf::Application::shared().setDelegate(delegate);
  return delegate;
}

std::shared_ptr<app::AppDelegate> ShellTest::launch() {
  auto delegate = std::make_shared<app::AppDelegate>();
  EXPECT_TRUE(pf::Application::shared().launch(delegate));
  return delegate;
}

}  // namespace shell_test
