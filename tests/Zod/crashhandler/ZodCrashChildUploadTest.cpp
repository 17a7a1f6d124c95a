// Real crashes reach the collection server: the crash child dies, the next
// start saves its raw record and its start-up upload sends exactly one
// record of it, as the stand-in decodes it; the start after that sends none.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/crash/ZodCrashRecovery.h"
#include "tests/Zod/crashhandler/ZodCrashChildSupport.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

struct ChildCrash {
  const char* mode;
  int signal;
  const char* exceptionType;
  const char* causedBy;
};

void PrintTo(const ChildCrash& c, std::ostream* os) { *os << c.mode; }

class CrashChildUpload : public ::testing::TestWithParam<ChildCrash> {
 protected:
  UploadWorld world_;
};

TEST_P(CrashChildUpload, TheNextStartUploadsOneRecordAndTheOneAfterNone) {
  const ChildCrash& c = GetParam();
  const std::string version = ZodModelBase::getDefualtAnaModel().appVersion().value_or("");
  ::setenv("ZOD_CHILD_APP_VERSION", version.c_str(), 1);
  const ChildRun run = runChild(std::getenv("BRENOXA_HOME"), {c.mode});
  ::unsetenv("ZOD_CHILD_APP_VERSION");
  ASSERT_TRUE(run.signalled) << run.err;
  ASSERT_EQ(run.signal, c.signal) << run.err;

  // The next start: the raw record saved, then the start-up upload.
  auto handler = ZodCrashUploadHandler::sharedInstance();
  ASSERT_EQ(ZodCrashRecovery::recoverPendingCrashes(), 1);
  ASSERT_TRUE(handler->expExist());
  ASSERT_TRUE(handler->uploadCrashes());
  ASSERT_TRUE(world_.advanceWhenArmed(ZodCrashUploadHandler::kSendDelaySeconds));
  const auto sent = world_.accepted(630, 1);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].records.size(), 1u);
  const auto& record = sent[0].records[0];
  EXPECT_EQ(record.crashType, "100");
  EXPECT_EQ(record.exceptionType, c.exceptionType);
  EXPECT_EQ(record.causedBy, c.causedBy);
  EXPECT_EQ(record.valueMap.at("A23"), version);
  ASSERT_TRUE(UploadWorld::until([&] { return !handler->isUploading(); }));
  EXPECT_FALSE(UploadWorld::store().hasCrash());

  // The start after that: the crash flag was answered (a new process reads
  // it cleared), nothing new is saved and nothing is sent.
  EXPECT_FALSE(ZodCrashHandler::sharedInstance().hasLastCrashNeedReport());
  EXPECT_EQ(ZodCrashRecovery::recoverPendingCrashes(), 0);
  EXPECT_FALSE(UploadWorld::store().hasCrash());
  EXPECT_FALSE(handler->doUpload());
  EXPECT_EQ(world_.collector().received().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Children, CrashChildUpload,
                         ::testing::Values(ChildCrash{"segv-main", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
                                           ChildCrash{"segv-worker", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
                                           ChildCrash{"abort", SIGABRT, "SIGABRT", "-6"},
                                           ChildCrash{"uncaught", SIGABRT, "std::runtime_error(SIGABRT)", "boom"},
                                           ChildCrash{"bus", SIGBUS, "SIGBUS", "BUS_ADRERR"}),
                         [](const ::testing::TestParamInfo<ChildCrash>& info) {
                           std::string name = info.param.mode;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace zod::testing
