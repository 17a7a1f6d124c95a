// A real crash's raw record and the crash store's sweeps: the record is the
// recovery's until the store holds it. A store that fails once keeps it
// through the start-up's sweeps (the unnamed-file sweep and a version
// change's wipe), and the next start stores and uploads it once; a raw record
// under the name earlier versions gave it is taken over the same way. A
// version change's wipe, queued by the recovery's own first look at the
// store, never takes the record the recovery saves right after it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/crash/ZodCrashRecovery.h"
#include "tests/Zod/crashhandler/ZodCrashChildSupport.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

namespace fs = std::filesystem;

class RawCrashSweep : public ::testing::TestWithParam<bool> {
 protected:
  std::string home() const { return std::getenv("BRENOXA_HOME"); }
  std::string folder() const { return storeFolder(home()); }

  // The crash child dies of SIGSEGV and leaves one raw record; with
  // `legacyName` it is given the name earlier versions wrote.
  void crashOnce(bool legacyName) {
    const std::string version = ZodModelBase::getDefualtAnaModel().appVersion().value_or("");
    ::setenv("ZOD_CHILD_APP_VERSION", version.c_str(), 1);
    const ChildRun run = runChild(home(), {"segv-main"});
    ::unsetenv("ZOD_CHILD_APP_VERSION");
    ASSERT_TRUE(run.signalled) << run.err;
    ASSERT_EQ(run.signal, SIGSEGV) << run.err;
    ASSERT_EQ(rawFiles(home()).size(), 1u);
    if (legacyName) {
      const std::string name = rawFiles(home()).at(0);
      fs::rename(folder() + "/" + name,
                 folder() + "/" + stage::kLegacyRawPrefix + name.substr(std::strlen(stage::kRawPrefix)));
      ASSERT_TRUE(rawFiles(home()).empty());
    }
  }

  // Raw records under either name.
  std::size_t rawRecords() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(stage::kRawSuffix) &&
          (name.starts_with(stage::kRawPrefix) || name.starts_with(stage::kLegacyRawPrefix))) {
        ++n;
      }
    }
    return n;
  }

  UploadWorld world_;
};

TEST_P(RawCrashSweep, AStoreThatFailsOnceKeepsTheRawRecordForTheNextStart) {
  crashOnce(GetParam());

  // A start whose store cannot write: the record is not stored, and what the
  // start-up sweeps next (files no index entry names; a version change's
  // wipe of every crash file) leaves the raw record alone.
  {
    ZodFilePersistHandler failing(folder());
    failing.setVersionChangedSource([] { return false; });
    failing.setWriteFilterForTesting([](const std::string&) { return false; });
    ZodCrashHandler::sharedInstance().setStoreForTesting(&failing);
    EXPECT_EQ(ZodCrashRecovery::recoverPendingCrashes(), 0);
    failing.loadAllDatas();
    failing.deleteAllInvalidCrashes();
    failing.deleteAllCrashes();
    failing.waitForPendingJobs();
    ZodCrashHandler::sharedInstance().setStoreForTesting(nullptr);
  }
  ASSERT_EQ(rawFiles(home()).size(), 1u);

  // The next start stores it and uploads it, once.
  auto handler = ZodCrashUploadHandler::sharedInstance();
  ASSERT_EQ(ZodCrashRecovery::recoverPendingCrashes(), 1);
  EXPECT_EQ(rawRecords(), 0u);
  ASSERT_TRUE(handler->expExist());
  ASSERT_TRUE(handler->uploadCrashes());
  ASSERT_TRUE(world_.advanceWhenArmed(ZodCrashUploadHandler::kSendDelaySeconds));
  const auto sent = world_.accepted(630, 1);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].records.size(), 1u);
  EXPECT_EQ(sent[0].records[0].exceptionType, "SIGSEGV");
  ASSERT_TRUE(UploadWorld::until([&] { return !handler->isUploading(); }));
  EXPECT_FALSE(UploadWorld::store().hasCrash());
  EXPECT_EQ(ZodCrashRecovery::recoverPendingCrashes(), 0);
  EXPECT_FALSE(handler->doUpload());
  EXPECT_EQ(world_.collector().received().size(), 1u);
}

TEST_P(RawCrashSweep, AVersionChangeWipesTheOldRecordsButNotTheRecoveredCrash) {
  crashOnce(GetParam());
  // A record file the earlier version left, and its index.
  pf::testing::writeFile(folder() + "/.crash_2020-01-01-00-00-00.data", "old");
  pf::testing::writeFile(folder() + "/" + ZodFilePersistHandler::kMetaFileName, "old index");
  // A start of a new version: its store wipes the old records.
  ZodFilePersistHandler changed(folder());
  changed.setVersionChangedSource([] { return true; });
  ZodCrashHandler::sharedInstance().setStoreForTesting(&changed);
  EXPECT_EQ(ZodCrashRecovery::recoverPendingCrashes(), 1);
  changed.waitForPendingJobs();
  ZodCrashHandler::sharedInstance().setStoreForTesting(nullptr);
  EXPECT_EQ(rawRecords(), 0u);
  EXPECT_FALSE(fs::exists(folder() + "/.crash_2020-01-01-00-00-00.data"));

  // What the next start finds: the recovered crash alone.
  ZodFilePersistHandler after(folder());
  after.setVersionChangedSource([] { return false; });
  after.loadAllDatas();
  const auto stored = after.getAllCrashed(100);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(text(stored[0]->exceptionType), "SIGSEGV");
}

// A crash path killed between writing its raw record and renaming it leaves
// the record's temporary: the next start removes it once its writer is gone.
using UnfinishedRawRecord = RawCrashSweep;
TEST_F(UnfinishedRawRecord, IsRemovedOnceItsWriterIsGone) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  fs::create_directories(folder());
  const std::string dead = std::string(stage::kRawPrefix) + std::to_string(gone) + "_0" + stage::kRawSuffix + ".tmp";
  const std::string alive =
      std::string(stage::kRawPrefix) + std::to_string(::getppid()) + "_0" + stage::kRawSuffix + ".tmp";
  const std::string other = std::string(stage::kRawPrefix) + std::to_string(gone) + "_0" + stage::kRawSuffix + ".tmpx";
  for (const std::string& name : {dead, alive, other}) pf::testing::writeFile(folder() + "/" + name, "part");
  EXPECT_EQ(ZodCrashRecovery::recoverPendingCrashes(), 0);
  EXPECT_FALSE(fs::exists(folder() + "/" + dead));
  EXPECT_TRUE(fs::exists(folder() + "/" + alive));
  EXPECT_TRUE(fs::exists(folder() + "/" + other));
}

INSTANTIATE_TEST_SUITE_P(Names, RawCrashSweep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "EarlierName" : "OwnName");
                         });

}  // namespace
}  // namespace zod::testing
