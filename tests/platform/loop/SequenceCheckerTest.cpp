/*
 * Exercises sequence checks in two ways: by asking SequenceCheckerImpl directly and reading its
 * true or false answer, and through the macros, whose debug failures abort the process and whose
 * release form must evaluate nothing. Test bodies run on the main thread, while two helpers carry
 * a callback to a fresh thread or to a queue and wait for it, so results come back in plain
 * captured locals. An unbound checker is bound by its first check, so the order of calls within a
 * test decides what later calls are measured against.
 */
#include "platform/foundation/SequenceChecker.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Dispatch.h"
#include "tests/platform/loop/SequenceCheckerRelease.h"

namespace pf {
namespace {

using dispatch::Semaphore;

// Runs `fn` on a thread of its own and waits for it.
void onOtherThread(const std::function<void()>& fn) {
  std::thread t(fn);
  t.join();
}

// Runs `fn` on `q` and waits for it (up to 30 s).
void onQueue(const dispatch::QueuePtr& q, std::function<void()> fn) {
  Semaphore done;
  // The block signals its own copy of the semaphore while the caller waits on the original, so
  // this relies on copies sharing one count.
  dispatch::async(q, [fn = std::move(fn), done]() mutable {
    fn();
    done.signal();
  });
  ASSERT_TRUE(done.wait(30));
}

struct Owned {
  // The enclosing function's name is part of the abort message, so the death tests below match on
  // "poke".
  void poke() const { PF_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence); }
  PF_SEQUENCE_CHECKER(sequence);
};

// Referenced only in the debug branch of the death test, so an NDEBUG build would otherwise see it
// as unused.
[[maybe_unused]] void mainThreadOperation() { PF_DCHECK_ON_MAIN_THREAD(); }

TEST(SequenceCheckerTest, BoundToAQueuePassesThereAndThroughNestedSyncs) {
  auto q = dispatch::createSerialQueue("com.brenoxa.test.owner");
  auto inner = dispatch::createSerialQueue("com.brenoxa.test.inner");
  SequenceCheckerImpl checker;
  checker.bindToQueue(q);
  EXPECT_FALSE(checker.calledOnValidSequence()) << "the main thread is not the queue";
  // Each flag starts at the opposite of its expected value, so a callback that never ran fails the
  // test.
  bool direct = false, nested = false, nestedConcurrent = false, otherThread = true;
  onQueue(q, [&] {
    direct = checker.calledOnValidSequence();
    dispatch::sync(inner, [&] { nested = checker.calledOnValidSequence(); });
    dispatch::sync(dispatch::globalQueue(), [&] { nestedConcurrent = checker.calledOnValidSequence(); });
  });
  // The same inner queue passed above because q was beneath it; entered directly, it must fail.
  onQueue(inner, [&] { otherThread = checker.calledOnValidSequence(); });
  EXPECT_TRUE(direct);
  EXPECT_TRUE(nested);
  EXPECT_TRUE(nestedConcurrent);
  EXPECT_FALSE(otherThread) << "another queue that did not come through the owner";
}

TEST(SequenceCheckerTest, BoundToTheMainThread) {
  SequenceCheckerImpl checker;
  checker.bindToMainThread();
  EXPECT_TRUE(checker.calledOnValidSequence());
  bool fromMainQueue = false, fromThread = true, fromSerial = true;
  dispatch::async(dispatch::mainQueue(), [&] { fromMainQueue = checker.calledOnValidSequence(); });
  // The main queue's block needs this very thread, so the loop is run here; a blocking wait would
  // keep the block from running.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return fromMainQueue; }, 30));
  onOtherThread([&] { fromThread = checker.calledOnValidSequence(); });
  onQueue(dispatch::createSerialQueue("com.brenoxa.test.serial"),
          [&] { fromSerial = checker.calledOnValidSequence(); });
  EXPECT_FALSE(fromThread);
  EXPECT_FALSE(fromSerial);
}

// An unbound checker takes the sequence of its first caller: a serial queue
// when that caller runs on one, else its thread; unbinding frees it again.
TEST(SequenceCheckerTest, FirstCallerBindsAndUnbindFrees) {
  auto q = dispatch::createSerialQueue("com.brenoxa.test.first");
  SequenceCheckerImpl byQueue;
  onQueue(q, [&] { EXPECT_TRUE(byQueue.calledOnValidSequence()); });
  onQueue(q, [&] { EXPECT_TRUE(byQueue.calledOnValidSequence()) << "any worker of the queue"; });
  EXPECT_FALSE(byQueue.calledOnValidSequence());

  SequenceCheckerImpl byThread;
  bool first = false, again = false;
  onOtherThread([&] {
    first = byThread.calledOnValidSequence();
    // The thread is already bound by the call before, so running on q now does not matter. Were
    // this the first check, q would be bound instead.
    dispatch::sync(q, [&] { again = byThread.calledOnValidSequence(); });
  });
  EXPECT_TRUE(first);
  EXPECT_TRUE(again) << "a sync runs on the calling thread";
  EXPECT_FALSE(byThread.calledOnValidSequence());
  byThread.unbind();
  EXPECT_TRUE(byThread.calledOnValidSequence()) << "bound anew to the main thread";

  // Taken while byThread is bound to the main thread: a copy that kept the binding would fail on
  // the other thread.
  SequenceCheckerImpl copy = byThread;
  onOtherThread([&] { EXPECT_TRUE(copy.calledOnValidSequence()) << "a copy starts unbound"; });
}

TEST(SequenceCheckerDeathTest, DebugBuildsAbortNamingTheOperationAndThePlace) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  // This style runs the test binary afresh for each death test instead of carrying on from a bare
  // fork, which matters as these statements start threads and queues.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(onOtherThread(mainThreadOperation),
               "dispatch: mainThreadOperation ran off the main thread \\(.*SequenceCheckerTest.cpp:[0-9]+\\)");
  EXPECT_DEATH(
      {
        Owned owned;
        PF_BIND_SEQUENCE_TO_QUEUE(owned.sequence, dispatch::createSerialQueue("com.brenoxa.test.owner"));
        owned.poke();
      },
      "dispatch: poke ran off the queue \"com.brenoxa.test.owner\" \\(.*SequenceCheckerTest.cpp");
  // The first poke binds the checker to the main thread and passes; the second one aborts.
  EXPECT_DEATH(
      {
        Owned owned;
        owned.poke();
        onOtherThread([&] { owned.poke(); });
      },
      "dispatch: poke ran off the main thread");
  // Here the short-lived thread binds first, so the main thread is the stranger and the message
  // says "its thread".
  EXPECT_DEATH(
      {
        Owned owned;
        onOtherThread([&] { owned.poke(); });
        owned.poke();
      },
      "dispatch: poke ran off its thread");
#endif
}

TEST(SequenceCheckerTest, ReleaseBuildsCheckNothingAndEvaluateNothing) {
  // The release build's macros and member, compiled with NDEBUG in a unit of
  // their own, used from a thread none of them is bound to.
  int evaluated = -1;
  // Starting from -1, a 0 shows both that the call ran and that no argument was evaluated.
  onOtherThread([&] { evaluated = testing_release::runReleaseChecks(); });
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
}  // namespace pf
