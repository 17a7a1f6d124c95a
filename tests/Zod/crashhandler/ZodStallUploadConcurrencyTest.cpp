// The stall upload under concurrent checks (run under ThreadSanitizer too):
// checks started at once from several threads start one upload, checks that
// keep coming while uploads end never send a dump twice.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "Zod/upload/ZodBlockReportManager.h"
#include "tests/Zod/crashhandler/ZodStallUploadTestSupport.h"

namespace zod::testing {
namespace {

// A strategy in force, Wi-Fi uploads allowed and the reporter on: the shared
// manager, ready for checks from any thread.
ZodBlockReportManager& readyManager(UploadWorld& world) {
  world.strategyInForce();
  allowStallUploads(Network::WiFi, /*trafficKb=*/100);
  ZodBlockReportManager& manager = ZodBlockReportManager::sharedManager();
  manager.enableReporter(true);
  return manager;
}

TEST(ZodStallUploadConcurrencyTest, ChecksStartedAtOnceSendEachDumpOnce) {
  UploadWorld world;
  ZodBlockReportManager& manager = readyManager(world);
  const auto task = manager.reportTask();
  constexpr int kRounds = 6;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      saveDump(stallRecord("r" + std::to_string(round) + "-" + std::to_string(i), 600), 2 * kRounds - 2 * round - i);
    }
    std::atomic<int> ready{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        started += manager.checkLocalDataAndReport() ? 1 : 0;
        // What the reading and the outcome change, read meanwhile.
        (void)task->fileArray();
        (void)task->fileSize();
      });
    }
    for (auto& t : threads) t.join();
    // The task stays claimed until the main queue sends what was read.
    EXPECT_EQ(started.load(), 1);
    ASSERT_TRUE(UploadWorld::until([&] { return !task->isRunning(); }));
    ASSERT_TRUE(world.collector().waitForRequests(static_cast<std::size_t>(round + 1)));
    ASSERT_TRUE(dumpsLeft().empty());
  }
  std::map<std::string, int> sentCount;
  for (const auto& request : world.collector().accepted(630)) {
    for (const auto& record : request.records) ++sentCount[record.exceptionType];
  }
  EXPECT_EQ(world.collector().received().size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(sentCount.size(), static_cast<std::size_t>(kRounds * 2));
  for (const auto& [name, count] : sentCount) EXPECT_EQ(count, 1) << name;
}

// Checks that keep coming while an upload ends: a check right after the reply
// must not find the dumps just sent.
TEST(ZodStallUploadConcurrencyTest, ChecksRightAfterASuccessDoNotSendTheDumpsAgain) {
  UploadWorld world;
  ZodBlockReportManager& manager = readyManager(world);
  const auto task = manager.reportTask();
  constexpr int kRounds = 5;
  constexpr int kThreads = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 3; ++i) {
      saveDump(stallRecord("r" + std::to_string(round) + "-" + std::to_string(i), 700), 3 * kRounds - 3 * round - i);
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!done.load()) {
          manager.checkLocalDataAndReport();
          std::this_thread::yield();
        }
      });
    }
    // The main loop sends what the checks read.
    const bool sentAndGone = UploadWorld::until([&] {
      return world.collector().received().size() >= static_cast<std::size_t>(round + 1) &&
             ZodSandboxManager::sharedManager()->searchBlockDumpDataFile().empty();
    });
    done = true;
    for (auto& t : threads) t.join();
    ASSERT_TRUE(sentAndGone);
    ASSERT_TRUE(UploadWorld::until([&] { return !task->isRunning(); }));
  }
  std::map<std::string, int> sentCount;
  for (const auto& request : world.collector().accepted(630)) {
    for (const auto& record : request.records) ++sentCount[record.exceptionType];
  }
  EXPECT_EQ(sentCount.size(), static_cast<std::size_t>(kRounds * 3));
  for (const auto& [name, count] : sentCount) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(world.collector().received().size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace zod::testing
