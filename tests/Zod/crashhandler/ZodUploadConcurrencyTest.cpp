// The uploads under concurrent use (run under ThreadSanitizer too): passes
// started at once send every stored record once, and launch reports asked
// for on the main thread while replies arrive on the session's queue send
// every launch record once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Dispatch.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

TEST(ZodUploadConcurrencyTest, PassesStartedAtOnceSendEachRecordOnce) {
  UploadWorld world;
  auto handler = ZodCrashUploadHandler::sharedInstance();
  constexpr int kRounds = 8;
  std::map<std::string, int> sentCount;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      const std::string hash = "r" + std::to_string(round) + "-" + std::to_string(i);
      ASSERT_TRUE(UploadWorld::store().saveOneCrash(storedRecord(hash, 1700000000000 + round * 10 + i)));
    }
    // Two passes from the queue, two from threads of their own.
    std::atomic<int> started{0};
    handler->uploadCrashes();
    handler->uploadCrashes();
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] { started += handler->doUpload() ? 1 : 0; });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(UploadWorld::until([&] { return handler->isUploading(); }));
    ASSERT_TRUE(world.advanceWhenArmed(ZodCrashUploadHandler::kSendDelaySeconds));
    ASSERT_TRUE(world.collector().waitForRequests(static_cast<std::size_t>(round + 1)));
    ASSERT_TRUE(UploadWorld::until(
        [&] { return !handler->isUploading() && UploadWorld::store().getAllCrashed(10).empty(); }));
    EXPECT_LE(started.load(), 1);
  }
  for (const auto& request : world.collector().accepted(630)) {
    for (const auto& record : request.records) ++sentCount[record.exceptionType];
  }
  EXPECT_EQ(world.collector().received().size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(sentCount.size(), static_cast<std::size_t>(kRounds * 2));
  for (const auto& [type, count] : sentCount) EXPECT_EQ(count, 1) << type;
}

TEST(ZodUploadConcurrencyTest, ReportsFromTheMainThreadWhileRepliesArriveSendEachLaunchOnce) {
  UploadWorld world;
  ZodSummaryInfoHandler& handler = ZodSummaryInfoHandler::sharedHandler();
  std::atomic<int> successes{0};
  std::int64_t next = 1;
  auto launch = [&] {
    auto info = std::make_shared<ZodSummaryInfo>();
    info->startTime = next++;
    info->startType = 2;
    handler.persistSummaryInfo(info);
  };
  auto counted = [&](bool ok) { successes += ok ? 1 : 0; };
  // The main thread stores records and asks for reports (most are refused
  // while one is out); the replies come on the session's queue.
  constexpr int kPackages = 10;
  while (successes.load() < kPackages) {
    // Below the 100 a package carries, so that none is dropped as too old.
    if (UploadWorld::store().getCurrSize() < 50) launch();
    handler.startReport(next % 2 == 0, counted);
    if (pf::testing::deadlineArmedWithin(ZodSummaryInfoHandler::kSendDelaySeconds)) {
      world.clock().advance(ZodSummaryInfoHandler::kSendDelaySeconds);
    }
    ASSERT_TRUE(pf::testing::waitForTurn(UploadWorld::loop()));
    ASSERT_LT(next, 1000000) << "no reply";
  }
  // The attempt still out (its start perhaps still waiting for its 2 s),
  // then one report for what is left.
  ASSERT_TRUE(UploadWorld::until([&] {
    return !handler.uploading() || pf::testing::deadlineArmedWithin(ZodSummaryInfoHandler::kSendDelaySeconds);
  }));
  if (handler.uploading()) world.clock().advance(ZodSummaryInfoHandler::kSendDelaySeconds);
  ASSERT_TRUE(UploadWorld::until([&] { return !handler.uploading(); }));
  handler.startReport(false, counted);
  ASSERT_TRUE(world.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  ASSERT_TRUE(UploadWorld::until([&] { return !handler.uploading(); }));
  EXPECT_TRUE(UploadWorld::store().getAllDatas().empty());

  std::map<std::int64_t, int> sent;
  for (const auto& request : world.collector().accepted(640)) {
    for (const auto& l : request.launches) ++sent[l.startTime];
  }
  EXPECT_EQ(world.collector().received().size(), static_cast<std::size_t>(successes.load()));
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(next - 1));
  for (const auto& [time, count] : sent) EXPECT_EQ(count, 1) << time;
}

}  // namespace
}  // namespace zod::testing
