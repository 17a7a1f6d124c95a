// The context hierarchy, its names and descriptions, and the save chain as
// seen from the main thread.
#include <chrono>
#include <future>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "tests/app/coredata/StoreRecordFixtures.h"

using namespace store_test;
namespace Ctx = NSManagedObjectContext;

namespace {

// Follows unsaved changes from the main thread up the chain: a child context, the default context
// on the main queue, the root on a private queue, and last the store file. Tests start from the
// stack that SetUp puts on a file, ask a context with hasChanges where the changes stand, and read
// the file itself with storedCount. Saves with a completion are asynchronous, so a test turns the
// main loop with runMainUntil before it looks at the result, whereas the AndWait forms can be
// checked straight away.
class ContextTest : public StoreRecordTest {
 protected:
  void SetUp() override {
    StoreRecordTest::SetUp();
    StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
    path_ = storagePath("brenoxa.sqlite");
  }
  std::string path_;
};

TEST_F(ContextTest, HierarchyAndWorkingNames) {
  auto root = Ctx::SR_rootSavingContext();
  auto defaultContext = Ctx::SR_defaultContext();
  ASSERT_TRUE(root && defaultContext);
  EXPECT_EQ(root->concurrencyType(), pf::ConcurrencyType::PrivateQueue);
  EXPECT_EQ(root->persistentStoreCoordinator(),
            NSPersistentStoreCoordinator::SR_defaultStoreCoordinator());
  EXPECT_EQ(root->mergePolicy(), pf::MergePolicy::MergeByPropertyObjectTrump);
  EXPECT_EQ(defaultContext->concurrencyType(), pf::ConcurrencyType::MainQueue);
  EXPECT_EQ(defaultContext->parentContext(), root);
  EXPECT_EQ(defaultContext->mergePolicy(), pf::MergePolicy::Error);
  EXPECT_EQ(Ctx::contextForCurrentThread(), defaultContext);  // on the main thread

  EXPECT_EQ(Ctx::SR_workingName(root), "BACKGROUND SAVING (ROOT)");
  EXPECT_EQ(Ctx::SR_workingName(defaultContext), "DEFAULT");
  // The working name is kept in the context's userInfo under this key.
  EXPECT_EQ(defaultContext->userInfo().get("kNSManagedObjectContextWorkingName").string(), "DEFAULT");

  struct Made {
    const char* what;
    pf::ManagedObjectContextPtr context;
    pf::ManagedObjectContextPtr parent;
    pf::ConcurrencyType type;
  };
  // SR_context() picks the default context as its parent, SR_contextWithParent takes the one
  // given, and the other two start with none.
  const Made made[] = {
      {"contextWithoutParent", Ctx::SR_contextWithoutParent(), nullptr,
       pf::ConcurrencyType::PrivateQueue},
      {"context", Ctx::SR_context(), defaultContext, pf::ConcurrencyType::PrivateQueue},
      {"contextWithParent", Ctx::SR_contextWithParent(root), root, pf::ConcurrencyType::PrivateQueue},
      {"newMainQueueContext", Ctx::SR_newMainQueueContext(), nullptr,
       pf::ConcurrencyType::MainQueue},
  };
  for (const auto& m : made) {
    EXPECT_EQ(Ctx::SR_workingName(m.context), "UNNAMED") << m.what;
    EXPECT_EQ(m.context->parentContext(), m.parent) << m.what;
    EXPECT_EQ(m.context->concurrencyType(), m.type) << m.what;
  }
  auto named = Ctx::SR_contextWithoutParent();
  Ctx::setWorkingName(named, "IMPORT");
  EXPECT_EQ(Ctx::workingName(named), "IMPORT");
  // No coordinator, no context: the result is null.
  EXPECT_FALSE(Ctx::SR_contextWithStoreCoordinator(nullptr));

  // A second initialisation changes nothing.
  Ctx::SR_initializeDefaultContextWithCoordinator(
      NSPersistentStoreCoordinator::SR_coordinatorWithInMemoryStore());
  EXPECT_EQ(Ctx::SR_defaultContext(), defaultContext);
  EXPECT_EQ(Ctx::SR_rootSavingContext(), root);
}

TEST_F(ContextTest, DescriptionAndParentChain) {
  auto defaultContext = Ctx::SR_defaultContext();
  auto root = Ctx::SR_rootSavingContext();
  auto child = Ctx::SR_contextWithParent(defaultContext);
  char address[3][32];
  // Printed with %p because the descriptions hold the raw pointers in the same form.
  std::snprintf(address[0], sizeof address[0], "%p", static_cast<void*>(child.get()));
  std::snprintf(address[1], sizeof address[1], "%p", static_cast<void*>(defaultContext.get()));
  std::snprintf(address[2], sizeof address[2], "%p", static_cast<void*>(root.get()));

  EXPECT_EQ(Ctx::SR_description(defaultContext),
            std::string("<NSManagedObjectContext (") + address[1] +
                "): *** DEFAULT ***> on *** MAIN THREAD ***");
  // One line per context, from the one asked about, marked (*), up to the root; the other lines
  // end in a blank after the address.
  EXPECT_EQ(Ctx::SR_parentChain(child), std::string("\n") +
                                            "- UNNAMED (" + address[0] + ") (*)\n" +
                                            "- DEFAULT (" + address[1] + ") \n" +
                                            "- BACKGROUND SAVING (ROOT) (" + address[2] + ") \n");
  EXPECT_EQ(Ctx::parentChain(root), std::string("\n- BACKGROUND SAVING (ROOT) (") + address[2] +
                                        ") (*)\n");
  // Checks the helper that other tests use to hide addresses.
  EXPECT_EQ(maskAddresses(address[0]), "0x#");
}

TEST_F(ContextTest, NothingToSaveReportsFalseOnceOnTheMainQueue) {
  auto defaultContext = Ctx::SR_defaultContext();
  auto child = Ctx::SR_context();
  // What the completions saw, shared with them: a failed wait ends the test
  // before a late one runs.
  struct Seen {
    int calls = 0;
    bool onMainThread = false;
    // Starts at the opposite of what is expected, like the error below it, so a completion that
    // set nothing would fail the test.
    bool reported = true;
    pf::ErrorPtr reportedError = pf::Error::make("unset", 0);
    int errorCalls = 0;
    bool sawError = false;
    int successCalls = 0;
  };
  auto seen = std::make_shared<Seen>();
  Ctx::SR_saveToPersistentStoreWithCompletion(child, [seen](bool success, const pf::ErrorPtr& error) {
    ++seen->calls;
    seen->onMainThread = pf::RunLoop::isMainThread();
    seen->reported = success;
    seen->reportedError = error;
  });
  EXPECT_EQ(seen->calls, 0);  // never inline
  ASSERT_TRUE(runMainUntil([&] { return seen->calls > 0; }));
  // One more turn gives a second, unwanted call the chance to run before the count is checked.
  pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
  EXPECT_EQ(seen->calls, 1);
  EXPECT_TRUE(seen->onMainThread);
  EXPECT_FALSE(seen->reported);
  EXPECT_FALSE(seen->reportedError);

  // The conveniences built on it: error blocks get no error, success-only
  // blocks are not called.
  auto onError = [seen](const pf::ErrorPtr& error) {
    ++seen->errorCalls;
    seen->sawError = seen->sawError || error != nullptr;
  };
  // The default context has no changes either, so three error blocks are due and neither of the
  // two success blocks.
  Ctx::SR_saveWithErrorCallback(defaultContext, onError);
  Ctx::SR_saveInBackgroundErrorHandler(defaultContext, onError);
  Ctx::SR_saveNestedContextsErrorHandler(defaultContext, onError, [seen] { ++seen->successCalls; });
  Ctx::SR_saveInBackgroundCompletion(defaultContext, [seen] { ++seen->successCalls; });
  ASSERT_TRUE(runMainUntil([&] { return seen->errorCalls == 3; }));
  pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
  EXPECT_EQ(seen->errorCalls, 3);
  EXPECT_FALSE(seen->sawError);
  EXPECT_EQ(seen->successCalls, 0);
}

TEST_F(ContextTest, SaveOnlySelfOnAChildReachesNoStore) {
  auto child = Ctx::SR_context();
  auto item = TestItem::createInContext(child);
  item->setValueForKey("itemId", "only-child");
  auto done = std::make_shared<bool>(false);
  auto succeeded = std::make_shared<bool>(false);
  Ctx::SR_saveOnlySelfWithCompletion(child, [done, succeeded](bool success, const pf::ErrorPtr&) {
    *succeeded = success;
    *done = true;
  });
  ASSERT_TRUE(runMainUntil([&] { return *done; }));
  EXPECT_TRUE(*succeeded);
  // The save moved the row up one level: the default context now has it as an unsaved change,
  // while the root and the file have nothing.
  EXPECT_TRUE(Ctx::SR_defaultContext()->hasChanges());
  EXPECT_FALSE(Ctx::SR_rootSavingContext()->hasChanges());
  EXPECT_EQ(TestItem::countOfEntitiesWithContext(Ctx::SR_defaultContext()), 1u);
  EXPECT_EQ(storedCount(path_, "TestItem"), 0u);

  // Saving the default context only-self still goes on to the store.
  Ctx::SR_saveOnlySelfAndWait(Ctx::SR_defaultContext());
  EXPECT_FALSE(Ctx::SR_defaultContext()->hasChanges());
  EXPECT_FALSE(Ctx::SR_rootSavingContext()->hasChanges());
  EXPECT_EQ(storedCount(path_, "TestItem"), 1u);
}

TEST_F(ContextTest, SaveToStoreFromAChildWithCompletion) {
  auto child = Ctx::SR_contextWithParent(Ctx::SR_defaultContext());
  auto item = TestItem::createInContext(child);
  item->setValueForKey("itemId", "chain");
  // A new object has a temporary id until it gets a permanent one, which is checked at the end.
  EXPECT_TRUE(item->objectID()->isTemporaryID());
  auto calls = std::make_shared<int>(0);
  auto succeeded = std::make_shared<bool>(false);
  Ctx::saveToPersistentStoreWithCompletion(child, [calls, succeeded](bool success, const pf::ErrorPtr& error) {
    ++*calls;
    *succeeded = success;
    EXPECT_FALSE(error);
  });
  ASSERT_TRUE(runMainUntil([&] { return *calls > 0; }));
  pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
  EXPECT_EQ(*calls, 1);
  EXPECT_TRUE(*succeeded);
  EXPECT_EQ(storedCount(path_, "TestItem", "itemId == %@", {"chain"}), 1u);
  // Registered for permanent ids before saving: the object has one now.
  EXPECT_FALSE(item->objectID()->isTemporaryID());
}

TEST_F(ContextTest, AFailedSaveKeepsItsChangesAndReportsTheError) {
  // Needed first: as the hierarchy test shows, initialising again while a default context exists
  // changes nothing, so the stack without a store would not take effect.
  StoreRecord::cleanUp();
  // A stack whose coordinator has no store.
  auto coordinator = pf::PersistentStoreCoordinator::create(testModel());
  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(coordinator);
  Ctx::SR_initializeDefaultContextWithCoordinator(coordinator);
  auto sink = captureErrors();
  auto defaultContext = Ctx::SR_defaultContext();
  // On the main thread this goes into the default context, so there is one change to save.
  TestItem::createEntity();
  struct Seen {
    bool done = false;
    bool succeeded = true;
    pf::ErrorPtr reported;
  };
  auto seen = std::make_shared<Seen>();
  Ctx::SR_saveToPersistentStoreWithCompletion(defaultContext,
                                              [seen](bool success, const pf::ErrorPtr& error) {
                                                seen->succeeded = success;
                                                seen->reported = error;
                                                seen->done = true;
                                              });
  ASSERT_TRUE(runMainUntil([&] { return seen->done; }));
  EXPECT_FALSE(seen->succeeded);
  ASSERT_TRUE(seen->reported);
  // Ends the test if the sink is empty, since back() on an empty container is undefined. The
  // comparison after it expects the completion to get the very error object that reached the sink.
  ASSERT_FALSE(sink->errors.empty());
  EXPECT_EQ(sink->errors.back(), seen->reported);
  // The default context pushed its changes to the root, whose save failed:
  // the root keeps them.
  EXPECT_TRUE(Ctx::SR_rootSavingContext()->hasChanges());
}

TEST_F(ContextTest, SaveActionsOnTheMainThread) {
  // A child of the default context; completion on the main queue.
  // The completions' state is shared with them: a failed wait ends the test
  // before a late one runs.
  auto done = std::make_shared<bool>(false);
  auto succeeded = std::make_shared<bool>(false);
  StoreRecord::saveWithBlock(
      [](const pf::ManagedObjectContextPtr& local) {
        // The block works in a child, not in the default context itself.
        EXPECT_EQ(local->parentContext(), Ctx::SR_defaultContext());
        TestItem::createInContext(local)->setValueForKey("itemId", "block");
      },
      [done, succeeded](bool success, const pf::ErrorPtr&) {
        EXPECT_TRUE(pf::RunLoop::isMainThread());
        *succeeded = success;
        *done = true;
      });
  ASSERT_TRUE(runMainUntil([&] { return *done; }));
  EXPECT_TRUE(*succeeded);
  EXPECT_EQ(storedCount(path_, "TestItem", "itemId == %@", {"block"}), 1u);

  // Synchronous, so the file can be read without turning the loop.
  StoreRecord::saveWithBlockAndWait([](const pf::ManagedObjectContextPtr& local) {
    TestItem::createInContext(local)->setValueForKey("itemId", "wait");
  });
  EXPECT_EQ(storedCount(path_, "TestItem", "itemId == %@", {"wait"}), 1u);

  StoreRecord::saveUsingCurrentThreadContextWithBlockAndWait(
      [](const pf::ManagedObjectContextPtr& local) {
        // On the main thread the current thread's context is the default context, so no child is
        // involved.
        EXPECT_EQ(local, Ctx::SR_defaultContext());
        TestItem::createInContext(local)->setValueForKey("itemId", "current");
      });
  EXPECT_EQ(storedCount(path_, "TestItem", "itemId == %@", {"current"}), 1u);

  // The completion of this one runs on the child context's queue.
  auto background = std::make_shared<std::atomic<bool>>(false);
  // Written off the main thread, hence atomic. onMain starts as true and is set before background,
  // so once the loop sees background, the final onMain can be read.
  auto onMain = std::make_shared<std::atomic<bool>>(true);
  StoreRecord::saveInBackgroundWithBlock(
      [](const pf::ManagedObjectContextPtr& local) {
        TestItem::createInContext(local)->setValueForKey("itemId", "background");
      },
      [background, onMain] {
        *onMain = pf::RunLoop::isMainThread();
        *background = true;
      });
  ASSERT_TRUE(runMainUntil([&] { return background->load(); }));
  EXPECT_FALSE(onMain->load());
  EXPECT_EQ(storedCount(path_, "TestItem", "itemId == %@", {"background"}), 1u);

  auto completed = std::make_shared<bool>(false);
  StoreRecord::saveInBackgroundUsingCurrentContextWithBlock(
      [](const pf::ManagedObjectContextPtr& local) {
        TestItem::createInContext(local)->setValueForKey("itemId", "current-async");
      },
      [completed] { *completed = true; }, [](const pf::ErrorPtr&) { ADD_FAILURE() << "no error expected"; });
  ASSERT_TRUE(runMainUntil([&] { return *completed; }));
  // One row from each of the five save actions above.
  EXPECT_EQ(storedCount(path_, "TestItem"), 5u);
}

TEST_F(ContextTest, ObservingAnotherContextsSaves) {
  auto coordinator = NSPersistentStoreCoordinator::SR_defaultStoreCoordinator();
  // Writer and reader both sit directly on the coordinator, with no parent between them, so a save
  // by one does not by itself show in objects the other has loaded.
  auto writer = Ctx::SR_contextWithStoreCoordinator(coordinator);
  auto reader = Ctx::SR_contextWithStoreCoordinator(coordinator);
  auto seed = TestItem::createInContext(writer);
  seed->setValueForKey("itemId", "watched");
  seed->setValueForKey("name", "before");
  ASSERT_TRUE(writer->save());
  // Loads the object into the reader with its old name; without a loaded copy, a later fetch could
  // simply read the new name from the store.
  auto seen = TestItem::findFirstByAttribute("itemId", "watched", reader);
  ASSERT_TRUE(seen);

  Ctx::SR_observeContext(reader, writer);
  seed->setValueForKey("name", "after");
  ASSERT_TRUE(writer->save());
  // Read straight after the save, without turning the loop: the merge has to happen during the
  // save.
  EXPECT_EQ(seen->valueForKey("name").string(), "after");

  Ctx::SR_stopObservingContext(reader, writer);
  seed->setValueForKey("name", "unseen");
  ASSERT_TRUE(writer->save());
  // The store now holds the newest name, but the reader was not told and keeps its earlier value.
  EXPECT_EQ(seen->valueForKey("name").string(), "after");
}

TEST_F(ContextTest, ResetOfTheDefaultContextRunsOnTheMainQueue) {
  // An unsaved object makes hasChanges true, which then shows when the reset has run.
  auto item = TestItem::createEntity();
  ASSERT_TRUE(Ctx::SR_defaultContext()->hasChanges());
  Ctx::SR_resetDefaultContext();
  // Still true: the reset is queued, even when asked for on the main thread.
  EXPECT_TRUE(Ctx::SR_defaultContext()->hasChanges());
  ASSERT_TRUE(runMainUntil([] { return !Ctx::SR_defaultContext()->hasChanges(); }));
}

// A thread's context belongs to the stack it was made under: after a clean-up
// and a new set-up the same thread gets a child of the new default context,
// not the old one, whose saves would go to a store that is gone.
TEST_F(ContextTest, ThreadContextFollowsANewStack) {
  // The two promises fix the order: the worker takes its context twice, the main thread rebuilds
  // the stack, then the worker asks again on the same thread.
  std::promise<void> taken;
  std::promise<void> rebuilt;
  auto rebuiltFuture = rebuilt.get_future();
  pf::ManagedObjectContextPtr first, again, second;
  std::thread worker([&] {
    first = Ctx::SR_contextForCurrentThread();
    again = Ctx::SR_contextForCurrentThread();
    taken.set_value();
    // On a time-out second stays null, and the ASSERT after the join reports it.
    if (rebuiltFuture.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return;
    second = Ctx::SR_contextForCurrentThread();
  });
  // Kept in a variable and asserted after the join: leaving the test with the thread still
  // joinable would end the whole program.
  bool ready = taken.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Holding the old default context keeps it alive through the clean-up, so the comparison with
  // first's parent stays valid.
  auto oldDefault = Ctx::SR_defaultContext();
  StoreRecord::cleanUp();
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
  rebuilt.set_value();
  // The worker writes first, again and second, so they are read after the join.
  worker.join();
  ASSERT_TRUE(ready);
  EXPECT_EQ(first, again) << "a thread keeps its context while the stack stands";
  EXPECT_EQ(first->parentContext(), oldDefault);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->parentContext(), Ctx::SR_defaultContext());
}

}  // namespace
