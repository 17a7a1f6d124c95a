/*
 * Checks how a notification center matches posts to registrations, and how it delivers and
 * withdraws them. A registration carries a name filter, a sender filter and either an observer
 * key, here the address of a local variable, or a token returned on adding. Without a queue the
 * callback runs inside post(); with one it is handed over and runs there later. Removal is tried
 * inside a callback, during a call on another thread, and while a delivery still sits in a queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace pf {
namespace {

// Only the addresses of these two matter, as sender identities; their values are not read.
int senderA = 0;
int senderB = 0;

TEST(NotificationCenterTest, PostIsSynchronousAndFiltersByNameAndSender) {
  NotificationCenter center;
  std::vector<std::string> calls;
  int owner = 0;
  // who is captured by copy because the callback runs after record() has returned; an entry reads
  // "from A:Ping".
  auto record = [&](const std::string& who) {
    return [&calls, who](const Notification& n) { calls.push_back(who + ":" + n.name); };
  };
  // A null sender and an empty name act as wildcards. Ping from senderB therefore passes the first
  // and third registrations but not the second, and the calls are expected in the order of
  // registration.
  center.addObserver(&owner, "Ping", nullptr, record("any sender"));
  center.addObserver(&owner, "Ping", &senderA, record("from A"));
  center.addObserver(&owner, "", nullptr, record("any name"));
  center.addObserver(&owner, "Pong", nullptr, record("pong"));

  struct Case {
    std::string name;
    const void* sender;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Ping", &senderA, {"any sender:Ping", "from A:Ping", "any name:Ping"}},
      {"Ping", &senderB, {"any sender:Ping", "any name:Ping"}},
      {"Ping", nullptr, {"any sender:Ping", "any name:Ping"}},
      {"Other", &senderA, {"any name:Other"}},
  };
  for (const auto& c : cases) {
    calls.clear();
    center.post(c.name, c.sender);
    EXPECT_EQ(calls, c.expected) << c.name;
  }

  // Whether a post would be heard, by the same filters.
  NotificationCenter quiet;
  quiet.addObserver(&owner, "Ping", &senderA, record("from A"));
  EXPECT_TRUE(quiet.hasObserver("Ping", &senderA));
  EXPECT_FALSE(quiet.hasObserver("Ping", &senderB));
  EXPECT_FALSE(quiet.hasObserver("Pong", &senderA));
  auto anyName = quiet.addObserver(&owner, "", nullptr, record("any name"));
  EXPECT_TRUE(quiet.hasObserver("Pong", &senderB));
  quiet.removeObserver(anyName);
  EXPECT_FALSE(quiet.hasObserver("Pong", &senderB));
  // The same, leaving out one observer key's registrations.
  int other = 0;
  EXPECT_FALSE(quiet.hasObserverOtherThan("Ping", &senderA, &owner));
  EXPECT_TRUE(quiet.hasObserverOtherThan("Ping", &senderA, &other));
  // This registration has no observer key, so leaving out owner does not leave it out. It takes
  // any name but only senderA, which is why Ping from senderB still has no other listener.
  auto unkeyed = quiet.addObserverForName("", &senderA, nullptr, record("unkeyed"));
  EXPECT_TRUE(quiet.hasObserverOtherThan("Ping", &senderA, &owner));
  EXPECT_FALSE(quiet.hasObserverOtherThan("Ping", &senderB, &owner));
  quiet.removeObserver(unkeyed);
  EXPECT_FALSE(quiet.hasObserverOtherThan("Ping", &senderA, &owner));

  Value seenInfo;
  const void* seenSender = nullptr;
  center.addObserver(&owner, "Info", nullptr, [&](const Notification& n) {
    seenInfo = n.userInfo;
    seenSender = n.object;
  });
  center.post("Info", &senderB, Value::dictionary({{"count", 3}, {"who", "me"}}));
  EXPECT_EQ(seenInfo.get("count").intValue(), 3);
  EXPECT_EQ(seenInfo.get("who").string(), "me");
  EXPECT_EQ(seenSender, &senderB);
}

TEST(NotificationCenterTest, RemovingAnObserverRemovesEachOfItsRegistrations) {
  NotificationCenter center;
  int alice = 0;
  int bob = 0;
  std::vector<std::string> calls;
  center.addObserver(&alice, "One", nullptr,
                     [&](const Notification&) { calls.push_back("alice one"); });
  center.addObserver(&alice, "Two", nullptr,
                     [&](const Notification&) { calls.push_back("alice two"); });
  center.addObserver(&alice, "Two", &senderA,
                     [&](const Notification&) { calls.push_back("alice two A"); });
  center.addObserver(&bob, "One", nullptr,
                     [&](const Notification&) { calls.push_back("bob one"); });
  auto token = center.addObserverForName("One", nullptr, nullptr,
                                         [&](const Notification&) { calls.push_back("block"); });

  // Name and sender given together remove just the registration made with that pair. The one for
  // Two from any sender stays, though it also hears senderA.
  center.removeObserver(&alice, "Two", &senderA);
  center.post("Two", &senderA);
  EXPECT_EQ(calls, (std::vector<std::string>{"alice two"}));

  calls.clear();
  center.removeObserver(&alice);
  center.post("One");
  center.post("Two");
  EXPECT_EQ(calls, (std::vector<std::string>{"bob one", "block"}));

  calls.clear();
  center.removeObserver(token);
  // Here the empty name and null sender are wildcards again, so bob's registration for One goes
  // too.
  center.removeObserver(&bob, "", nullptr);
  center.post("One");
  EXPECT_TRUE(calls.empty());
}

TEST(NotificationCenterTest, QueueObserversRunOnTheirQueue) {
  auto& center = NotificationCenter::defaultCenter();
  auto serial = dispatch::createSerialQueue("com.brenoxa.test.observer");
  dispatch::Semaphore delivered;
  bool onQueue = false;
  Value info;
  center.addObserverForName("Changed", nullptr, serial, [&](const Notification& n) {
    onQueue = dispatch::isCurrent(serial);
    info = n.userInfo;
    // Signalled last, so that both results are written before the waiting test thread reads them.
    delivered.signal();
  });
  bool onMain = false;
  bool mainDelivered = false;
  center.addObserverForName("Changed", nullptr, dispatch::mainQueue(), [&](const Notification&) {
    onMain = RunLoop::isMainThread();
    mainDelivered = true;
  });
  // Posted from a thread that is neither the main one nor serial's, so both observers must be
  // handed over to where they belong.
  std::thread poster([&] { center.post("Changed", nullptr, Value::dictionary({{"k", 1}})); });
  poster.join();
  ASSERT_TRUE(delivered.wait(30));
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(info.get("k").intValue(), 1);
  EXPECT_FALSE(mainDelivered) << "waits for the main loop";
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return mainDelivered; }, 30));
  EXPECT_TRUE(onMain);
}

TEST(NotificationCenterTest, ObserversChangedFromInsideACallback) {
  NotificationCenter center;
  int self = 0;
  int later = 0;
  std::vector<std::string> calls;
  center.addObserver(&self, "Tick", nullptr, [&](const Notification&) {
    calls.push_back("self");
    // The callback goes on using its captures after this, so the center has to keep it alive until
    // it returns.
    center.removeObserver(&self);   // itself
    center.removeObserver(&later);  // one that this post has not reached yet
    center.addObserver(&later, "Tick", nullptr,
                       [&](const Notification&) { calls.push_back("added"); });
  });
  center.addObserver(&later, "Tick", nullptr,
                     [&](const Notification&) { calls.push_back("later"); });
  // The first post skips both the observer removed during it and the one added during it; the
  // second post finds the added one alone.
  center.post("Tick");
  EXPECT_EQ(calls, (std::vector<std::string>{"self"}));
  calls.clear();
  center.post("Tick");
  EXPECT_EQ(calls, (std::vector<std::string>{"added"}));

  // A callback that posts again is re-entered without deadlock.
  int depth = 0;
  center.addObserver(&self, "Again", nullptr, [&](const Notification&) {
    // Calls nest to depths 1, 2 and 3, and the third does not post again.
    if (++depth < 3) center.post("Again");
  });
  center.post("Again");
  EXPECT_EQ(depth, 3);
}

TEST(NotificationCenterTest, RemovalWaitsForACallInProgressElsewhere) {
  NotificationCenter center;
  int owner = 0;
  dispatch::Semaphore entered;
  dispatch::Semaphore release;
  std::atomic<bool> callbackFinished{false};
  std::atomic<int> calls{0};
  center.addObserver(&owner, "Slow", nullptr, [&](const Notification&) {
    ++calls;
    entered.signal();
    release.wait(30);
    callbackFinished = true;
  });
  std::thread poster([&] { center.post("Slow"); });
  ASSERT_TRUE(entered.wait(30));
  std::atomic<bool> finishedWhenRemoved{false};
  // removeObserver() is expected to block until the callback ends, which needs the release signal
  // below. Called on the test thread ahead of that signal, it would hold up the very signal it
  // depends on.
  std::thread remover([&] {
    center.removeObserver(&owner);
    finishedWhenRemoved = callbackFinished.load();
  });
  release.signal();
  remover.join();
  poster.join();
  EXPECT_TRUE(finishedWhenRemoved) << "removeObserver returned while the call was running";
  center.post("Slow");
  EXPECT_EQ(calls.load(), 1);
}

TEST(NotificationCenterTest, QueuedCallOfARemovedObserverIsDropped) {
  NotificationCenter center;
  auto serial = dispatch::createSerialQueue("com.brenoxa.test.blocked");
  dispatch::Semaphore unblock;
  dispatch::async(serial, [unblock]() mutable { unblock.wait(30); });
  std::atomic<int> calls{0};
  auto token =
      center.addObserverForName("Queued", nullptr, serial, [&](const Notification&) { ++calls; });
  center.post("Queued");  // submitted behind the blocking task
  center.removeObserver(token);
  unblock.signal();
  // The queue is serial, so this empty task returns after the blocker and anything post() put
  // behind it have had their turn; the count is final by then.
  dispatch::sync(serial, [] {});
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace pf
