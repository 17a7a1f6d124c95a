// The per-thread contexts and saves from background threads while the main
// loop runs.
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/app/coredata/StoreRecordFixtures.h"

using namespace store_test;
namespace Ctx = NSManagedObjectContext;

namespace {

// Runs work on background threads while the main loop keeps turning, and checks which context a
// thread gets and what its saves leave in the store file. SetUp builds a stack on a file first,
// since a thread's context is made as a child of the default context. onBackgroundThread serves
// the cases with one worker at a time and hands back its result; the cases with many threads use
// the dispatch queues and shared counters instead. storedCount looks at the file under path_, so
// rows are counted there and not in a context's memory.
class ConcurrencyTest : public StoreRecordTest {
 protected:
  void SetUp() override {
    StoreRecordTest::SetUp();
    StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
    path_ = storagePath("brenoxa.sqlite");
  }

  // Runs `work` on a thread of its own while the main loop turns; returns
  // once it has finished.
  template <class F>
  auto onBackgroundThread(F work) -> decltype(work()) {
    // Carries the result, or an exception thrown by work, to the get() below.
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    std::thread thread(std::move(task));
    // The wait of zero seconds just polls, so the main loop keeps turning. Blocking here would
    // hold up work that the thread needs done on the main thread.
    bool finished = runMainUntil([&] {
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // Joined even if the wait above gave up, because work may refer to the caller's locals.
    thread.join();
    // An ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(finished);
    return result.get();
  }

  std::string path_;
};

TEST_F(ConcurrencyTest, EachThreadHasItsOwnContext) {
  auto defaultContext = Ctx::SR_defaultContext();
  EXPECT_EQ(Ctx::SR_contextForCurrentThread(), defaultContext);
  struct Seen {
    pf::ManagedObjectContextPtr first, second;
    std::string chain, description;
  };
  // The returned pointers keep the contexts alive after their threads have ended, so the second
  // one cannot reuse the first one's address and compare equal.
  auto look = [] {
    Seen seen;
    seen.first = Ctx::SR_contextForCurrentThread();
    seen.second = Ctx::contextForCurrentThread();
    seen.chain = Ctx::SR_parentChain(seen.first);
    seen.description = Ctx::SR_description(seen.first);
    return seen;
  };
  Seen a = onBackgroundThread(look);
  Seen b = onBackgroundThread(look);
  ASSERT_TRUE(a.first);
  EXPECT_EQ(a.first, a.second);
  EXPECT_NE(a.first, b.first);
  EXPECT_NE(a.first, defaultContext);
  EXPECT_EQ(a.first->parentContext(), defaultContext);
  EXPECT_EQ(a.first->concurrencyType(), pf::ConcurrencyType::PrivateQueue);
  // The chain runs from the context asked about, marked (*), up to the root.
  EXPECT_EQ(maskAddresses(a.chain),
            "\n- UNNAMED (0x#) (*)\n- DEFAULT (0x#) \n- BACKGROUND SAVING (ROOT) (0x#) \n");
  EXPECT_EQ(maskAddresses(a.description),
            "<NSManagedObjectContext (0x#): *** UNNAMED ***> on *** BACKGROUND THREAD ***");
}

TEST_F(ConcurrencyTest, BeforeSetUpAThreadKeepsNoContext) {
  // Takes down the stack that SetUp built. Without a default context a thread still gets a
  // context, but a different one the second time and without a parent.
  StoreRecord::cleanUp();
  auto seen = onBackgroundThread([] {
    auto first = Ctx::SR_contextForCurrentThread();
    auto second = Ctx::SR_contextForCurrentThread();
    return std::make_pair(first, second);
  });
  ASSERT_TRUE(seen.first && seen.second);
  EXPECT_FALSE(seen.first->parentContext());
  EXPECT_NE(seen.first, seen.second);
}

TEST_F(ConcurrencyTest, BackgroundSaveAndWaitHasTheRowInTheFileBeforeItReturns) {
  auto countedBeforeReturn = onBackgroundThread([this] {
    auto context = Ctx::SR_contextForCurrentThread();
    // On a background thread createEntity() uses that thread's own context, the one saved below.
    auto item = TestItem::createEntity();
    item->setValueForKey("itemId", "bg");
    Ctx::SR_saveToPersistentStoreAndWait(context);
    // Read through a coordinator of its own, before the save call has even
    // returned to anyone else.
    return storedCount(path_, "TestItem", "itemId == %@", {"bg"});
  });
  EXPECT_EQ(countedBeforeReturn, 1u);
  EXPECT_FALSE(Ctx::SR_defaultContext()->hasChanges());
}

// A background save to the store may take the default context's step on its
// own thread, with the main thread held idle, only while that step calls out
// to no one: whoever hears the default context's saves hears them on the main
// thread, and an observer of the root's saves that merges on the main thread
// does not stop the chain.
TEST_F(ConcurrencyTest, ObserversOfTheChainsSavesStillHearThemWhereTheyWould) {
  auto& center = pf::NotificationCenter::defaultCenter();
  auto defaultContext = Ctx::SR_defaultContext();
  auto root = Ctx::SR_rootSavingContext();
  struct Case {
    const char* what;
    // Installs an observer that counts into the atomics and returns the function that removes it
    // again.
    std::function<std::function<void()>(std::atomic<int>& heard, std::atomic<int>& offMain)> observe;
    bool onMainThread;
  };
  auto listen = [&](const char* name, const pf::ManagedObjectContextPtr& context) {
    return [&center, name, context](std::atomic<int>& heard, std::atomic<int>& offMain) {
      auto token = center.addObserverForName(name, context.get(), nullptr,
                                             [&heard, &offMain](const pf::Notification&) {
                                               ++heard;
                                               if (!pf::RunLoop::isMainThread()) ++offMain;
                                             });
      return std::function<void()>([&center, token] { center.removeObserver(token); });
    };
  };
  const Case cases[] = {
      {"will-save of the default context",
       listen(pf::kManagedObjectContextWillSaveNotification, defaultContext), true},
      {"did-save of the default context",
       listen(pf::kManagedObjectContextDidSaveNotification, defaultContext), true},
      {"the root's saves merged on the main thread",
       [&](std::atomic<int>& heard, std::atomic<int>&) {
         // Held by the returned function too, so the merging context lives until its observation
         // is stopped.
         auto merging = Ctx::SR_contextWithoutParent();
         Ctx::SR_observeContextOnMainThread(merging, root);
         // The merge itself leaves no count, so a second observer of the same saves does the
         // counting.
         auto token = center.addObserverForName(pf::kManagedObjectContextDidSaveNotification,
                                                root.get(), nullptr,
                                                [&heard](const pf::Notification&) { ++heard; });
         return std::function<void()>([&center, merging, root, token] {
           center.removeObserver(token);
           Ctx::SR_stopObservingContext(merging, root);
         });
       },
       false},
  };
  constexpr int kSaves = 20;
  // Rows saved so far, which keeps the ids apart and gives the expected total: 20, 40 and 60 after
  // the three cases.
  int round = 0;
  for (const auto& c : cases) {
    std::atomic<int> heard{0};
    std::atomic<int> offMain{0};
    auto stop = c.observe(heard, offMain);
    const int first = round;
    onBackgroundThread([first] {
      for (int i = 0; i < kSaves; ++i) {
        TestItem::createEntity()->setValueForKey("itemId", "o" + std::to_string(first + i));
        Ctx::SR_saveToPersistentStoreAndWait(Ctx::SR_contextForCurrentThread());
      }
      return 0;
    });
    round += kSaves;
    // Must come before the end of this turn, because the observers refer to heard and offMain.
    stop();
    EXPECT_EQ(heard.load(), kSaves) << c.what;
    if (c.onMainThread) {
      EXPECT_EQ(offMain.load(), 0) << c.what;
    }
    EXPECT_EQ(storedCount(path_, "TestItem"), static_cast<std::uint64_t>(round)) << c.what;
  }
}

TEST_F(ConcurrencyTest, CountsFromABackgroundThread) {
  // One object in the store, one unsaved in the default context.
  TestItem::createEntity()->setValueForKey("rank", 1);
  // Saves the first row; the second, made after it, stays unsaved. The views therefore differ: 1
  // row in the file, 2 in the default context, 3 in the thread's context, which sees its parent's
  // changes plus its own.
  Ctx::SR_saveToPersistentStoreAndWait(Ctx::SR_defaultContext());
  TestItem::createEntity()->setValueForKey("rank", 1);

  struct Counts {
    std::uint64_t inDefault, inThread, all, stored;
    bool any;
  };
  auto counts = onBackgroundThread([this] {
    // And one unsaved in this thread's own context.
    TestItem::createEntity()->setValueForKey("rank", 1);
    auto rankOne = pf::Predicate::withFormat("rank == 1");
    Counts c;
    c.inDefault = TestItem::SR_countOfEntitiesWithPredicate(rankOne);  // the default context
    c.inThread = TestItem::SR_countOfEntitiesWithPredicate(rankOne, Ctx::SR_contextForCurrentThread());
    // Without a predicate the count is taken in this thread's context, hence 3, while the
    // predicate form above gives the default context's 2.
    c.all = TestItem::SR_countOfEntities();
    c.any = TestItem::SR_hasAtLeastOneEntity();
    c.stored = storedCount(path_, "TestItem");
    return c;
  });
  EXPECT_EQ(counts.inDefault, 2u);
  EXPECT_EQ(counts.inThread, 3u);
  EXPECT_EQ(counts.all, 3u);
  EXPECT_TRUE(counts.any);
  EXPECT_EQ(counts.stored, 1u);
}

TEST_F(ConcurrencyTest, EightBackgroundSavesWhileTheMainLoopRuns) {
  constexpr int kWorkers = 8;
  constexpr int kPerWorker = 5;
  // Shared with the workers: a failed wait ends the test while they run.
  auto finished = std::make_shared<std::atomic<int>>(0);
  pf::dispatch::Group group;
  for (int w = 0; w < kWorkers; ++w) {
    group.async(pf::dispatch::globalQueue(), [w, finished] {
      for (int i = 0; i < kPerWorker; ++i) {
        auto item = TestItem::createEntity();
        item->setValueForKey("itemId", "w" + std::to_string(w) + "-" + std::to_string(i));
        item->setValueForKey("rank", w);
        Ctx::SR_saveToPersistentStoreAndWait(Ctx::SR_contextForCurrentThread());
      }
      ++*finished;
    });
  }
  // Meanwhile the main thread works in the default context too.
  for (int i = 0; i < kPerWorker; ++i) {
    TestItem::createEntity()->setValueForKey("itemId", "main-" + std::to_string(i));
    Ctx::SR_saveToPersistentStoreAndWait(Ctx::SR_defaultContext());
    // Handles what is ready and returns, so that steps the workers need on the main thread are not
    // held up.
    pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
  }
  // The loop is turned until the workers are done, and then the blocking group wait follows; the
  // other way round, saves waiting for the main thread would stall.
  ASSERT_TRUE(runMainUntil([&] { return finished->load() == kWorkers; }));
  ASSERT_TRUE(group.wait(30));

  // Eight workers and the main thread with five rows each: 45.
  EXPECT_EQ(storedCount(path_, "TestItem"), static_cast<std::uint64_t>((kWorkers + 1) * kPerWorker));
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(storedCount(path_, "TestItem", "rank == %d", {w}),
              static_cast<std::uint64_t>(kPerWorker))
        << "worker " << w;
  }
  EXPECT_FALSE(Ctx::SR_defaultContext()->hasChanges());
  EXPECT_FALSE(Ctx::SR_rootSavingContext()->hasChanges());
}

TEST_F(ConcurrencyTest, SaveActionsFromManyThreads) {
  constexpr int kSaves = 8;
  // Shared with the saves: a failed wait ends the test before they are done.
  auto completions = std::make_shared<std::atomic<int>>(0);
  auto offMain = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kSaves; ++i) {
    pf::dispatch::async(pf::dispatch::globalQueue(), [i, completions, offMain] {
      StoreRecord::saveWithBlock(
          [i](const pf::ManagedObjectContextPtr& local) {
            TestItem::createInContext(local)->setValueForKey("itemId", "action-" + std::to_string(i));
          },
          // A chain whose changes an earlier save already took to the store
          // finds nothing left to save and reports false: count every call.
          [completions, offMain](bool, const pf::ErrorPtr& error) {
            // Counts an error as well as a wrong thread, so the zero expected below rules out
            // both.
            if (!pf::RunLoop::isMainThread() || error) ++*offMain;
            ++*completions;
          });
    });
  }
  ASSERT_TRUE(runMainUntil([&] { return completions->load() == kSaves; }));
  EXPECT_EQ(offMain->load(), 0);
  EXPECT_EQ(storedCount(path_, "TestItem"), static_cast<std::uint64_t>(kSaves));
}

TEST_F(ConcurrencyTest, ImportFromABackgroundThread) {
  auto result = onBackgroundThread([] {
    auto objects = Product::SR_importFromArray(
        pf::Value::array({pf::Value::dictionary({{"pid", "x1"}}), pf::Value::dictionary({{"pid", "x2"}})}),
        Ctx::SR_contextForCurrentThread());
    // A null result counts as 0, so a failed import shows up as a wrong size.
    return objects ? objects->size() : std::size_t{0};
  });
  EXPECT_EQ(result, 2u);
  // No save is called here, so the import itself must have taken its rows to the store.
  EXPECT_EQ(storedCount(path_, "Product"), 2u);
}

TEST_F(ConcurrencyTest, MergingOnTheMainThread) {
  auto coordinator = NSPersistentStoreCoordinator::SR_defaultStoreCoordinator();
  // The writer sits directly on the coordinator, beside the default context's chain, so its saves
  // reach the default context by way of the observer.
  auto writer = Ctx::SR_contextWithStoreCoordinator(coordinator);
  auto seed = TestItem::createInContext(writer);
  seed->setValueForKey("itemId", "m");
  seed->setValueForKey("name", "before");
  ASSERT_TRUE(writer->save());
  // Loaded before the change, so the default context holds the old name and the merge has
  // something to refresh.
  auto seen = TestItem::findFirstByAttribute("itemId", "m");  // in the default context
  ASSERT_TRUE(seen);
  Ctx::SR_observeContextOnMainThread(Ctx::SR_defaultContext(), writer);

  onBackgroundThread([&] {
    writer->performAndWait([&] {
      seed->setValueForKey("name", "after");
      EXPECT_TRUE(writer->save());
    });
    return 0;
  });
  EXPECT_EQ(seen->valueForKey("name").string(), "after");
  Ctx::SR_stopObservingContext(Ctx::SR_defaultContext(), writer);
}

}  // namespace
