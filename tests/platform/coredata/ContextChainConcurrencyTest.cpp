// A child context reaches its ancestors only between tasks of their queues:
// a reader never sees an ancestor half-way through a task, one fetch sees one
// moment of the whole chain, and the waits (child -> parent -> root, the main
// thread running main-queue contexts inline) cannot deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/coredata/internal/ContextShared.h"
#include "platform/foundation/Dispatch.h"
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
using testing::saveOK;
using testing::texts;

std::atomic<bool> g_readerWaits{false};
void noteReaderWaits() { g_readerWaits = true; }

// Sets the hook a chain pass calls before it waits for an ancestor's queue,
// for one test.
struct WaitHook {
  WaitHook() {
    g_readerWaits = false;
    coredata::g_beforeAncestorWait = &noteReaderWaits;
  }
  ~WaitHook() { coredata::g_beforeAncestorWait = nullptr; }
};

TEST(ContextChainConcurrencyTest, AChildFetchWaitsForTheParentsTaskAndSeesAllOfIt) {
  testing::TempDir dir;
  auto root = rootContext(openStore(testing::testModel(), dir.file("store.sqlite")));
  auto parent = childOf(root);
  auto child = childOf(parent);
  WaitHook hook;

  // The parent's task fills a new object in two steps and pauses between them.
  dispatch::Semaphore halfway, latch, taskDone;
  parent->perform([&] {
    auto item = insertItem(parent, "half");
    halfway.signal();
    latch.wait(60);
    item->setValueForKey("count", Value(2));
    taskDone.signal();
  });
  ASSERT_TRUE(halfway.wait(60));

  std::atomic<bool> latchOpen{false};
  std::atomic<bool> returned{false};
  bool returnedWhileClosed = false;
  std::vector<std::pair<std::string, Value>> seen;
  std::thread reader([&] {
    child->performAndWait([&] {
      for (const auto& o : fetch(child, "Item")) {
        seen.emplace_back(o->valueForKey("name").stringValue(), o->valueForKey("count"));
      }
    });
    returnedWhileClosed = !latchOpen;
    returned = true;
  });
  // Either the reader waits for the parent's queue (as it must), or it came
  // back while the parent was half-way (the fault).
  bool decided = false;
  for (int i = 0; i < 6000 && !decided; ++i) {
    decided = g_readerWaits || returned;
    if (!decided) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  latchOpen = true;
  latch.signal();
  reader.join();
  ASSERT_TRUE(taskDone.wait(60));
  ASSERT_TRUE(decided);
  EXPECT_FALSE(returnedWhileClosed) << "the child's fetch read the parent during its task";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "half");
  EXPECT_EQ(seen[0].second.integerValue(), 2) << "the fetch saw half of the parent's change";
}

// The parent inserts objects and saves them up to the store, one step per
// task, while a child fetches again and again: every fetch shows the objects
// inserted so far (a prefix that never shrinks), none twice, none missing.
TEST(ContextChainConcurrencyTest, ParentSavesRacingChildFetchesNeverDoubleOrLoseAnObject) {
  testing::TempDir dir;
  auto root = rootContext(openStore(testing::testModel(), dir.file("store.sqlite")));
  auto parent = childOf(root);
  auto child = childOf(parent);
  constexpr int kObjects = 120;

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < kObjects; ++i) {
      parent->perform([&, i] { insertItem(parent, "o" + std::to_string(i), Value(i)); });
      parent->perform([&, i] {
        ErrorPtr error;
        EXPECT_TRUE(parent->save(&error)) << (error ? error->description() : "");
        if (i % 2 == 0) {
          root->performAndWait([&] { EXPECT_TRUE(root->save(nullptr)); });
        }
      });
    }
    parent->performAndWait([&] {});
    writing = false;
  });

  int last = 0;
  int fetches = 0;
  std::string fault;
  while (fault.empty() && (writing || fetches == 0)) {
    std::vector<int> counts;
    child->performAndWait([&] {
      for (const auto& o : fetch(child, "Item")) counts.push_back(static_cast<int>(
          o->valueForKey("count").integerValue()));
      // Counted in the same moment of the chain as the fetch.
      if (count(child, "Item") < counts.size()) fault = "a count below the fetch";
    });
    ++fetches;
    std::set<int> unique(counts.begin(), counts.end());
    int n = static_cast<int>(counts.size());
    if (static_cast<int>(unique.size()) != n) {
      fault = "an object twice in one fetch";
    } else if (n > 0 && (*unique.begin() != 0 || *unique.rbegin() != n - 1)) {
      fault = "an object missing from one fetch (" + std::to_string(n) + " of 0.." +
              std::to_string(*unique.rbegin()) + ")";
    } else if (n < last) {
      fault = "a fetch lost objects an earlier one had";
    }
    last = std::max(last, n);
  }
  writer.join();
  EXPECT_EQ(fault, "") << "after " << fetches << " fetches";
  child->performAndWait([&] { EXPECT_EQ(count(child, "Item"), static_cast<std::uint64_t>(kObjects)); });
}

// The main thread nests child -> main-queue parent -> root while a web thread
// does the same through a sibling child (which parks the main thread to reach
// the parent), each saving too, many times over: nothing deadlocks and
// nothing is lost.
TEST(ContextChainConcurrencyTest, NestingThreeLevelsFromTheMainAndTheWebThreadAtOnce) {
  testing::TempDir dir;
  auto root = rootContext(openStore(testing::testModel(), dir.file("store.sqlite")));
  root->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
  auto main = childOf(root, ConcurrencyType::MainQueue);
  auto onMain = childOf(main);
  auto onWeb = childOf(main);
  constexpr int kRounds = 40;

  std::atomic<int> webRounds{0};
  std::atomic<int> failures{0};
  std::thread web([&] {
    for (int i = 0; i < kRounds; ++i) {
      onWeb->performAndWait([&] {
        insertItem(onWeb, "web" + std::to_string(i), Value(i));
        // Its own objects, saved up the chain or not, and nobody else's.
        if (count(onWeb, "Item", "name BEGINSWITH %@", {Value("web")}) != static_cast<std::uint64_t>(i + 1)) {
          ++failures;
        }
        if (!onWeb->save(nullptr)) ++failures;
      });
      ++webRounds;
    }
  });

  int mainRounds = 0;
  auto step = std::make_shared<std::function<void()>>();
  *step = [&, next = std::weak_ptr<std::function<void()>>(step)] {
    onMain->performAndWait([&] {
      insertItem(onMain, "main" + std::to_string(mainRounds), Value(mainRounds));
      fetch(onMain, "Item");
      if (!onMain->save(nullptr)) ++failures;
    });
    main->performAndWait([&] {
      if (!main->save(nullptr)) ++failures;
      root->performAndWait([&] {
        if (!root->save(nullptr)) ++failures;
      });
    });
    if (++mainRounds < kRounds) {
      if (auto f = next.lock()) dispatch::async(dispatch::mainQueue(), *f);
    }
  };
  dispatch::async(dispatch::mainQueue(), *step);
  bool finished =
      RunLoop::main().runUntil([&] { return mainRounds == kRounds && webRounds == kRounds; }, 60);
  if (!finished) {
    // A deadlocked web thread cannot be joined: end the program with the cause.
    ADD_FAILURE() << "deadlock: main " << mainRounds << ", web " << webRounds;
    std::abort();
  }
  web.join();
  EXPECT_EQ(failures, 0);
  main->performAndWait([&] { EXPECT_TRUE(main->save(nullptr)); });
  root->performAndWait([&] { EXPECT_TRUE(root->save(nullptr)); });
  auto fresh = rootContext(root->persistentStoreCoordinator());
  EXPECT_EQ(count(fresh, "Item"), static_cast<std::uint64_t>(2 * kRounds));
}

// A web thread's performAndWait on the main-queue context may be served by a
// parking of the main thread that another thread's fetches keep going, but
// never before the blocks the web thread gave that context's perform.
TEST(ContextChainConcurrencyTest, AMainQueuePerformAndWaitComesAfterTheSameThreadsPerforms) {
  testing::TempDir dir;
  auto root = rootContext(openStore(testing::testModel(), dir.file("store.sqlite")));
  auto main = childOf(root, ConcurrencyType::MainQueue);
  auto reading = childOf(main);
  constexpr int kRounds = 100;

  std::atomic<bool> writing{true};
  std::atomic<bool> readerDone{false};
  std::thread reader([&] {
    while (writing) reading->performAndWait([&] { fetch(reading, "Item"); });
    readerDone = true;
  });
  std::vector<int> done;  // touched on the main thread only
  std::atomic<int> outOfOrder{0};
  std::atomic<int> rounds{0};
  std::thread web([&] {
    for (int i = 0; i < kRounds; ++i) {
      main->perform([&, i] { done.push_back(i); });
      main->performAndWait([&, i] {
        if (done.empty() || done.back() != i) ++outOfOrder;
      });
      ++rounds;
    }
  });
  bool finished = RunLoop::main().runUntil([&] { return rounds == kRounds; }, 60);
  writing = false;
  // The reader's last fetch may still need the main thread (its parent is the
  // main-queue context): the main loop keeps turning until the reader stops.
  bool stopped = RunLoop::main().runUntil([&] { return readerDone.load(); }, 60);
  if (!finished || !stopped) {
    ADD_FAILURE() << "deadlock after " << rounds << " rounds"
                  << (stopped ? "" : "; the reader did not stop");
    std::abort();
  }
  web.join();
  reader.join();
  EXPECT_EQ(outOfOrder, 0);
}

// A background import under the main-queue context: while that context has
// nothing unsaved, the import's look-ups and its new objects' permanent ids
// need no turn of the main thread (here busy the whole time); once it has an
// unsaved object, a look-up waits for the main thread and sees it.
TEST(ContextChainConcurrencyTest, ABackgroundFetchNeedsTheMainThreadOnlyForItsUnsavedChanges) {
  testing::TempDir dir;
  auto root = rootContext(openStore(testing::testModel(), dir.file("store.sqlite")));
  root->performAndWait([&] {
    insertItem(root, "stored", Value(1));
    EXPECT_TRUE(saveOK(root));
  });
  auto main = childOf(root, ConcurrencyType::MainQueue);
  auto importing = childOf(main);

  dispatch::Semaphore done;
  std::vector<std::string> found;
  bool permanent = false;
  std::thread importer([&] {
    importing->performAndWait([&] {
      found = texts(fetch(importing, "Item", "name == %@", {Value("stored")}), "name");
      auto item = insertItem(importing, "new", Value(2));
      permanent = importing->obtainPermanentIDsForObjects({item}, nullptr) &&
                  !item->objectID()->isTemporaryID();
    });
    done.signal();
  });
  // The main thread does not turn its loop until the import is done.
  bool finished = done.wait(60);
  if (!finished) {
    // The importer waits for the main thread: let it finish before failing.
    RunLoop::main().runUntil([&] { return done.wait(0); }, 60);
  }
  importer.join();
  EXPECT_TRUE(finished) << "the import waited for the main thread";
  EXPECT_EQ(found, std::vector<std::string>{"stored"});
  EXPECT_TRUE(permanent);

  insertItem(main, "unsaved", Value(3));
  std::atomic<bool> fetched{false};
  std::vector<std::string> seen;
  std::thread reader([&] {
    importing->performAndWait([&] {
      seen = texts(fetch(importing, "Item", "count == 3"), "name");
    });
    fetched = true;
  });
  if (!RunLoop::main().runUntil([&] { return fetched.load(); }, 60)) {
    // A deadlocked reader cannot be joined: end the program with the cause.
    ADD_FAILURE() << "deadlock: the reader did not finish";
    std::abort();
  }
  reader.join();
  EXPECT_EQ(seen, std::vector<std::string>{"unsaved"});
}

// A background context's saves into the main-queue context take turns of
// the main thread, mostly by holding a parking that sits idle without waking
// it. Such turns count like any other: the main loop still comes round every
// few of them, so a task queued for the main thread meanwhile runs while the
// saves go on.
TEST(ContextChainConcurrencyTest, SavesHoldingAnIdleParkingStillLetTheMainLoopTurn) {
  testing::TempDir dir;
  auto root = rootContext(openStore(testing::testModel(), dir.file("store.sqlite")));
  auto main = childOf(root, ConcurrencyType::MainQueue);
  auto importing = childOf(main);
  constexpr int kSaves = 300;

  std::atomic<int> saved{0};
  std::atomic<int> savedWhenTaskRan{-1};
  std::atomic<bool> importDone{false};
  std::thread importer([&] {
    for (int i = 0; i < kSaves; ++i) {
      importing->performAndWait([&] {
        insertItem(importing, "item " + std::to_string(i), Value(i));
        EXPECT_TRUE(saveOK(importing));
      });
      if (i == 10) {
        dispatch::async(dispatch::mainQueue(), [&] { savedWhenTaskRan = saved.load(); });
      }
      ++saved;
    }
    importDone = true;
  });
  bool finished = RunLoop::main().runUntil(
      [&] { return importDone.load() && savedWhenTaskRan.load() >= 0; }, 60);
  if (!finished) {
    ADD_FAILURE() << "deadlock after " << saved << " saves";
    std::abort();
  }
  importer.join();
  EXPECT_LT(savedWhenTaskRan.load(), kSaves) << "the main loop waited for the whole import";
  EXPECT_EQ(count(main, "Item"), static_cast<std::uint64_t>(kSaves));
  EXPECT_TRUE(saveOK(main));
  root->performAndWait([&] { EXPECT_TRUE(saveOK(root)); });
  auto fresh = rootContext(root->persistentStoreCoordinator());
  EXPECT_EQ(count(fresh, "Item"), static_cast<std::uint64_t>(kSaves));
}

// A block given to performAndWaitOffMainThread may run on the calling thread
// while the main thread sits idle in a parking, but it still takes the main
// queue's turn: never while another task of the main queue runs, never before
// the blocks the same thread gave the context's perform; and the main loop
// keeps turning meanwhile. A block whose condition says no, asked once the
// main thread is held, runs on the main thread.
TEST(ContextChainConcurrencyTest, OffMainThreadBlocksStillTakeTheMainQueuesTurn) {
  testing::TempDir dir;
  auto root = rootContext(openStore(testing::testModel(), dir.file("store.sqlite")));
  auto main = childOf(root, ConcurrencyType::MainQueue);
  constexpr int kRounds = 200;

  std::atomic<bool> inMainTask{false};
  std::atomic<int> overlaps{0};
  std::atomic<int> outOfOrder{0};
  std::atomic<int> offMain{0};
  std::atomic<int> refusedOffMain{0};
  std::atomic<int> rounds{0};
  std::vector<int> performed;  // touched in the main queue's turns only
  std::thread web([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (i % 4 == 0) main->perform([&, i] { performed.push_back(i); });
      // Every fifth block's condition says no: it runs on the main thread.
      const bool refused = i % 5 == 1;
      bool ranOnMain = false;
      main->performAndWaitOffMainThread(
          [&, i] {
            if (inMainTask) ++overlaps;
            if (i % 4 == 0 && (performed.empty() || performed.back() != i)) ++outOfOrder;
            ranOnMain = RunLoop::isMainThread();
            if (!ranOnMain) ++offMain;
            insertItem(main, "item " + std::to_string(i), Value(i));
          },
          [&] {
            if (inMainTask) ++overlaps;  // asked with the main thread held
            return !refused;
          });
      if (refused && !ranOnMain) ++refusedOffMain;
      ++rounds;
    }
  });
  // Other tasks of the main queue all along.
  int ticks = 0;
  std::function<void()> tick = [&] {
    inMainTask = true;
    ++ticks;
    inMainTask = false;
    if (rounds < kRounds) dispatch::async(dispatch::mainQueue(), tick);
  };
  dispatch::async(dispatch::mainQueue(), tick);
  if (!RunLoop::main().runUntil([&] { return rounds == kRounds; }, 60)) {
    ADD_FAILURE() << "deadlock after " << rounds << " rounds";
    std::abort();
  }
  web.join();
  RunLoop::main().runUntil([] { return false; }, 0.05);  // the last tick
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(refusedOffMain, 0);
  EXPECT_GT(ticks, 1) << "the main loop waited for all the blocks";
  EXPECT_EQ(count(main, "Item"), static_cast<std::uint64_t>(kRounds));
  std::printf("%d of %d blocks ran off the main thread\n", offMain.load(), kRounds);
}

}  // namespace
}  // namespace pf
