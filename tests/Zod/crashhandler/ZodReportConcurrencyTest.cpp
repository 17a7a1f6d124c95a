// Reported exceptions from eight threads at once (run under ThreadSanitizer
// too): every report is stored, the first one's upload is in flight while
// the other seven are refused, and one later upload call sends the rest,
// three a pass on Wi-Fi with its follow-ups, each record once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/crash/ZodCustomizedException.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

std::size_t linesEqualTo(const pf::LogCapture& log, const std::string& line) {
  std::size_t count = 0;
  for (const std::string& l : log.lines()) count += l == line ? 1 : 0;
  return count;
}

TEST(ZodReportConcurrencyTest, EightThreadsReportAtOnceAndEachRecordIsSentOnce) {
  UploadWorld world;
  auto uploads = ZodCrashUploadHandler::sharedInstance();
  ZodCrashHandler::sharedInstance().registCrashListerner(uploads);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto report = ZodCustomizedException::exceptionWithType(
          3, "Report" + std::to_string(i), "from thread " + std::to_string(i),
          {{"0 App 0x1000 frame" + std::to_string(i)}}, pf::Value::dictionary({{"thread", i}}));
      ++ready;
      while (!go.load()) std::this_thread::yield();
      report->reportExceptionAndQuit(false);
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (auto& t : threads) t.join();

  // Every report stored; the first upload waits for its send, the others were refused.
  EXPECT_EQ(static_cast<std::size_t>(kThreads), UploadWorld::store().getAllCrashed(100).size());
  EXPECT_TRUE(uploads->isUploading());
  EXPECT_EQ(static_cast<std::size_t>(kThreads - 1),
            linesEqualTo(world.log(), "<WARN> Ruzar: crash is uploading, wait"));
  ASSERT_TRUE(world.advanceWhenArmed(ZodCrashUploadHandler::kSendDelaySeconds));
  ASSERT_TRUE(UploadWorld::until([&] { return !uploads->isUploading(); }));
  ASSERT_EQ(1u, world.accepted(630, 1).size());
  EXPECT_EQ(1u, world.accepted(630, 1)[0].records.size());

  // One call sends the rest: 3, then 3 and 1 on the follow-ups 120 s apart.
  EXPECT_TRUE(uploads->uploadCrashes());
  ASSERT_TRUE(UploadWorld::until([&] { return uploads->isUploading(); }));
  const std::vector<std::size_t> passes = {3, 3, 1};
  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    if (pass > 0) {
      ASSERT_TRUE(world.advanceWhenArmed(ZodCrashUploadHandler::kFollowUpSeconds -
                                         ZodCrashUploadHandler::kSendDelaySeconds));
      ASSERT_TRUE(UploadWorld::until([&] { return uploads->isUploading(); }));
    }
    ASSERT_TRUE(world.advanceWhenArmed(ZodCrashUploadHandler::kSendDelaySeconds));
    ASSERT_TRUE(UploadWorld::until([&] { return !uploads->isUploading(); }));
    const auto requests = world.accepted(630, pass + 2);
    ASSERT_EQ(pass + 2, requests.size());
    EXPECT_EQ(passes[pass], requests.back().records.size()) << "pass " << pass;
  }
  EXPECT_TRUE(UploadWorld::store().getAllCrashed(100).empty());

  std::map<std::string, int> sent;
  for (const auto& request : world.collector().accepted(630)) {
    for (const auto& record : request.records) ++sent[record.exceptionType];
  }
  EXPECT_EQ(static_cast<std::size_t>(kThreads), sent.size());
  for (const auto& [type, count] : sent) EXPECT_EQ(1, count) << type;
  EXPECT_EQ(4u, world.collector().received().size());
}

}  // namespace
}  // namespace zod::testing
