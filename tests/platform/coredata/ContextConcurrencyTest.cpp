// Contexts used from many threads at once: background children saving up a
// main-queue context while the main loop runs, perform/performAndWait on the
// right queues, and two coordinators writing one file concurrently.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/platform/coredata/CoreDataFixtures.h"

namespace pf {
namespace {

using testing::childOf;
using testing::count;
using testing::fetch;
using testing::insertItem;
using testing::openStore;
using testing::rootContext;

TEST(ContextConcurrencyTest, EightBackgroundSavesWhileTheMainLoopRunsLoseNothing) {
  testing::TempDir dir;
  auto model = testing::testModel();
  std::string path = dir.file("store.sqlite");
  auto root = rootContext(openStore(model, path));
  root->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
  auto main = childOf(root, ConcurrencyType::MainQueue);

  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  std::atomic<int> finished{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto child = childOf(main);
      for (int i = 0; i < kPerThread; ++i) {
        // Used directly from this thread, as the per-thread contexts are.
        insertItem(child, "t" + std::to_string(t) + "-" + std::to_string(i), Value(i));
        if (i % 10 != 9) continue;
        bool ok = true;
        child->performAndWait([&] { ok = child->save(nullptr) && ok; });
        main->performAndWait([&] { ok = main->save(nullptr) && ok; });
        root->performAndWait([&] { ok = root->save(nullptr) && ok; });
        if (!ok) ++failures;
      }
      ++finished;
    });
  }
  // The main loop keeps reading the main context while the others write. The
  // reader's state is shared, so a read still queued after the test is harmless.
  auto reading = std::make_shared<std::atomic<bool>>(true);
  auto readOnce = std::make_shared<std::function<void()>>();
  *readOnce = [reading, main, next = std::weak_ptr<std::function<void()>>(readOnce)] {
    if (!*reading) return;
    count(main, "Item");
    if (auto f = next.lock()) dispatch::async(dispatch::mainQueue(), *f);
  };
  dispatch::async(dispatch::mainQueue(), *readOnce);
  bool allFinished = RunLoop::main().runUntil([&] { return finished == kThreads; }, 90);
  *reading = false;
  for (auto& t : threads) t.join();
  ASSERT_TRUE(allFinished);
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(main->hasChanges());
  EXPECT_FALSE(root->hasChanges());
  auto fresh = rootContext(openStore(model, path));
  EXPECT_EQ(count(fresh, "Item"), static_cast<std::uint64_t>(kThreads * kPerThread));
  EXPECT_EQ(count(fresh, "Item", "name == %@", {Value("t7-39")}), 1u);
}

TEST(ContextConcurrencyTest, PerformRunsOnTheContextsQueue) {
  testing::TempDir dir;
  auto model = testing::testModel();
  auto coordinator = openStore(model, dir.file("store.sqlite"));
  auto ctx = rootContext(coordinator);

  // performAndWait from inside the context's queue runs inline.
  std::vector<int> order;
  std::thread::id outer, inner;
  ctx->performAndWait([&] {
    outer = std::this_thread::get_id();
    order.push_back(1);
    ctx->performAndWait([&] {
      inner = std::this_thread::get_id();
      order.push_back(2);
    });
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(outer, inner);

  // perform never runs inline, not even from the context's own queue: the
  // block waits for the one in progress; blocks run one at a time, in order.
  dispatch::Semaphore done;
  std::vector<int> seen;
  ctx->performAndWait([&] {
    ctx->perform([&] { seen.push_back(2); });
    ctx->perform([&] {
      seen.push_back(3);
      done.signal();
    });
    seen.push_back(1);
  });
  ASSERT_TRUE(done.wait(10));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

  // A main-queue context's blocks run on the main thread while its loop runs.
  auto mainCtx = childOf(ctx, ConcurrencyType::MainQueue);
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> ran{false};
  std::thread other([&] {
    mainCtx->performAndWait([&] {
      ranOnMain = RunLoop::isMainThread();
      insertItem(mainCtx, "from the main queue");
    });
    ran = true;
  });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return ran.load(); }, 30));
  other.join();
  EXPECT_TRUE(ranOnMain);
  bool inline_ = false;
  mainCtx->performAndWait([&] { inline_ = RunLoop::isMainThread(); });  // on the main thread: inline
  EXPECT_TRUE(inline_);
  // Also from inside another context's block that the main thread runs.
  LogCapture logs;
  bool nested = false;
  ctx->performAndWait([&] { mainCtx->performAndWait([&] { nested = RunLoop::isMainThread(); }); });
  EXPECT_TRUE(nested);
  EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();
  EXPECT_EQ(count(mainCtx, "Item"), 1u);
}

TEST(ContextConcurrencyTest, TwoCoordinatorsWriteOneFileAtOnce) {
  testing::TempDir dir;
  auto model = testing::testModel();
  std::string path = dir.file("store.sqlite");
  constexpr int kRounds = 30;
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& prefix) {
    auto ctx = rootContext(openStore(model, path));
    for (int i = 0; i < kRounds; ++i) {
      ctx->performAndWait([&] {
        insertItem(ctx, prefix + std::to_string(i));
        ErrorPtr error;
        if (!ctx->save(&error)) ++failures;
        // Each sees the other's rows without reopening.
        count(ctx, "Item");
      });
    }
  };
  openStore(model, path);  // create the file first
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count(rootContext(openStore(model, path)), "Item"),
            static_cast<std::uint64_t>(2 * kRounds));
}

}  // namespace
}  // namespace pf
