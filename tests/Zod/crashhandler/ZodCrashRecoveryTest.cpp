// The second stage on records written in this process: what the owners
// published reaches the saved record with the crashing run's values, and a
// raw file goes only once the store holds its record; one that does not
// decode is set aside.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/internal/ZodCrashCapture.h"
#include "Zod/crash/ZodRawRecordReader.h"
#include "Zod/crash/internal/ZodCrashSlots.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashRecovery.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/Zod/crashhandler/ZodCrashChildSupport.h"

namespace zod::testing {
namespace {

class ZodCrashRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(storeFolder(home_.path()));
    ASSERT_TRUE(capture::prepare(storeFolder(home_.path())));
    setConsoleLogLevel(5);
  }

  // A stage run as a SIGSEGV would run it, on this thread.
  static void crashNow() {
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    ASSERT_TRUE(stage::runStage(SIGSEGV, &info, nullptr, 1, false, 0));
  }

  pf::testing::ScopedHome home_;
};

TEST_F(ZodCrashRecoveryTest, SavedRecordCarriesTheCrashingRunsValues) {
  ZodCrashEnvironment env;
  env.appId = "appid";
  env.appVersion = "2.1(37)";
  env.userid = "dealer-7";
  env.extras = {{"C04_k", "v"}};
  ZodCrashSlots::shared().publish(ZodCrashSlots::kEnvironment, [&env](raw::RawWriter& out) { env.write(out); });
  ZodCrashSettings settings;
  settings.attachLog = std::string(300000, 'a');
  settings.wifi = false;
  // The test program's own name: the crashing frames lie in it.
  settings.includeShortNames = std::vector<std::string>{"zod_crashhandler_tests"};
  ZodCrashSlots::shared().publish(ZodCrashSlots::kHandlerSettings,
                                  [&settings](raw::RawWriter& out) { settings.write(out); });
  ZodCrashData::expData().appendSessionEvent(std::string("opened the cart"));
  ZodCrashData::expData().addUserMapData(std::string("shop"), std::string("42"));
  capture::publishImages();
  const std::string longReason(100000, 'r');
  stage::notePendingException("St13runtime_error", longReason.c_str(), nullptr, 0);
  crashNow();
  ASSERT_EQ(rawFiles(home_.path()).size(), 1u);

  // What this process publishes now is not what the record carries.
  env.userid = "someone else";
  ZodCrashSlots::shared().publish(ZodCrashSlots::kEnvironment, [&env](raw::RawWriter& out) { env.write(out); });

  pf::LogCapture log;
  NextStart next(home_.path());
  ASSERT_EQ(next.saved(), 1);
  const auto r = next.records().at(0);
  EXPECT_EQ(text(r->exceptionType), "std::runtime_error(SIGSEGV)");
  EXPECT_EQ(text(r->causedBy).size(), 64u * 1024);
  EXPECT_TRUE(log.containsFragment("cut to fit the crash buffers: exception reason"));
  EXPECT_EQ(text(r->userId), "dealer-7");
  EXPECT_EQ(text(r->valueMap.get("A23")), "2.1(37)");
  EXPECT_EQ(text(r->valueMap.get("C04_k")), "v");
  // Recorded off Wi-Fi: the attach log is cut to 10,240 units.
  EXPECT_EQ(text(r->valueMap.get("attachDatas")).size(), 10240u);
  EXPECT_EQ(text(r->userMap.get("shop")), "42");
  ASSERT_TRUE(r->sessionInfo.isObject());
  const auto events = r->sessionInfo.objectAs<ZodAppSession>()->events;
  ASSERT_GE(events.count(), 2u);
  EXPECT_EQ(text(events.at(0)), "opened the cart");
  // The crashing run's frames lie in this program, which is loaded here too:
  // its own functions have symbol lines.
  EXPECT_NE(text(r->callStack).find("runStage"), std::string::npos) << text(r->callStack);
  EXPECT_TRUE(pf::UserDefaults::standard().boolForKey("ZodDidCrashLastSession"));
  EXPECT_EQ(ZodCrashHandler::sharedInstance().getLastCrashTime() > 0, true);
  EXPECT_TRUE(rawFiles(home_.path()).empty());
}

TEST_F(ZodCrashRecoveryTest, RawFileStaysUntilTheStoreHoldsTheRecord) {
  crashNow();
  {
    auto store = std::make_unique<ZodFilePersistHandler>(storeFolder(home_.path()));
    store->setVersionChangedSource([] { return false; });
    store->setWriteFilterForTesting([](const std::string&) { return false; });
    ZodCrashHandler::sharedInstance().setStoreForTesting(store.get());
    EXPECT_EQ(ZodCrashRecovery::recoverPendingCrashes(), 0);
    ZodCrashHandler::sharedInstance().setStoreForTesting(nullptr);
    store->waitForPendingJobs();
  }
  EXPECT_EQ(rawFiles(home_.path()).size(), 1u);
  NextStart next(home_.path());
  EXPECT_EQ(next.saved(), 1);
  EXPECT_TRUE(rawFiles(home_.path()).empty());
}

TEST_F(ZodCrashRecoveryTest, UndecodableFileIsSetAsideOnce) {
  crashNow();
  const std::string good = rawFiles(home_.path()).at(0);
  std::string bytes = readAll(storeFolder(home_.path()) + "/" + good);
  bytes[bytes.size() / 2] ^= 0x55;  // the checksum no longer matches
  std::ofstream(storeFolder(home_.path()) + "/.crash_raw_1_0.zodraw", std::ios::binary) << bytes;
  std::ofstream(storeFolder(home_.path()) + "/.crash_raw_2_0.zodraw", std::ios::binary) << "not a record";

  pf::LogCapture log;
  {
    NextStart next(home_.path());
    EXPECT_EQ(next.saved(), 1);
  }
  EXPECT_TRUE(log.containsFragment("does not decode (checksum does not match), set aside"));
  EXPECT_TRUE(log.containsFragment("does not decode (shorter than its header), set aside"));
  EXPECT_EQ(rawFiles(home_.path(), stage::kRejectedSuffix).size(), 2u);
  EXPECT_TRUE(rawFiles(home_.path()).empty());
  log.clear();
  NextStart again(home_.path());
  EXPECT_EQ(again.saved(), 0);
  EXPECT_FALSE(log.containsFragment("does not decode"));
}

TEST(ZodRawRecord, HostileLengthsAreRefused) {
  std::string error;
  EXPECT_FALSE(raw::readRecord("", &error));
  char body[raw::kItemHeaderSize] = {};
  const std::uint32_t tooLong = 1000;
  std::memcpy(body + 4, &tooLong, 4);
  char file[raw::kHeaderSize + sizeof body];
  raw::writeHeader(file, body, sizeof body);
  std::memcpy(file + raw::kHeaderSize, body, sizeof body);
  EXPECT_FALSE(raw::readRecord(std::string_view(file, sizeof file), &error));
  EXPECT_NE(error.find("past the end"), std::string::npos);
  // A well-formed record without signal facts does not decode either.
  char empty[raw::kHeaderSize];
  raw::writeHeader(empty, nullptr, 0);
  EXPECT_FALSE(ZodCrashRecovery::decode(std::string_view(empty, sizeof empty), &error));
  EXPECT_EQ(error, "no signal facts");
}

}  // namespace
}  // namespace zod::testing
