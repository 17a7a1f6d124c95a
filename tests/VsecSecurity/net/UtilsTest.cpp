// The security SDK's configuration store, screen brightness, language and
// message tables. Each test runs in its own process, so the tables' caches
// and the screen state start fresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "VsecSecurity/net/PGSSDCLocalization.h"
#include "VsecSecurity/net/VOVBaseLocalization.h"
#include "VsecSecurity/net/VOVCommonLocalization.h"
#include "VsecSecurity/net/VOVDeviceIdLocalization.h"
#include "VsecSecurity/net/VOVUtils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"
#include "tests/support/TestSupport.h"

namespace {

using vsec::PGSSDCLocalization;
using vsec::VOVUtils;

TEST(VOVUtilsTest, ConfigStoreIsTheStandardUserDefaults) {
  pf::testing::ScopedHome home;
  EXPECT_TRUE(VOVUtils::readConfig("k").isNil());
  VOVUtils::setConfig("k", pf::Value::dictionary({{"n", 5}}));
  EXPECT_TRUE(VOVUtils::saveConfig());
  EXPECT_EQ(pf::UserDefaults::standard().objectForKey("k"), pf::Value::dictionary({{"n", 5}}));
  // Stored on disk: a fresh instance reads it back.
  pf::UserDefaults::resetStandard();
  EXPECT_EQ(VOVUtils::readConfig("k").get("n").integerValue(), 5);
  VOVUtils::removeConfig("k");
  EXPECT_TRUE(VOVUtils::readConfig("k").isNil());
}

TEST(VOVUtilsTest, BrightScreenTwiceThenRegainRestoresTheFirstSavedLevel) {
  pf::Screen& screen = pf::Screen::main();
  pf::Application& app = pf::Application::shared();
  VOVUtils::regainScreen();  // nothing saved: no change
  screen.setBrightness(0.3);
  VOVUtils::regainScreen();
  EXPECT_DOUBLE_EQ(screen.brightness(), 0.3);
  EXPECT_FALSE(app.isIdleTimerDisabled());

  VOVUtils::brightScreen();
  EXPECT_DOUBLE_EQ(screen.brightness(), 1.0);
  EXPECT_TRUE(app.isIdleTimerDisabled());
  VOVUtils::brightScreen();  // already bright: 1.0 is not saved over 0.3
  VOVUtils::regainScreen();
  EXPECT_DOUBLE_EQ(screen.brightness(), 0.3);
  EXPECT_FALSE(app.isIdleTimerDisabled());

  // The saved level stays; a second regain does nothing.
  screen.setBrightness(0.8);
  VOVUtils::regainScreen();
  EXPECT_DOUBLE_EQ(screen.brightness(), 0.8);
}

// A bundle with resources for the given languages, as the main bundle.
class LocalizedBundle {
 public:
  explicit LocalizedBundle(std::initializer_list<const char*> languages) {
    for (const char* l : languages) std::filesystem::create_directory(dir_.file(std::string(l) + ".lproj"));
    ::setenv("BRENOXA_RESOURCES", dir_.path().c_str(), 1);
    pf::Bundle::resetMain();
  }
  ~LocalizedBundle() {
    ::unsetenv("BRENOXA_RESOURCES");
    pf::Bundle::resetMain();
    pf::Locale::setPreferredLanguages(std::nullopt);
  }

 private:
  pf::testing::TempDir dir_;
};

TEST(VOVUtilsTest, PreferredLanguageFollowsTheBundlesBestLocalization) {
  LocalizedBundle bundle({"en", "en-GB", "zh-Hans", "zh-Hant"});
  const std::pair<std::vector<std::string>, std::int64_t> cases[] = {
      {{"zh-Hans"}, 1},
      {{"zh-Hans-CN"}, 1},          // falls back to the language and script
      {{"en"}, 2},
      {{"en-US"}, 2},               // no en-US resources: en
      {{"en-GB"}, 0},               // a regional English of its own
      {{"zh-Hant"}, 0},
      {{"fr", "zh-Hans"}, 1},       // the first language that has resources
      {{"fr"}, 2},                  // none: the development region, en
  };
  for (const auto& [languages, expected] : cases) {
    pf::Locale::setPreferredLanguages(languages);
    EXPECT_EQ(VOVUtils::preferredLanguage(), expected) << languages.front();
  }
}

TEST(VOVLocalizationTest, CodeDrivenTablesAreChineseUnlessEnIsSet) {
  EXPECT_EQ(PGSSDCLocalization::localizationString("reader_scanedFailed"), "reader_scanedFailed");
  EXPECT_EQ(PGSSDCLocalization::localizationString("timeSynthesize_Failed"), "时间同步失败");
  EXPECT_EQ(PGSSDCLocalization::localizationString("unLogin"), "暂未登录");
  EXPECT_EQ(PGSSDCLocalization::localizationString("no such key"), "no such key");

  PGSSDCLocalization::setupLanguage("en");  // drops the cached table
  EXPECT_EQ(PGSSDCLocalization::localizationString("timeSynthesize_Failed"), "time");
  EXPECT_EQ(PGSSDCLocalization::localizationString("reader_scanedFailed"), "二维码解析错误");
  EXPECT_EQ(PGSSDCLocalization::localizationString("unLogin"), "unLogin");
  PGSSDCLocalization::setupLanguage("en-GB");  // only "en" exactly picks English
  EXPECT_EQ(PGSSDCLocalization::localizationString("timeSynthesize_Failed"), "时间同步失败");

  EXPECT_TRUE(PGSSDCLocalization::destroy());
  EXPECT_FALSE(PGSSDCLocalization::destroy());
  EXPECT_EQ(PGSSDCLocalization::getHansConfirg().size(), 15u);
  EXPECT_EQ(PGSSDCLocalization::getEnConfirg().size(), 14u);

  EXPECT_EQ(vsec::VOVDeviceIdLocalization::localizationString("deviceIdModel_server_error"), "服务器数据错误");
  EXPECT_EQ(vsec::VOVDeviceIdLocalization::localizationString("deviceIdModel_failed"), "解析失败，未能获取解析数据！");
  EXPECT_EQ(vsec::VOVBaseLocalization::localizationString("sessionManager_SDKRepetition"), "sdk重复");
  EXPECT_EQ(vsec::VOVBaseLocalization::localizationString("base_requestParameter"), "请求参数错误");
}

TEST(VOVLocalizationTest, CommonTableFollowsTheSystemLanguageAndKeepsItsCache) {
  pf::Locale::setPreferredLanguages(std::vector<std::string>{"en"});
  EXPECT_EQ(vsec::VOVCommonLocalization::localizationString("request_timeout"), "连接超时，您的网络情况不太良好");
  EXPECT_EQ(vsec::VOVCommonLocalization::localizationString("request_cancel"), "网络请求被取消");
  EXPECT_EQ(vsec::VOVCommonLocalization::localizationString("request_cannotConnect"), "连接失败，请检查您的网络是否可用");
  EXPECT_EQ(vsec::VOVCommonLocalization::localizationString("request_default"), "连接失败，网络异常");
  vsec::VOVCommonLocalization::setupLanguage("zh-Hans");  // keeps the cached table
  EXPECT_FALSE(vsec::VOVCommonLocalization::getEnConfirg().has("missing"));
  EXPECT_TRUE(vsec::VOVCommonLocalization::destroy());
  pf::Locale::setPreferredLanguages(std::nullopt);
}

}  // namespace
