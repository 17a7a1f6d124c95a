// Lifecycle events and the network state of the crash reporter, with the
// platform's notifications and a fake reachability source.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "Zod/VURReachability.h"
#include "Zod/ZodInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "platform/uikit/UIKitConstants.h"

namespace zod {
namespace {

using pf::net::FakeReachabilitySource;

// Checks how raw reachability flags become a network state, and how that state and the platform's
// lifecycle notifications reach listeners of the crash reporter. A fake source supplies the flags:
// a change passes from it to VURReachability, on to its subscribers and ZodInfo, and ends as a
// notification that ZodInfo posts. Delivery is asynchronous, so the tests pump the main run loop
// until a condition holds, for kGuard seconds at most, and drain the reachability queue before
// reading what it wrote.
constexpr double kGuard = 30.0;

TEST(VURReachabilityTest, FlagsToState) {
  // States are 0 for not reachable, 1 for wifi and 2 for mobile. Bit 0x2 alone gives 1, and adding
  // 0x4 (a connection is needed) takes it back to 0. Adding 0x8 or 0x20 to that restores 1, unless
  // 0x10 is set too, as in 0x1E. Bit 0x40000 turns a reachable 1 into 2, but 0x40006 is still 0.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {0x0, 0}, {0x2, 1}, {0x6, 0}, {0xE, 1}, {0x1E, 0}, {0x26, 1}, {0x40002, 2}, {0x40006, 0},
  };
  for (const auto& [flags, state] : cases) {
    EXPECT_EQ(state, VURReachability::reachabilityStateForFlags(flags)) << std::hex << flags;
  }
}

class Listener : public VURReachabilitySubscription {
 public:
  void reachabilityDidChangeReachabilityState(VURReachability&, std::uint64_t state) override {
    states.push_back(state);  // on the reachability queue, one at a time
    // Counted after the push, so a test that sees the atomic count also sees the state stored in
    // the plain vector.
    ++calls;
  }
  std::vector<std::uint64_t> states;
  std::atomic<int> calls{0};
};

TEST(VURReachabilityTest, VanishedSubscriberIsSkippedThenDropped) {
  auto source = std::make_shared<FakeReachabilitySource>(0x2u);
  auto reachability = VURReachability::initWithTarget(pf::net::NetworkReachability::createWithSource(source));
  auto& loop = pf::RunLoop::main();
  // The first state must have settled before anyone subscribes, or its arrival could add to the
  // single call expected below.
  ASSERT_TRUE(loop.runUntil([&] { return reachability->currentState() == 1; }, kGuard));

  auto stays = std::make_shared<Listener>();
  auto goes = std::make_shared<Listener>();
  reachability->addSubscriber(stays);
  reachability->addSubscriber(goes);
  std::weak_ptr<Listener> gone = goes;
  goes.reset();
  EXPECT_TRUE(gone.expired());
  // Subscribers are held weakly: the expired one still occupies its entry until the next change is
  // delivered.
  EXPECT_EQ(2u, reachability->subscriberEntryCount());

  source->setFlags(0x40002u);
  ASSERT_TRUE(loop.runUntil([&] { return stays->calls.load() == 1; }, kGuard));
  // The call count can reach 1 while the delivery is still running; the drain lets it finish, the
  // dropping of expired entries included.
  reachability->drain();
  EXPECT_EQ(std::vector<std::uint64_t>{2}, stays->states);
  EXPECT_EQ(1u, reachability->subscriberEntryCount());

  reachability->removeSubscriber(stays);
  EXPECT_EQ(0u, reachability->subscriberEntryCount());
}

TEST(ZodInfoTest, OfflineAtStartStaysUnknownUntilAChange) {
  // Offline: a connection would be needed and the target is not reachable.
  auto source = std::make_shared<FakeReachabilitySource>(0x4u);
  VURReachability::setSharedSource(source);
  auto info = ZodInfo::sharedInfo();
  auto& loop = pf::RunLoop::main();
  std::atomic<int> posts{0};
  // Passing info as the object limits the count to notifications posted for this ZodInfo.
  auto token = pf::NotificationCenter::defaultCenter().addObserver(
      nullptr, kZodNetworkStatusChangedNotification, info.get(), [&](const pf::Notification&) { ++posts; });
  // Let the first flags arrive: the state is already 0, so nothing changes.
  auto reachability = VURReachability::sharedReachability();
  ASSERT_TRUE(loop.runUntil([&] { return reachability->flags() == 0x4u; }, kGuard));
  reachability->drain();
  EXPECT_EQ("unknown", info->networkAPN());
  EXPECT_EQ(0u, info->reachabilityState());

  source->setFlags(0x40002u);
  ASSERT_TRUE(loop.runUntil([&] { return info->networkAPN() == "XG"; }, kGuard));
  EXPECT_EQ(2u, info->reachabilityState());
  EXPECT_FALSE(info->isWIFIAvailable());
  EXPECT_TRUE(info->isNetworkReachable());
  ASSERT_TRUE(loop.runUntil([&] { return posts.load() == 1; }, kGuard));

  source->setFlags(0x2u);
  ASSERT_TRUE(loop.runUntil([&] { return info->networkAPN() == "wifi"; }, kGuard));
  // State 0 is reported as notreach here because it follows state 1; at the start the same state
  // was no change and left the name unknown.
  source->setFlags(0x0u);
  ASSERT_TRUE(loop.runUntil([&] { return info->networkAPN() == "notreach"; }, kGuard));
  ASSERT_TRUE(loop.runUntil([&] { return posts.load() == 3; }, kGuard));
  pf::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(ZodInfoTest, LifecycleEventsAreNumberedAndRepostedAfterTheHandler) {
  VURReachability::setSharedSource(std::make_shared<FakeReachabilitySource>(0x0u));
  auto info = ZodInfo::sharedInfo();
  std::vector<std::int64_t> blockCodes;
  info->subscribeForApplicationLifecycleEvents([&](std::int64_t code) { blockCodes.push_back(code); });
  std::vector<std::int64_t> posted;
  auto token = pf::NotificationCenter::defaultCenter().addObserver(
      nullptr, kZodApplicationLifecycleChangedNotification, info.get(),
      [&](const pf::Notification& n) { posted.push_back(static_cast<const ZodInfo*>(n.object)->lastEvent()); });

  const std::pair<const char*, std::int64_t> events[] = {
      {pf::kApplicationDidFinishLaunchingNotification, 3}, {pf::kApplicationDidBecomeActiveNotification, 4},
      {pf::kApplicationWillResignActiveNotification, 5},   {pf::kApplicationDidEnterBackgroundNotification, 1},
      {pf::kApplicationWillEnterForegroundNotification, 2}, {pf::kApplicationWillTerminateNotification, 6},
  };
  auto& loop = pf::RunLoop::main();
  for (const auto& [name, code] : events) {
    pf::NotificationCenter::defaultCenter().post(name, nullptr);
    // Checked without running the loop: the event code is stored and the block called before post
    // returns.
    EXPECT_EQ(code, info->lastEvent());
    EXPECT_EQ(code, blockCodes.back());
    // The reporter's own notification comes on a later turn of the main loop.
    const std::size_t before = posted.size();
    // Waiting here before the next event matters, as the observer reads lastEvent on delivery and
    // would otherwise see a later code.
    ASSERT_TRUE(loop.runUntil([&] { return posted.size() == before + 1; }, kGuard));
    EXPECT_EQ(code, posted.back());
  }
  pf::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace zod
