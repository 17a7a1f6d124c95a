// One SNTP association against the loopback responder. Polls and time-outs
// run on the virtual clock; only datagrams cross real sockets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "VsecSecurity/tsc/time/VOVSntpAssociation.h"
#include "platform/foundation/Clock.h"
#include "sim/SntpResponder.h"
#include "tests/VsecSecurity/tsc/SntpTestSupport.h"
#include "tests/VsecSecurity/tsc/UdpTestPeer.h"

namespace {

using sim::SntpResponder;
using tsc_test::waitFor;
using vsec::VOVSntpAssociation;

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Made before any association, so destroyed after the exit step that
// joins their threads. Armed in a child process: any association thread
// still running while static objects are destroyed fails the child.
struct ExitSentinel {
  bool armed = false;
  ~ExitSentinel() {
    if (armed && VOVSntpAssociation::runningThreads() != 0) ::_exit(3);
  }
} gExitSentinel;

class SntpAssociationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& a : associations_) a->finish();
    associations_.clear();
    EXPECT_TRUE(tsc_test::threadsEnded());
  }

  std::shared_ptr<VOVSntpAssociation> associate(std::uint16_t port, bool isAuth = false) {
    auto a = VOVSntpAssociation::create("127.0.0.1");
    a->setNtpPort(port);
    a->setIsAuth(isAuth);
    associations_.push_back(a);
    return a;
  }

  // One poll: a second of virtual time, then the request at the responder
  // and, when `replies` says so, that many datagrams handled.
  void poll(const std::shared_ptr<VOVSntpAssociation>& a, SntpResponder& server, int handled) {
    std::size_t before = server.requests().size();
    clock_.advance(1.0);
    ASSERT_TRUE(server.waitForRequests(before + 1));
    ASSERT_TRUE(waitFor([&] { return a->repliesHandled() >= handled; }));
  }

  pf::ScopedVirtualClock clock_{1'800'000'000.0};
  tsc_test::AssociationEvents events_;
  std::vector<std::shared_ptr<VOVSntpAssociation>> associations_;
};

TEST_F(SntpAssociationTest, FirstReplyMakesItTrustyWithTheSample) {
  auto server = SntpResponder::start();
  server->setClockOffset(-0.3);  // the device is 0.3 s ahead
  server->setRootDispersion(0.25);
  auto a = associate(server->port());
  poll(a, *server, 1);
  ASSERT_TRUE(waitFor([&] { return events_.good() == 1; }));
  EXPECT_TRUE(a->trusty());
  EXPECT_NEAR(a->offset(), 0.3, 1e-6);
  EXPECT_NEAR(a->dispersion(), 250.0, 0.1);

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].problem, "");
  EXPECT_EQ(requests[0].bytes.size(), 48u);
  EXPECT_EQ(get32(requests[0].bytes, 40), 1'800'000'001u + 2'208'988'800u);
  EXPECT_EQ(get32(requests[0].bytes, 44), 0u);
  EXPECT_NE(a->description().find("[127.0.0.1] stratum=2; offset=300.0"), std::string::npos)
      << a->description();
}

TEST_F(SntpAssociationTest, AuthRequestsCarryAZeroTrailer) {
  auto server = SntpResponder::start();
  auto a = associate(server->port(), true);
  poll(a, *server, 1);
  auto requests = server->requests();
  ASSERT_EQ(requests[0].bytes.size(), 64u);
  EXPECT_EQ(requests[0].problem, "");
}

TEST_F(SntpAssociationTest, PortZeroMeansOneTwentyThree) {
  tsc_test::UdpPeer server(AF_INET, 123);
  if (!server.bound()) GTEST_SKIP() << "port 123 is not ours to bind here";
  auto a = associate(0);
  clock_.advance(1.0);
  auto got = server.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes.size(), 48u);
}

TEST_F(SntpAssociationTest, ZeroSamplesJudgeItNotTrustyAtTheFourth) {
  auto server = SntpResponder::start();  // same clock as the device
  auto a = associate(server->port());
  for (int i = 1; i <= 3; ++i) {
    poll(a, *server, i);
    EXPECT_EQ(events_.good() + events_.fail(), 0) << "poll " << i;
    EXPECT_EQ(a->offset(), 0);
  }
  poll(a, *server, 4);
  ASSERT_TRUE(waitFor([&] { return events_.fail() == 1; }));
  EXPECT_FALSE(a->trusty());
  EXPECT_EQ(a->offset(), 0);
}

TEST_F(SntpAssociationTest, NoReplyGivesUpAfterTwoSecondsAndPollsNoMore) {
  auto server = SntpResponder::start();
  server->setFault(SntpResponder::Fault::Silence);
  auto a = associate(server->port());
  poll(a, *server, 0);
  poll(a, *server, 0);
  EXPECT_EQ(events_.invalid(), 0);
  clock_.advance(1.0);
  ASSERT_TRUE(waitFor([&] { return events_.invalid() == 1; }));
  ASSERT_TRUE(tsc_test::threadsEnded());
  ASSERT_TRUE(tsc_test::sentinelRecorded(*server));
  std::size_t sent = server->requests().size();
  clock_.advance(10.0);
  ASSERT_TRUE(tsc_test::sentinelRecorded(*server));
  EXPECT_EQ(server->requests().size(), sent + 1);  // the second sentinel only
  EXPECT_EQ(events_.good(), 0);
}

TEST_F(SntpAssociationTest, RefusedRepliesAreDroppedAndTheReceiveTimesOut) {
  using Fault = SntpResponder::Fault;
  const std::pair<Fault, const char*> cases[] = {
      {Fault::OlderOriginate, "older originate"}, {Fault::ShortReply, "short"},
      {Fault::ClientMode, "mode 3"},              {Fault::StratumZero, "stratum 0"},
      {Fault::LeapUnsynchronised, "leap 3"},      {Fault::ZeroTransmit, "zero transmit"},
  };
  int invalid = 0;
  for (const auto& [fault, what] : cases) {
    SCOPED_TRACE(what);
    auto server = SntpResponder::start();
    server->setClockOffset(-0.5);
    server->setFault(fault);
    auto a = associate(server->port());
    poll(a, *server, 1);
    clock_.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return events_.invalid() == invalid + 1; }));
    ++invalid;
    EXPECT_EQ(events_.good() + events_.fail(), 0);
    EXPECT_FALSE(a->trusty());
    a->finish();
    ASSERT_TRUE(tsc_test::threadsEnded());
  }
}

TEST_F(SntpAssociationTest, RepliesFromAnotherPeerAreIgnored) {
  tsc_test::UdpPeer server, stranger;
  auto a = associate(server.port());
  clock_.advance(1.0);
  auto request = server.receive();
  ASSERT_TRUE(request);
  // A well-formed answer to that very request, first from a stranger.
  std::vector<std::uint8_t> reply(48, 0);
  reply[0] = 0x1C;
  reply[1] = 1;
  std::copy(request->bytes.begin() + 40, request->bytes.begin() + 48, reply.begin() + 24);
  std::copy(request->bytes.begin() + 40, request->bytes.begin() + 48, reply.begin() + 32);
  std::copy(request->bytes.begin() + 40, request->bytes.begin() + 48, reply.begin() + 40);
  // A server one second ahead.
  for (std::size_t at : {32u, 40u}) {
    std::uint32_t seconds = get32(reply, at) + 1;
    for (int i = 0; i < 4; ++i) reply[at + i] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
  }
  stranger.sendTo(request->fromPort, reply);
  ASSERT_TRUE(waitFor([&] { return a->repliesHandled() == 1; }));
  EXPECT_EQ(events_.good(), 0);
  server.sendTo(request->fromPort, reply);
  ASSERT_TRUE(waitFor([&] { return events_.good() == 1; }));
  EXPECT_TRUE(a->trusty());
  EXPECT_NEAR(a->offset(), -1.0, 1e-6);
}

TEST_F(SntpAssociationTest, DuplicateRepliesCountOnce) {
  auto server = SntpResponder::start();
  server->setClockOffset(0.25);
  server->setFault(SntpResponder::Fault::Duplicate);
  auto a = associate(server->port());
  poll(a, *server, 1);
  poll(a, *server, 3);  // the late duplicate of the first, then the second reply
  poll(a, *server, 5);
  EXPECT_EQ(events_.good(), 3);
  EXPECT_EQ(events_.fail() + events_.invalid(), 0);
  EXPECT_NEAR(a->offset(), -0.25, 1e-6);
}

TEST_F(SntpAssociationTest, FinishStopsTheThread) {
  auto server = SntpResponder::start();
  auto a = associate(server->port());
  a->finish();
  a->finish();
  ASSERT_TRUE(tsc_test::threadsEnded());
  clock_.advance(5.0);
  ASSERT_TRUE(tsc_test::sentinelRecorded(*server));
  EXPECT_EQ(server->requests().size(), 1u);  // the sentinel only
}

}  // namespace

namespace {

// An association's thread is joined once it is finished, whichever thread
// finished it; a join asked for on an association's own thread does
// nothing rather than wait for itself.
TEST_F(SntpAssociationTest, FinishedThreadsAreJoined) {
  auto server = SntpResponder::start();
  server->setClockOffset(-0.3);  // a zero sample would judge nothing
  std::atomic<int> finishedOnOwnThread{0};
  pf::NotificationCenter::defaultCenter().addObserver(
      this, vsec::kAssocGoodNotification, nullptr, [&](const pf::Notification& n) {
        auto* self = static_cast<VOVSntpAssociation*>(const_cast<void*>(n.object));
        if (!VOVSntpAssociation::onAssociationThread()) return;
        self->finish();
        VOVSntpAssociation::joinFinishedThreads();
        finishedOnOwnThread.fetch_add(1);
      });
  auto silent = SntpResponder::start();
  silent->setFault(SntpResponder::Fault::Silence);
  auto polled = associate(server->port());
  auto idle = associate(silent->port());
  poll(polled, *server, 1);
  ASSERT_TRUE(waitFor([&] { return finishedOnOwnThread.load() == 1; }));
  pf::NotificationCenter::defaultCenter().removeObserver(this);

  // The thread still polling is not waited for; the finished one is gone
  // when the join returns.
  VOVSntpAssociation::joinFinishedThreads();
  EXPECT_EQ(VOVSntpAssociation::runningThreads(), 1);
  idle->finish();
  VOVSntpAssociation::joinFinishedThreads();
  EXPECT_EQ(VOVSntpAssociation::runningThreads(), 0);
}

// A join with the earliest thread still polling keeps that one waiting and
// joins a finished one behind it (two clocks' threads interleave so, when a
// runtime is replaced).
TEST_F(SntpAssociationTest, AJoinKeepsAPollingThreadAheadOfAFinishedOne) {
  auto silent = SntpResponder::start();
  silent->setFault(SntpResponder::Fault::Silence);
  auto polling = associate(silent->port());
  auto finished = associate(silent->port());
  finished->finish();
  VOVSntpAssociation::joinFinishedThreads();
  EXPECT_EQ(VOVSntpAssociation::runningThreads(), 1);
  EXPECT_FALSE(polling->isFinished());
  polling->finish();
  VOVSntpAssociation::joinFinishedThreads();
  EXPECT_EQ(VOVSntpAssociation::runningThreads(), 0);
}

// Associations still polling when the process exits are finished and their
// threads joined before static objects are destroyed.
TEST(SntpAssociationExit, NoThreadOutlivesExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        gExitSentinel.armed = true;
        std::vector<std::shared_ptr<VOVSntpAssociation>> polling;
        for (int i = 0; i < 3; ++i) {
          polling.push_back(VOVSntpAssociation::create("127.0.0.1"));
          polling.back()->enable();
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
