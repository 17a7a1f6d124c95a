/*
 * Checks the flags reported for loopback addresses and for host names, and when a scheduled target
 * calls back. A fake source stands in for the network where changes matter, so the test decides
 * when the flags change and then turns the loop to let a report through. Name targets go through
 * real lookups, so those checks wait on the loop with a long guard.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "tests/support/TestSupport.h"

namespace pf::net {
namespace {

constexpr std::uint32_t kLocalFlags = kReachabilityFlagReachable | kReachabilityFlagIsLocalAddress | kReachabilityFlagIsDirect;

TEST(Reachability, LoopbackAddressesAreLocalAndOtherFamiliesAreRefused) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(reachabilityFlagsForAddress(reinterpret_cast<sockaddr*>(&v4)), kLocalFlags);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  EXPECT_EQ(reachabilityFlagsForAddress(reinterpret_cast<sockaddr*>(&v6)), kLocalFlags);

  auto target = NetworkReachability::createWithAddress(reinterpret_cast<sockaddr*>(&v4));
  ASSERT_TRUE(target);
  std::uint32_t flags = 0;
  ASSERT_TRUE(target->getFlags(flags));
  EXPECT_EQ(flags, kLocalFlags);

  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(NetworkReachability::createWithAddress(&other));
  EXPECT_FALSE(NetworkReachability::createWithAddress(nullptr));
  // The flags query has no way to refuse a family, so it answers 0, where creating a target gives
  // null.
  EXPECT_EQ(reachabilityFlagsForAddress(&other), 0u);
}

TEST(Reachability, CallbacksComeOnTheLoopOnlyForChangesWhileScheduled) {
  auto source = std::make_shared<FakeReachabilitySource>();
  auto target = NetworkReachability::createWithSource(source);
  std::uint32_t flags = 0;
  EXPECT_FALSE(target->getFlags(flags));  // unknown
  source->setFlags(kReachabilityFlagReachable);
  ASSERT_TRUE(target->getFlags(flags));
  EXPECT_EQ(flags, kReachabilityFlagReachable);

  std::vector<std::uint32_t> seen;
  auto thread = std::this_thread::get_id();
  target->setCallback([&](std::uint32_t f) {
    EXPECT_EQ(std::this_thread::get_id(), thread);
    seen.push_back(f);
  });
  RunLoop& loop = RunLoop::current();
  ASSERT_TRUE(target->scheduleWithRunLoop(loop));
  EXPECT_TRUE(target->scheduleWithRunLoop(loop));  // already there: once only
  // A change is reported by a perform on the loop: one queued now runs after it.
  ASSERT_TRUE(pf::testing::waitForTurn(loop));
  EXPECT_TRUE(seen.empty());  // an address target reports changes, not its start

  // Setting the same flags again must stay silent; a report for it would put a second entry in
  // seen and fail the comparison below.
  source->setFlags(kReachabilityFlagReachable);  // no change
  source->setFlags(kReachabilityFlagReachable | kReachabilityFlagIsWWAN);
  ASSERT_TRUE(loop.runUntil([&] { return !seen.empty(); }, 60.0));
  // One more turn after the first report gives a surplus one time to arrive before seen is
  // compared.
  ASSERT_TRUE(pf::testing::waitForTurn(loop));
  EXPECT_EQ(seen, std::vector<std::uint32_t>{kReachabilityFlagReachable | kReachabilityFlagIsWWAN});

  EXPECT_TRUE(target->unscheduleFromRunLoop(loop));
  // Scheduling twice left a single registration, so the first removal used it up and the second
  // finds nothing.
  EXPECT_FALSE(target->unscheduleFromRunLoop(loop));
  source->setFlags(0);
  ASSERT_TRUE(pf::testing::waitForTurn(loop));
  EXPECT_EQ(seen.size(), 1u);
}

TEST(Reachability, HostNamesResolveOffTheLoopAndReportOnceScheduled) {
  auto target = NetworkReachability::createWithName("localhost");
  std::uint32_t flags = 0;
  ASSERT_TRUE(target->getFlags(flags));
  EXPECT_TRUE(flags & kReachabilityFlagReachable);

  std::vector<std::uint32_t> seen;
  target->setCallback([&](std::uint32_t f) { seen.push_back(f); });
  ASSERT_TRUE(target->scheduleWithRunLoop(RunLoop::current()));
  // No flags change here: unlike the address target above, a name target reports its first result
  // just for being scheduled.
  ASSERT_TRUE(RunLoop::current().runUntil([&] { return !seen.empty(); }, 60.0));
  EXPECT_TRUE(seen[0] & kReachabilityFlagReachable);

  // A name that cannot resolve is not reachable.
  auto nowhere = NetworkReachability::createWithName("no-such-host.invalid");
  // The call succeeds with 0, a known answer, unlike the false of a source that has no flags yet.
  // The variable still held localhost's flags, so 0 must have been written by this call.
  ASSERT_TRUE(nowhere->getFlags(flags));
  EXPECT_EQ(flags, 0u);
}

}  // namespace
}  // namespace pf::net
