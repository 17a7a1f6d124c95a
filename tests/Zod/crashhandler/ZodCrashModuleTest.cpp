// The crash module's state: the strategy in force, the upload address of
// stall and extension records, launch records.
#include <gtest/gtest.h>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Log.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

// Checks how the shared crash module replaces its strategy, derives an upload address from it and
// builds launch records. The module outlives a single test, so TearDown puts its switches back,
// and the test of the defaults depends on that whenever it does not run first. A strategy takes
// over the module's ATS switch when setLocalStrategy receives it, so tests set the switch before
// handing the strategy over.
class ZodCrashModuleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ZodCrashModule& m = ZodCrashModule::sharedInstance();
    m.setLocalStrategy(nullptr);
    m.setATSEnabled(true);
    m.setModuleEnabled(false);
    m.setHasLocalDB(false);
    m.setHasSyncServer(false);
    setConsoleLogLevel(0);
  }
};

// The update time is fixed at 42, so two calls with the same addresses give equal but distinct
// objects.
std::shared_ptr<ZodLocalStrategy> strategy(const std::string& url, const std::string& expUrl) {
  auto s = std::make_shared<ZodLocalStrategy>();
  s->setUrl(url);
  s->setExpUrl(expUrl);
  s->setStrategylastUpdateTime(42);
  return s;
}

TEST_F(ZodCrashModuleTest, StartsWithItsDefaultsAndRegistersTheStrategyReply) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  EXPECT_TRUE(m.userEnabled());
  EXPECT_TRUE(m.ATSEnabled());
  EXPECT_TRUE(m.isAppUnexpectedTerminatingDetectionEnabled());
  EXPECT_FALSE(m.hasLocalDB());
  EXPECT_FALSE(m.localStrategy());
  auto type = ZodProtocolDataRegister::sharedInstance().getResponseObjectType(510);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->name, "ZodLocalStrategy");
  // The registered type must create a real ZodLocalStrategy; an object of another class would make
  // this cast null.
  EXPECT_TRUE(std::dynamic_pointer_cast<ZodLocalStrategy>(type->create()));
}

TEST_F(ZodCrashModuleTest, EqualStrategyKeepsTheOldObjectAndRequestsCarryItsTime) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  auto first = strategy("", "");
  m.setLocalStrategy(first);
  m.setLocalStrategy(strategy("", ""));
  // Compares pointers, not contents: an equal strategy is discarded and the object already held
  // stays in place.
  EXPECT_EQ(m.localStrategy().get(), first.get());
  auto pkg = ZodRequestPackage::initWithData(ZodModelBase::getDefualtAnaModel(), 640, nullptr);
  // The package was given no strategy, so the 42 comes from the one the module holds.
  EXPECT_EQ(pkg->strategylastUpdateTime(), 42);

  auto other = strategy("https://x.example/zod/sync", "");
  // Must come before setLocalStrategy, which passes the switch on. With it off, url() ignores the
  // strategy's own HTTPS address.
  m.setATSEnabled(false);
  m.setLocalStrategy(other);
  EXPECT_EQ(m.localStrategy().get(), other.get());
  // The module's switch went with it: built-in plain-HTTP endpoints.
  EXPECT_FALSE(m.localStrategy()->ATSEnabled());
  EXPECT_EQ(m.localStrategy()->url(), ZodLocalStrategy::httpSyncUrl());
}

TEST_F(ZodCrashModuleTest, TargetUrl) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  // No strategy yet: HTTPS unless the application switched it off.
  EXPECT_EQ(m.targetUrl(), ZodLocalStrategy::httpsSyncUrl());
  m.setATSEnabled(false);
  EXPECT_EQ(m.targetUrl(), ZodLocalStrategy::httpSyncUrl());
  m.setATSEnabled(true);

  m.setLocalStrategy(strategy("", ""));
  EXPECT_EQ(m.targetUrl(), ZodLocalStrategy::httpsSyncUrl());
  m.setLocalStrategy(strategy("https://u.example/zod/sync", ""));
  EXPECT_EQ(m.targetUrl(), "https://u.example/zod/sync");
  m.setLocalStrategy(strategy("https://u.example/zod/sync", "https://e.example/zod/sync"));
  // The exception address outranks the sync address, which in turn outranks the built-in one.
  EXPECT_EQ(m.targetUrl(), "https://e.example/zod/sync");

  m.setATSEnabled(false);
  // The new host makes this strategy differ from the last; an equal one would be dropped and the
  // old object kept. With ATS off, both custom addresses give way to the built-in HTTP one.
  m.setLocalStrategy(strategy("https://v.example/zod/sync", "https://e.example/zod/sync"));
  EXPECT_EQ(m.targetUrl(), ZodLocalStrategy::httpSyncUrl());
}

TEST_F(ZodCrashModuleTest, LaunchRecords) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setUserId(std::string("user-9"));
  model.setSessionId(std::string("session-9"));
  model.setServerTimeDelta(500);
  // The server delta is added to the given time: 1700000000000 + 500 = 1700000000500.
  auto info = m.creatSummaryInfo(2, 1700000000000);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->startTime, 1700000000500);
  EXPECT_EQ(info->time, 1700000000500);
  EXPECT_EQ(info->startType, 2);
  EXPECT_EQ(info->userid.string(), "user-9");
  EXPECT_EQ(info->sessionId.string(), "session-9");
  // The delta lives in the shared model, which TearDown does not touch.
  model.setServerTimeDelta(0);

  pf::LogCapture log;
  setConsoleLogLevel(3);
  m.setModuleEnabled(false);
  // With a local database present, a disabled module refuses the record and logs why; the same
  // call succeeds once the module is enabled.
  m.setHasLocalDB(true);
  EXPECT_FALSE(m.creatSummaryInfo(1, 1));
  EXPECT_TRUE(log.contains("<WARN> Ruzar: server startegy closed Crash module, will not create"));
  m.setModuleEnabled(true);
  EXPECT_TRUE(m.creatSummaryInfo(1, 1));
}

}  // namespace
}  // namespace zod
