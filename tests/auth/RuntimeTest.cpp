// The SDK's runtime: a fresh one sees nothing of the one before, and what
// was handed out of the old one stays usable.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "auth/HUEGlobalConf.h"
#include "auth/HUERuntime.h"
#include "auth/HUESDK.h"
#include "auth/HUESecurityModules.h"
#include "auth/NSDate+Helper.h"
#include "auth/NSString+Common.h"
#include "auth/UIDevice+Info.h"
#include "tests/auth/FakeSecurityModules.h"

namespace auth {
namespace {

TEST(HUERuntimeTest, AFreshRuntimeSeesNothingOfTheFirst) {
  // Starts from a new runtime, so that state left by tests run earlier in the same process cannot
  // affect the first half.
  HUERuntime::reset();
  HUESDK::setDefaultAppId("app-1");
  HUESDK::setDefaultAppKey("key-1");
  std::shared_ptr<HUESDK> firstSdk = HUESDK::sharedInstance();
  firstSdk->setTOKEN(std::string("123456"));
  auto fake = std::make_shared<testing::FakeSecurityModules>();
  HUESecurityModules::install(fake);
  HUEGlobalConf::sharedInstance().setKNetPath_Code_Base("http://127.0.0.1:1/first");
  HUERuntime::current().setSignatureTime("1800000000");
  // The addresses are compared after the reset. That works because the old objects stay alive: a
  // freed address could be given to the new object and make the two look equal.
  Calendar* firstCalendar = &Helper::sharedCalendar();
  DateFormatter* firstFormatter = &Helper::sharedDateFormatter();
  // Formatting leaves its pattern in the shared formatter, which gives the first runtime a trace
  // to look for in the second.
  Helper::stringFromDate(pf::Date{0}, "yyyy");
  const pf::Value firstInfo = Info::systemInfoDict();
  const std::string pinyin = Common::transformToPinyin("中文");

  HUERuntime::reset();

  EXPECT_EQ(HUESDK::defaultAppId(), "");
  EXPECT_EQ(HUESDK::defaultAppKey(), "");
  std::shared_ptr<HUESDK> secondSdk = HUESDK::sharedInstance();
  EXPECT_NE(secondSdk, firstSdk);
  EXPECT_EQ(secondSdk->TOKEN(), std::nullopt);
  // The local pointer still holds the fake, so a different address here really means a different
  // object.
  EXPECT_NE(HUESecurityModules::shared(), fake) << "the real modules again";
  EXPECT_NE(HUEGlobalConf::sharedInstance().kNetPath_Code_Base(), "http://127.0.0.1:1/first");
  EXPECT_EQ(HUERuntime::current().signatureTime(), "");
  EXPECT_NE(&Helper::sharedCalendar(), firstCalendar);
  EXPECT_NE(&Helper::sharedDateFormatter(), firstFormatter);
  EXPECT_NE(Helper::sharedDateFormatter().pattern(), "yyyy");
  EXPECT_EQ(Info::systemInfoDict(), firstInfo) << "the same facts, made again";
  EXPECT_EQ(Common::transformToPinyin("中文"), pinyin);

  // What the first runtime handed out is still alive and keeps its values.
  EXPECT_EQ(firstSdk->TOKEN(), std::optional<std::string>("123456"));
  EXPECT_EQ(firstFormatter->pattern(), "yyyy");
}

}  // namespace
}  // namespace auth
