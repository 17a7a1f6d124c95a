// The run-loop UDP socket against plain loopback peers, on the main run loop
// with a virtual clock for every time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VsecSecurity/tsc/time/VOVUdpSocket.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/VsecSecurity/tsc/UdpTestPeer.h"

namespace {

using tsc_test::text;
using tsc_test::UdpPeer;
using vsec::VOVUdpSocket;

// Keeps one string per send or receive callback in `events`, so a test can compare order and tags
// in a single vector. `data`, `hosts` and `ports` grow together, one element per received
// datagram, while `errors` grows only with the "not sent" and "not received" events; an index into
// one list therefore need not fit another.
struct Recorder : vsec::VOVUdpSocketDelegate {
  std::vector<std::string> events;
  std::vector<std::string> data;
  std::vector<std::string> hosts;
  std::vector<std::uint16_t> ports;
  std::vector<pf::ErrorPtr> errors;
  // Returned from the receive callback. With false the socket keeps the pending receive and hands
  // it the next datagram under the same tag.
  bool answer = true;
  int closes = 0;
  // Atomic because the last test polls it while another thread runs the callbacks. The vectors
  // have no such protection and may be read only when callbacks come on the reading thread or can
  // no longer come.
  std::atomic<std::thread::id> receiveThread{};

  void onUdpSocketDidSendDataWithTag(VOVUdpSocket&, std::int64_t tag) override {
    events.push_back("sent " + std::to_string(tag));
  }
  void onUdpSocketDidNotSendDataWithTagDueToError(VOVUdpSocket&, std::int64_t tag,
                                                  const pf::ErrorPtr& e) override {
    events.push_back("not sent " + std::to_string(tag));
    errors.push_back(e);
  }
  bool onUdpSocketDidReceiveDataWithTagFromHostPort(VOVUdpSocket&, const pf::Data& d, std::int64_t tag,
                                                    const std::string& host, std::uint16_t port) override {
    events.push_back("received " + std::to_string(tag));
    data.push_back(text(d));
    hosts.push_back(host);
    ports.push_back(port);
    // Stored after the vectors are filled, so a thread that sees the new id knows the datagram has
    // already been recorded.
    receiveThread = std::this_thread::get_id();
    return answer;
  }
  void onUdpSocketDidNotReceiveDataWithTagDueToError(VOVUdpSocket&, std::int64_t tag,
                                                     const pf::ErrorPtr& e) override {
    events.push_back("not received " + std::to_string(tag));
    errors.push_back(e);
  }
  // Counted apart from `events`, so a close doesn't disturb tests that compare the whole event
  // list.
  void onUdpSocketDidClose(VOVUdpSocket&) override { ++closes; }
};

class UdpSocketTest : public ::testing::Test {
 protected:
  // Declared first, so virtual time is in force before the other members are built and until they
  // are gone.
  pf::ScopedVirtualClock clock_;
  std::shared_ptr<Recorder> delegate_ = std::make_shared<Recorder>();
  pf::RunLoop& loop_ = pf::RunLoop::current();

  // Port 0 lets the system pick a free port, which callers read back with `localPort()`. The two
  // flags turn IPv4 on and IPv6 off. The bind is checked with EXPECT because gtest's ASSERT macros
  // can't be used in a function that returns a value.
  std::shared_ptr<VOVUdpSocket> boundIPv4() {
    auto s = VOVUdpSocket::initWithDelegate(delegate_, 0, true, false);
    pf::ErrorPtr error;
    EXPECT_TRUE(s->bindToAddress("localhost", 0, &error));
    return s;
  }
  // False means the limit of 30 ran out first; callers assert the result, so a callback that never
  // comes fails the test.
  bool pumpUntil(const std::function<bool()>& pred) { return loop_.runUntil(pred, 30); }
  // One pass of the default mode without waiting. Tests that must show silence repeat it, since
  // there is no event to wait for.
  void turn() { loop_.runMode(pf::RunLoop::kDefaultMode, 0); }
};

TEST_F(UdpSocketTest, SendsAndReceivesWithTagsAndSender) {
  auto socket = boundIPv4();
  UdpPeer peer;
  EXPECT_EQ(socket->localHost(), "127.0.0.1");
  std::uint16_t port = socket->localPort();
  ASSERT_NE(port, 0);

  // A negative time-out means no limit. The tag 7 comes back in the callback, which is how the
  // event becomes "received 7".
  socket->receiveWithTimeout(-1, 7);
  peer.sendTo(port, "hello");
  ASSERT_TRUE(pumpUntil([&] { return !delegate_->data.empty(); }));
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"received 7"}));
  EXPECT_EQ(delegate_->data[0], "hello");
  EXPECT_EQ(delegate_->hosts[0], "127.0.0.1");
  EXPECT_EQ(delegate_->ports[0], peer.port());

  ASSERT_TRUE(socket->sendData(pf::Data{'a', 'b'}, "127.0.0.1", peer.port(), 5, 3));
  // The list isn't cleared between the halves: "received 7" is event 0, so the send is finished
  // when the size reaches 2.
  ASSERT_TRUE(pumpUntil([&] { return delegate_->events.size() == 2; }));
  EXPECT_EQ(delegate_->events[1], "sent 3");
  auto got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(text(got->bytes), "ab");
  // The datagram leaves from the bound port, so a peer can answer to the port it sees.
  EXPECT_EQ(got->fromPort, port);
}

// Every call has its own tag, so a callback that shouldn't have come names the call it belongs to.
TEST_F(UdpSocketTest, RefusedSendsAnswerNoWithoutCallback) {
  UdpPeer peer;
  const pf::Data data{'x'};
  auto unconnected = boundIPv4();
  EXPECT_FALSE(unconnected->sendData(pf::Data{}, "127.0.0.1", peer.port(), 1, 1)) << "empty data";
  EXPECT_FALSE(unconnected->sendData(data, 1, 2)) << "no peer on an unconnected socket";
  EXPECT_FALSE(unconnected->sendData(data, "", peer.port(), 1, 3)) << "no host";
  // The address is passed as raw bytes; 28 is the size of a `sockaddr_in6`, which an IPv4-only
  // socket can't use.
  EXPECT_FALSE(unconnected->sendData(data, pf::Data(28, 0), 1, 4)) << "IPv6 address, IPv4 socket";
  // 20 bytes match neither `sockaddr_in` (16) nor `sockaddr_in6` (28).
  EXPECT_FALSE(unconnected->sendData(data, pf::Data(20, 0), 1, 5)) << "not an address";

  auto connected = VOVUdpSocket::initWithDelegate(delegate_, 0, true, false);
  ASSERT_TRUE(connected->connectToHost("127.0.0.1", peer.port(), nullptr));
  EXPECT_FALSE(connected->sendData(data, "127.0.0.1", peer.port(), 1, 6)) << "connected";
  // The one send here that is accepted. A connected socket takes data without a destination, and
  // "sent 7" becomes the only event of the test.
  EXPECT_TRUE(connected->sendData(data, 1, 7));

  auto closing = boundIPv4();
  closing->closeAfterSending();
  // Refused straight after `closeAfterSending()`, before the loop has turned, so the request
  // itself shuts out new sends.
  EXPECT_FALSE(closing->sendData(data, "127.0.0.1", peer.port(), 1, 8)) << "closing";
  auto closed = boundIPv4();
  closed->close();
  EXPECT_FALSE(closed->sendData(data, "127.0.0.1", peer.port(), 1, 9)) << "closed";
  // Had this receive been queued, its zero time-out would have produced "not received 10"; the
  // final comparison shows that a closed socket drops it.
  closed->receiveWithTimeout(0, 10);

  ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
  // The wait above ends at the first event. The extra turns give a late callback the chance to
  // appear before the exact comparison.
  for (int i = 0; i < 5; ++i) turn();
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"sent 7"}));
}

TEST_F(UdpSocketTest, TimeOutsRunOnTheClock) {
  auto socket = boundIPv4();
  UdpPeer peer;
  socket->receiveWithTimeout(-1, 1);  // never times out
  clock_.advance(1e6);
  for (int i = 0; i < 5; ++i) turn();
  EXPECT_TRUE(delegate_->events.empty());
  peer.sendTo(socket->localPort(), "late");
  ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
  EXPECT_EQ(delegate_->events[0], "received 1");

  socket->receiveWithTimeout(2.0, 2);
  for (int i = 0; i < 3; ++i) turn();
  // 1.9 s of the 2.0 s leaves the receive pending, so the count stays 1. The 0.2 s added below
  // makes 2.1 s, past the time-out.
  clock_.advance(1.9);
  for (int i = 0; i < 3; ++i) turn();
  EXPECT_EQ(delegate_->events.size(), 1u);
  clock_.advance(0.2);
  ASSERT_TRUE(pumpUntil([&] { return delegate_->events.size() == 2; }));
  EXPECT_EQ(delegate_->events[1], "not received 2");
  // Index 0 although the event has index 1: the earlier successful receive added no error.
  EXPECT_EQ(delegate_->errors[0]->domain(), vsec::kVOVUdpSocketErrorDomain);
  EXPECT_EQ(delegate_->errors[0]->code(), 5);
  EXPECT_EQ(delegate_->errors[0]->localizedDescription(), "Receive operation timed out");

  // Zero fails at the next turn without the clock moving.
  socket->receiveWithTimeout(0, 3);
  ASSERT_TRUE(pumpUntil([&] { return delegate_->events.size() == 3; }));
  EXPECT_EQ(delegate_->events[2], "not received 3");
}

TEST_F(UdpSocketTest, DelegateAnsweringNoKeepsTheReceiveAndItsTimeOut) {
  auto socket = boundIPv4();
  UdpPeer peer;
  // Refusing "a" leaves the receive with tag 1 in place, so one call to `receiveWithTimeout`
  // yields "received 1" twice, the second time for "b".
  delegate_->answer = false;
  socket->receiveWithTimeout(5.0, 1);
  peer.sendTo(socket->localPort(), "a");
  ASSERT_TRUE(pumpUntil([&] { return delegate_->data.size() == 1; }));
  clock_.advance(4.0);
  for (int i = 0; i < 3; ++i) turn();
  delegate_->answer = true;
  peer.sendTo(socket->localPort(), "b");
  ASSERT_TRUE(pumpUntil([&] { return delegate_->data.size() == 2; }));
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"received 1", "received 1"}));

  delegate_->answer = false;
  socket->receiveWithTimeout(5.0, 2);
  peer.sendTo(socket->localPort(), "c");
  ASSERT_TRUE(pumpUntil([&] { return delegate_->data.size() == 3; }));
  // Time has stood still since the receive was asked for, so 5.0 lands exactly on its time-out.
  // The refused "c" is event 2 and the time-out event 3: refusing a datagram does not cancel the
  // limit.
  clock_.advance(5.0);
  ASSERT_TRUE(pumpUntil([&] { return delegate_->events.size() == 4; }));
  EXPECT_EQ(delegate_->events[3], "not received 2");
  EXPECT_EQ(delegate_->errors[0]->code(), 5);
}

TEST_F(UdpSocketTest, ConnectedSocketHearsOnlyItsPeer) {
  UdpPeer server, stranger;
  auto socket = VOVUdpSocket::initWithDelegate(delegate_, 0, true, false);
  ASSERT_TRUE(socket->connectToHost("localhost", server.port(), nullptr));
  EXPECT_TRUE(socket->isConnected());
  // Connected by name, yet matched by number: "localhost" had been resolved to 127.0.0.1.
  EXPECT_TRUE(socket->isConnectedToHost("127.0.0.1", server.port()));
  EXPECT_FALSE(socket->isIPv6());
  // The socket was never bound by the test, so this datagram is how the test learns its port,
  // through `got->fromPort`.
  ASSERT_TRUE(socket->sendData(pf::Data{'q'}, -1, 1));
  ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
  auto got = server.receive();
  ASSERT_TRUE(got);
  socket->receiveWithTimeout(-1, 2);
  // The stranger sends first and only one receive is queued. If its datagram got through, it would
  // use up that receive and `data` would hold "stranger".
  stranger.sendTo(got->fromPort, "stranger");
  server.sendTo(got->fromPort, "server");
  ASSERT_TRUE(pumpUntil([&] { return !delegate_->data.empty(); }));
  EXPECT_EQ(delegate_->data, (std::vector<std::string>{"server"}));
}

TEST_F(UdpSocketTest, BothFamiliesAreReadInTurns) {
  UdpPeer probe6(AF_INET6);
  if (!probe6.bound()) GTEST_SKIP() << "no IPv6 loopback here";
  // One port on both families: one the system handed out on IPv4, free
  // again. Another program may take it (on either family) before the socket
  // binds it; another port is tried then.
  std::uint16_t port = 0;
  std::shared_ptr<VOVUdpSocket> socket;
  for (int attempt = 0; attempt < 50 && !socket; ++attempt) {
    {
      // The inner block ends the probe's life, and its destructor closes the descriptor; the port
      // must be free again before the candidate binds it.
      UdpPeer probe;
      port = probe.port();
    }
    // Each attempt uses a new socket, and one that fails to bind is dropped. After 50 failures
    // `socket` is still null and the ASSERT below stops the test.
    auto candidate = VOVUdpSocket::initWithDelegate(delegate_, 0, true, true);
    if (candidate->bindToPort(port, nullptr)) socket = candidate;
  }
  ASSERT_TRUE(socket) << "no port was free on both families";
  ASSERT_TRUE(socket->isIPv4());
  ASSERT_TRUE(socket->isIPv6());
  UdpPeer peer4, peer6(AF_INET6);
  // All four datagrams are sent before any receive is asked for, so both families have data
  // waiting and the result shows the socket's own order of reading.
  peer4.sendTo(port, "v4 first");
  peer6.sendTo(port, "v6 first");
  peer4.sendTo(port, "v4 second");
  peer6.sendTo(port, "v6 second");
  for (int i = 0; i < 4; ++i) socket->receiveWithTimeout(-1, i);
  ASSERT_TRUE(pumpUntil([&] { return delegate_->data.size() == 4; }));
  // Reading starts with IPv6 and then alternates, although an IPv4 datagram was sent first. Within
  // one family the sending order is kept.
  EXPECT_EQ(delegate_->data,
            (std::vector<std::string>{"v6 first", "v4 first", "v6 second", "v4 second"}));
  EXPECT_EQ(delegate_->hosts[0], "::1");
}

TEST_F(UdpSocketTest, LongDatagramIsCutToTheMaximum) {
  auto socket = boundIPv4();
  socket->setMaxReceiveBufferSize(10);
  UdpPeer peer;
  // 20 bytes against a maximum of 10. Sending before the receive is asked for works because the
  // system holds datagrams for a bound socket.
  peer.sendTo(socket->localPort(), "0123456789abcdefghij");
  socket->receiveWithTimeout(-1, 1);
  ASSERT_TRUE(pumpUntil([&] { return !delegate_->data.empty(); }));
  EXPECT_EQ(delegate_->data[0], "0123456789");
}

TEST_F(UdpSocketTest, MisuseThrowsWithTheReason) {
  UdpPeer peer;
  // Name and reason must match exactly. An exception of another type isn't caught here and fails
  // the test through gtest.
  auto expectThrow = [](const std::function<void()>& fn, const std::string& reason) {
    try {
      fn();
      ADD_FAILURE() << "no exception for: " << reason;
    } catch (const vsec::VOVUdpSocketException& e) {
      EXPECT_EQ(e.name(), "VOVUdpSocketException");
      EXPECT_EQ(e.reason(), reason);
    }
  };
  auto sent = VOVUdpSocket::initWithDelegate(delegate_, 0, true, false);
  // Sending on an unbound socket gives it a local port, so the explicit bind that follows counts
  // as a second one. The wait makes sure the send has really happened.
  ASSERT_TRUE(sent->sendData(pf::Data{'x'}, "127.0.0.1", peer.port(), -1, 1));
  ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
  expectThrow([&] { sent->bindToPort(0, nullptr); }, "Cannot bind a socket more than once.");

  auto connected = VOVUdpSocket::initIPv4();
  ASSERT_TRUE(connected->connectToHost("127.0.0.1", peer.port(), nullptr));
  expectThrow([&] { connected->bindToPort(0, nullptr); },
              "Cannot bind after connecting. If needed, bind first, then connect.");
  expectThrow([&] { connected->connectToHost("127.0.0.1", peer.port(), nullptr); },
              "Cannot connect a socket more than once.");

  auto fresh = VOVUdpSocket::initIPv4();
  // The same socket meets two checks: first it is open but unbound, then closed, and from there on
  // bind and connect both give the closed reason.
  expectThrow([&] { fresh->joinMulticastGroup("239.1.2.3", nullptr); },
              "Must bind a socket before joining a multicast group.");
  fresh->close();
  expectThrow([&] { fresh->bindToPort(0, nullptr); }, "The socket is closed.");
  expectThrow([&] { fresh->connectToHost("127.0.0.1", 9, nullptr); }, "The socket is closed.");
}

TEST_F(UdpSocketTest, ConnectToAddressChecksTheAddress) {
  auto socket = VOVUdpSocket::initIPv4();
  pf::ErrorPtr error;
  EXPECT_FALSE(socket->connectToAddress(pf::Data(20, 0), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 1);
  EXPECT_EQ(error->localizedDescription(), "remoteAddr parameter is not a valid address");
  // Cleared so that the next ASSERT can't pass on the error left by the previous call.
  error.reset();
  // The size of an IPv6 address on an IPv4-only socket gives code 3, unlike the 20 bytes above,
  // which are no address at all and give code 1.
  EXPECT_FALSE(socket->connectToAddress(pf::Data(28, 0), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 3);

  error.reset();
  // The top-level name "invalid" is reserved and never resolves, so the failure comes from the
  // name lookup and carries its error domain.
  EXPECT_FALSE(socket->connectToHost("name.invalid", 1, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), vsec::kCFStreamErrorDomainNetDB);
}

TEST_F(UdpSocketTest, CloseTellsTheDelegateOnALaterTurnUnlessTornDown) {
  auto socket = boundIPv4();
  socket->close();
  EXPECT_TRUE(socket->isClosed());
  // Still 0 right after `close()`: the delegate isn't called from inside the call, so a caller can
  // finish its own work first.
  EXPECT_EQ(delegate_->closes, 0);
  ASSERT_TRUE(pumpUntil([&] { return delegate_->closes == 1; }));

  auto dropped = boundIPv4();
  dropped->close();
  // Released before the loop turns, which drops the pending close callback. `closes` stays at the
  // 1 from the first socket.
  dropped.reset();
  for (int i = 0; i < 5; ++i) turn();
  EXPECT_EQ(delegate_->closes, 1);
}

TEST_F(UdpSocketTest, CloseAfterSendingWaitsForTheQueuedSends) {
  UdpPeer peer;
  auto socket = boundIPv4();
  ASSERT_TRUE(socket->sendData(pf::Data{'1'}, "127.0.0.1", peer.port(), -1, 1));
  ASSERT_TRUE(socket->sendData(pf::Data{'2'}, "127.0.0.1", peer.port(), -1, 2));
  // Called before any loop turn, so both sends are still queued. Waiting for the close and then
  // finding both "sent" events shows that the queue was emptied first.
  socket->closeAfterSending();
  ASSERT_TRUE(pumpUntil([&] { return delegate_->closes == 1; }));
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"sent 1", "sent 2"}));
  EXPECT_TRUE(socket->isClosed());
  ASSERT_TRUE(peer.receive());
  ASSERT_TRUE(peer.receive());
}

TEST_F(UdpSocketTest, ServedOnlyInItsModesAndOnTheLoopItMovedTo) {
  auto socket = boundIPv4();
  UdpPeer peer;
  ASSERT_TRUE(socket->setRunLoopModes({"custom"}));
  // An empty list is refused and leaves "custom" in force, as the steps below show.
  EXPECT_FALSE(socket->setRunLoopModes({}));
  socket->receiveWithTimeout(-1, 1);
  peer.sendTo(socket->localPort(), "m");
  // `turn()` runs the default mode, where this socket is not served. The datagram stays waiting
  // until the loop runs in "custom".
  for (int i = 0; i < 5; ++i) turn();
  EXPECT_TRUE(delegate_->data.empty());
  ASSERT_TRUE(loop_.runUntil([&] { return !delegate_->data.empty(); }, 30, "custom"));

  // On another thread's loop the callbacks arrive on that thread.
  std::atomic<pf::RunLoop*> other{nullptr};
  std::atomic<bool> done{false};
  // A run loop belongs to its thread, so the worker itself has to publish the pointer. It then
  // runs "custom", the one mode the socket is served in.
  std::thread worker([&] {
    other = &pf::RunLoop::current();
    pf::RunLoop::current().runUntil([&] { return done.load(); }, 60, "custom");
  });
  // Taken before `join()`, after which the thread object no longer has an id.
  const auto workerId = worker.get_id();
  while (!other.load()) std::this_thread::yield();
  ASSERT_TRUE(socket->moveToRunLoop(other.load()));
  EXPECT_FALSE(socket->moveToRunLoop(nullptr));
  auto* raw = socket.get();
  // The receive is asked for on the worker's loop, which serves the socket from now on, and in
  // "custom", since that loop runs no other mode. The raw pointer stays valid because `socket`
  // outlives the join.
  other.load()->perform([raw] { raw->receiveWithTimeout(-1, 2); }, 0, {"custom"});
  peer.sendTo(raw->localPort(), "n");
  // Real time, because nothing here advances the virtual clock and a limit measured on it would
  // never be reached.
  auto waitUntil = pf::Clock::realMonotonic() + 30;
  while (pf::Clock::realMonotonic() < waitUntil) {
    if (other.load()->isRunning() && delegate_->receiveThread.load() == workerId) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Set before the wake-up, so that the worker finds its condition true when it looks again. The
  // join must come before `done` and `other` go out of scope, as the worker refers to both.
  done = true;
  other.load()->wakeUp();
  worker.join();
  EXPECT_EQ(delegate_->receiveThread.load(), workerId);
}

}  // namespace
