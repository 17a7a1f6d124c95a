// The crash module's start-up in one process: the kill detection at the
// background start-up (from the flags a last run left in the user
// defaults), its report 5 s later under virtual time, the lifecycle and
// memory-warning bookkeeping, strategies that switch the module off and on,
// and the process and device facts it fills in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/UIKitConstants.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

// Runs the process-wide crash module through start-up inside an UploadWorld, which supplies the
// virtual clock, the collector, the captured log and the record store. Tests seed or read three
// user-default flags, install the reporter, and then judge the module from outside by those flags,
// its log lines and the stored records. Flags standing for a previous run must be written before
// installAndStart(), since the background start-up reads and then resets them. Start-up,
// notifications and reports finish later than the calls that cause them, so tests wait with
// UploadWorld::until before checking.
std::string startupText(const pf::Value& v) { return v.isString() ? v.string() : std::string("<none>"); }

constexpr const char* kDidCrash = "ZodDidCrashLastSession";
constexpr const char* kSafely = "ZodAppWentIntoBackgroundSafely";
constexpr const char* kLowMemory = "ZodAppDidReceiveLowMemoryNotification";
constexpr const char* kPlainReason = "The application did not terminate cleanly but no crash occured.";

// The module and the user defaults are shared instances that outlive a test, while world_ is a
// member and so is built anew for each one.
class ZodCrashModuleStartupTest : public ::testing::Test {
 protected:
  ZodCrashModule& module() { return ZodCrashModule::sharedInstance(); }
  pf::UserDefaults& defaults() { return pf::UserDefaults::standard(); }
  // Returns once the first background start-up has been counted, because the install call comes
  // back before that pass is done. A failed ASSERT leaves only this helper: the test is marked
  // failed, but the caller's next lines still run.
  void installAndStart() {
    ASSERT_TRUE(CrashReporter::sharedInstance().installWithAppId(std::string("900018213")));
    ASSERT_TRUE(UploadWorld::until([this] { return module().backgroundStartupsFinished() >= 1; }));
  }
  std::vector<std::shared_ptr<ZodExpObj>> killRecords() {
    std::vector<std::shared_ptr<ZodExpObj>> out;
    for (const auto& r : UploadWorld::store().getAllCrashed(100)) {
      if (startupText(r->exceptionType) == "SIGKILL") out.push_back(r);
    }
    return out;
  }
  // Compares whole lines, so the level prefix such as "<INFO> " belongs in the argument. Returning
  // a count lets tests tell one report from a repeated one.
  std::size_t linesEqualTo(const std::string& line) {
    std::size_t n = 0;
    for (const std::string& l : world_.log().lines()) n += l == line ? 1 : 0;
    return n;
  }
  // Posts an application notification and waits for the module to see it.
  void post(const char* name, const std::function<bool()>& seen) {
    // The condition has to be false before the post; if it already held, the wait would end at
    // once and prove nothing about the notification.
    pf::NotificationCenter::defaultCenter().post(name);
    ASSERT_TRUE(UploadWorld::until(seen)) << name;
  }

  UploadWorld world_;
};

// One row of the parameterised test: the flag the last run left behind, and the cause text the
// report must then carry.
struct KilledRun {
  bool lowMemory;
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KilledRun. Without it a failure would print the struct's raw bytes.
void PrintTo(const KilledRun& run, std::ostream* os) { *os << (run.lowMemory ? "low memory" : "plain"); }

class KilledLastRun : public ZodCrashModuleStartupTest, public ::testing::WithParamInterface<KilledRun> {};

TEST_P(KilledLastRun, IsReportedOnceFiveSecondsAfterTheStart) {
  // A stored false is not the same as a missing key: with no flags at all the start-up reports no
  // kill, as TheVeryFirstRunReportsNoKill shows.
  defaults().setBool(kSafely, false);
  defaults().setBool(kLowMemory, GetParam().lowMemory);
  defaults().synchronize();
  installAndStart();
  EXPECT_EQ(1u, linesEqualTo("<INFO> Ruzar: SIGKILL detected for last session"));
  // Detection logs at once, but the record waits for a timer on the virtual clock, which has not
  // moved yet.
  EXPECT_TRUE(killRecords().empty());
  // The flags are reset for this run.
  EXPECT_FALSE(defaults().objectForKey(kSafely).boolValue());
  EXPECT_FALSE(defaults().objectForKey(kLowMemory).boolValue());

  ASSERT_TRUE(world_.advanceWhenArmed(5.0));
  // Moving the clock only releases the report; its arrival in the store is awaited separately.
  ASSERT_TRUE(UploadWorld::until([&] { return !killRecords().empty(); }));
  const auto records = killRecords();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("102", startupText(records[0]->crashType));
  EXPECT_EQ(GetParam().reason, startupText(records[0]->causedBy));

  // A second detection in this process only says so.
  module().reportUnexpectExit(true);
  // The log line is written per detection, the record once: two lines now stand against one
  // record.
  EXPECT_EQ(2u, linesEqualTo("<INFO> Ruzar: SIGKILL detected for last session"));
  EXPECT_EQ(1u, killRecords().size());
}

INSTANTIATE_TEST_SUITE_P(Memory, KilledLastRun,
                         ::testing::Values(KilledRun{false, kPlainReason},
                                           KilledRun{true, "The application did not terminate cleanly but no crash "
                                                           "occured.\nThe application received at least one Low "
                                                           "Memory Warning."}),
                         [](const ::testing::TestParamInfo<KilledRun>& info) {
                           // Test name suffixes may hold only letters, digits and underscores and
                           // must be unique, so the "low memory" text of PrintTo cannot be reused
                           // here.
                           return std::string(info.param.lowMemory ? "lowMemory" : "plain");
                         });

TEST_F(ZodCrashModuleStartupTest, AFirstRunAndACrashedRunReportNoKill) {
  // A crashed last run: its crash flag is cleared, no kill reported.
  defaults().setBool(kDidCrash, true);
  // On its own this false would count as a kill, as in KilledLastRun. The crash flag set beside it
  // takes precedence.
  defaults().setBool(kSafely, false);
  defaults().synchronize();
  installAndStart();
  EXPECT_EQ(0u, linesEqualTo("<INFO> Ruzar: SIGKILL detected for last session"));
  EXPECT_FALSE(defaults().boolForKey(kDidCrash));
  EXPECT_FALSE(defaults().objectForKey(kSafely).isNil());
}

TEST_F(ZodCrashModuleStartupTest, TheVeryFirstRunReportsNoKill) {
  installAndStart();
  EXPECT_EQ(0u, linesEqualTo("<INFO> Ruzar: SIGKILL detected for last session"));
  // The flags this run starts from.
  EXPECT_FALSE(defaults().objectForKey(kSafely).isNil());
  // A missing key could also read as false here, so the nil check above is what proves that
  // start-up wrote the flag.
  EXPECT_FALSE(defaults().boolForKey(kSafely));
  EXPECT_FALSE(defaults().boolForKey(kDidCrash));
}

TEST_F(ZodCrashModuleStartupTest, BackgroundThenReturnReportsNothingAndResetsBothFlags) {
  installAndStart();
  post(pf::kApplicationDidReceiveMemoryWarningNotification, [&] { return defaults().boolForKey(kLowMemory); });
  EXPECT_TRUE(module().didLogLowMemoryWarning());
  post(pf::kApplicationDidEnterBackgroundNotification, [&] { return defaults().boolForKey(kSafely); });
  // This wait watches kSafely alone, and kLowMemory is read right after it, so the module must
  // clear kLowMemory no later than kSafely.
  post(pf::kApplicationWillEnterForegroundNotification, [&] { return !defaults().boolForKey(kSafely); });
  EXPECT_FALSE(defaults().boolForKey(kLowMemory));
  EXPECT_EQ(0u, linesEqualTo("<INFO> Ruzar: SIGKILL detected for last session"));
}

TEST_F(ZodCrashModuleStartupTest, AStrategyThatDisablesTheModuleRemovesTheHandlersAndALaterOneRestoresThem) {
  installAndStart();
  CrashReporter& reporter = CrashReporter::sharedInstance();
  ASSERT_TRUE(module().isModuleEnabled());
  ASSERT_TRUE(reporter.checkSignalHandler());

  auto off = std::make_shared<ZodLocalStrategy>();
  off->enable = false;
  off->setUrl(world_.collector().syncURL());
  off->setExpUrl(world_.collector().syncURL());
  // True means the strategy was accepted, even though it switches the module off. The handlers are
  // gone by the time the call returns.
  EXPECT_TRUE(module().processStrategy(off));
  EXPECT_FALSE(module().isModuleEnabled());
  EXPECT_FALSE(reporter.checkSignalHandler());
  EXPECT_EQ(1u, linesEqualTo("<INFO> Ruzar: crash module is disable"));
  // No user-change record while the strategy keeps the module off.
  reporter.setUserId(std::string("u-off"));
  for (const auto& info : UploadWorld::store().getAllDatas()) EXPECT_NE(4, info->startType);

  auto on = std::make_shared<ZodLocalStrategy>();
  on->enable = true;
  on->setUrl(world_.collector().syncURL());
  on->setExpUrl(world_.collector().syncURL());
  on->setStrategylastUpdateTime(2);
  EXPECT_TRUE(module().processStrategy(on));
  EXPECT_TRUE(module().isModuleEnabled());
  EXPECT_TRUE(reporter.checkSignalHandler());
  // Switching back on runs the background start-up again, taking the count from 1 to 2. Waiting
  // for it keeps the checks below from racing that pass.
  ASSERT_TRUE(UploadWorld::until([this] { return module().backgroundStartupsFinished() >= 2; }));
  EXPECT_EQ(1u, linesEqualTo("<WARN> Ruzar: sdk crash module has been initialized"));

  // Observing the lifecycle again: a background period is seen.
  post(pf::kApplicationDidEnterBackgroundNotification, [&] { return defaults().boolForKey(kSafely); });
}

TEST_F(ZodCrashModuleStartupTest, AnAddressOfAnotherSchemeKeepsTheOneInForce) {
  // Puts a strategy with the collector's address in force without installing the reporter, which
  // is why the module is still disabled at the end.
  world_.strategyInForce();
  const std::string current = world_.collector().syncURL();
  auto next = std::make_shared<ZodLocalStrategy>();
  // The two addresses are judged separately: the ftp one is dropped and the old one kept, while
  // the upper-case HTTPS one is accepted and stored as written. The call still returns true.
  next->setUrl("ftp://files.example/zod/sync");
  next->setExpUrl("HTTPS://collect.example/zod/sync");
  next->setStrategylastUpdateTime(9);
  ASSERT_TRUE(module().processStrategy(next));
  EXPECT_EQ(current, module().localStrategy()->url());
  EXPECT_EQ("HTTPS://collect.example/zod/sync", module().localStrategy()->expUrl());
  // An object of another type and a null pointer are both refused with false.
  EXPECT_FALSE(module().processStrategy(std::make_shared<pf::Object>()));
  EXPECT_FALSE(module().processStrategy(nullptr));
  // Not installed: the strategy does not switch capture on by itself.
  EXPECT_FALSE(module().isModuleEnabled());
}

TEST_F(ZodCrashModuleStartupTest, CrashPropertiesComeFromTheProcessTheDeviceAndTheLocale) {
  // The first preferred language is split at the hyphen: "fr-CA" gives language "fr" and country
  // "CA".
  pf::Locale::setPreferredLanguages(std::vector<std::string>{"fr-CA", "en"});
  module().initCrashProperties();
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  EXPECT_EQ(static_cast<std::int64_t>(::getpid()), model.processId());
  EXPECT_FALSE(model.processName().value_or("").empty());
  EXPECT_EQ("fr", model.language().value_or(""));
  EXPECT_EQ("CA", model.country().value_or(""));
  EXPECT_GT(model.memSize(), 0);
  // The vendor identifier exists only from iOS 6 on, so older systems skip this check.
  if (model.osVerFloat() >= 6.0f) {
    EXPECT_EQ(pf::Device::current().identifierForVendor(), model.idfv().value_or(""));
  }
  // Once per process.
  pf::Locale::setPreferredLanguages(std::vector<std::string>{"zh-Hans-CN"});
  module().initCrashProperties();
  EXPECT_EQ("fr", model.language().value_or(""));
  // The language list is process-wide, so the override is removed here to keep it from later
  // tests.
  pf::Locale::setPreferredLanguages(std::nullopt);
}

TEST_F(ZodCrashModuleStartupTest, ResumeAndBackgroundTimesGoToTheEnvironment) {
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setStartTime(1000);
  module().appEnterBackground();
  EXPECT_EQ(nowMs(), model.backGroundTime());
  // With no resume yet, the resume time equals the start time of 1000.
  EXPECT_EQ(1000, model.resumeTime());
  module().appResumed();
  EXPECT_EQ(nowMs(), model.resumeTime());
  EXPECT_EQ(nowMs(), module().lastResumeTime());
  // Say the first resume came at T, when both values became T. After 500 ms the model moves to T +
  // 500, while the module's lastResumeTime still reads T, which is now minus 500.
  world_.clock().advance(0.5);
  module().appResumed();
  EXPECT_EQ(nowMs(), model.resumeTime());
  EXPECT_EQ(nowMs() - 500, module().lastResumeTime());
}

}  // namespace
}  // namespace zod::testing
