// The raw server serves the test as if nobody else were there. On a busy
// machine another program may connect to its port (one the program used to
// own) and send nothing, bytes that are no HTTP request, or a request of its
// own, and hold on: the test's requests are still served at once, get the
// reply modes in the order set, and are the only ones recorded and counted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/RawServer.h"
#include "tests/sim/server/Sockets.h"

namespace {

using sim::testing::connectTo;
using Clock = std::chrono::steady_clock;
using Mode = sim::RawServer::Mode;

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until `done` says the bytes so far are whole, the peer closes or
// resets, or the guard ends the wait.
std::string readUntil(int fd, bool (*done)(const std::string&)) {
  std::string all;
  char buffer[4096];
  while (!done(all)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  return all;
}

bool never(const std::string&) { return false; }

// The request target of `url`, whose scheme and authority are the server's.
std::string targetOf(const sim::RawServer& server, const std::string& url) {
  return url.substr(std::string("http://127.0.0.1:").size() + std::to_string(server.port()).size());
}

std::string request(const sim::RawServer& server, const std::string& path) {
  return "GET " + targetOf(server, server.url(path)) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
         std::to_string(server.port()) + "\r\n\r\n";
}

const char* const kKeptReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A 517-byte TLS ClientHello record, as a client that takes the port for
// its HTTPS server sends it first (the body bytes need not be a real one).
std::string clientHello() {
  std::string hello = {'\x16', '\x03', '\x01', '\x02', '\x00', '\x01', '\x00', '\x01', '\xfc', '\x03', '\x03'};
  hello.resize(517, '\x01');
  return hello;
}

struct Stranger {
  const char* what;
  std::string sends;
  bool answered;  // whether the server answers it (and closes)
};

std::vector<Stranger> strangers(int port) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  return {
      {"sends nothing", "", false},
      {"sends a TLS ClientHello", clientHello(), true},
      {"sends garbage", std::string("\x00\xff\r\n\r\n", 6), true},
      {"asks for a path of its own", "GET /3.png HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n", true},
      {"posts to a path of its own", "POST /zod/sync HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\nzod!", true},
      {"asks for the test's path without the server's segment", "GET /warm HTTP/1.1\r\n" + host + "\r\n", true},
      {"sends part of a request head", "GET /3.png HTTP/1.1\r\n" + host, false},
  };
}

// A stranger (or all of them at once) connects before the test and holds on
// to its connection throughout. The test then does what the resend tests
// do: a request answered on a kept connection, a second one on it that the
// server resets, and the second again on a new connection. Each gets the
// mode set for it, and the server records and counts those three alone.
TEST(RawServerStrangers, TheTestsRequestsAreServedAndCountedAsIfNoStrangerWereThere) {
  const std::size_t kinds = strangers(0).size();
  for (std::size_t which = 0; which <= kinds; ++which) {
    auto server = sim::RawServer::start();
    const auto all = strangers(server->port());
    SCOPED_TRACE(which < kinds ? all[which].what : "all of them at once");
    server->setKeepAlive(true);
    server->setReply(kKeptReply);
    server->setNextModes({Mode::Reply, Mode::Reset, Mode::Reply});

    std::vector<int> held;
    for (std::size_t i = 0; i < kinds; ++i) {
      if (which < kinds && i != which) continue;
      const int fd = connectTo(server->port());
      ASSERT_GE(fd, 0);
      held.push_back(fd);
      ASSERT_TRUE(sendAll(fd, all[i].sends));
    }
    // However the server answers a stranger's bytes, it has seen them
    // before the test's first request once the stranger has its answer.
    // (One that has sent nothing, or a head not yet whole, gets none.)
    for (std::size_t i = 0, h = 0; i < kinds; ++i) {
      if (which < kinds && i != which) continue;
      const int fd = held[h++];
      if (!all[i].answered) continue;
      // Half a second's wait, to give the server the chance to take the
      // bytes for a request: it must not answer them as one.
      timeval brief{0, 500'000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
      const std::string answer = readUntil(fd, never);
      EXPECT_EQ(answer.find("ok"), std::string::npos) << answer;
    }

    const int test = connectTo(server->port());
    ASSERT_GE(test, 0);
    ASSERT_TRUE(sendAll(test, request(*server, "/warm")));
    const std::string warm = readUntil(test, [](const std::string& s) { return s.ends_with("\r\n\r\nok"); });
    EXPECT_EQ(warm, kKeptReply);
    ASSERT_TRUE(sendAll(test, request(*server, "/orders")));
    // Reset: nothing comes back.
    EXPECT_EQ(readUntil(test, never), "");
    ::close(test);
    const int again = connectTo(server->port());
    ASSERT_GE(again, 0);
    ASSERT_TRUE(sendAll(again, request(*server, "/orders")));
    EXPECT_EQ(readUntil(again, [](const std::string& s) { return s.ends_with("\r\n\r\nok"); }), kKeptReply);
    ::close(again);

    const std::vector<std::string> expected = {request(*server, "/warm"), request(*server, "/orders"),
                                               request(*server, "/orders")};
    EXPECT_EQ(server->received(), expected);
    EXPECT_EQ(server->connectionCount(), 2u);
    const auto guard = Clock::now() + std::chrono::seconds(30);
    while (server->closedConnectionCount() < 2 && Clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server->closedConnectionCount(), 2u);
    // The strangers are still connected; they end with the server.
    server.reset();
    for (int fd : held) ::close(fd);
  }
}

// A stranger's request is answered as a web server answers a path it does
// not have, and bytes that are no request as bytes it cannot parse; either
// way the connection is then closed.
TEST(RawServerStrangers, AStrangerIsAnsweredAsAWebServerAnswersIt) {
  auto server = sim::RawServer::start();
  server->setReply(kKeptReply);
  struct Case {
    std::string sends;
    const char* status;
  } cases[] = {
      {"GET /3.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 "},
      {clientHello(), "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, c.sends));
    const std::string answer = readUntil(fd, never);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    ::close(fd);
  }
  EXPECT_TRUE(server->received().empty());
  EXPECT_EQ(server->connectionCount(), 0u);
  // What they sent is there for a failure message to show.
  const auto seen = server->strangers();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], cases[0].sends);
  EXPECT_EQ(seen[1].size(), 517u);
}

// With BRENOXA_RAW_SERVER_STRANGERS set, every server starts with a
// stranger holding a connection to it, of each kind in turn ("all": every
// kind at once), and serves the test as before.
TEST(RawServerStrangers, TheEnvironmentAttachesStrangersToEveryServer) {
  struct Case {
    const char* value;
    std::size_t each;
  } cases[] = {{"1", 1}, {"all", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("BRENOXA_RAW_SERVER_STRANGERS", c.value, 1);
    std::vector<std::unique_ptr<sim::RawServer>> servers;
    for (int i = 0; i < 4; ++i) servers.push_back(sim::RawServer::start());
    ::unsetenv("BRENOXA_RAW_SERVER_STRANGERS");
    // Each stranger is in, and those that send anything (all kinds but one)
    // have been read.
    auto seen = [&servers](bool sentSomething) {
      std::size_t n = 0;
      for (const auto& server : servers) {
        for (const auto& bytes : server->strangers()) n += !sentSomething || !bytes.empty();
      }
      return n;
    };
    const auto guard = Clock::now() + std::chrono::seconds(30);
    while ((seen(false) < 4 * c.each || seen(true) < 3 * c.each) && Clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::set<std::string> kinds;
    for (const auto& server : servers) {
      const auto strangers = server->strangers();
      EXPECT_EQ(strangers.size(), c.each);
      // Told apart by their first bytes (the rest names the server's port).
      for (const auto& bytes : strangers) kinds.insert(bytes.substr(0, 4));
      const int fd = connectTo(server->port());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(sendAll(fd, request(*server, "/hello")));
      const std::string reply = readUntil(fd, never);
      ::close(fd);
      EXPECT_TRUE(reply.ends_with("\r\n\r\nok")) << reply;
      EXPECT_EQ(server->received(), std::vector<std::string>{request(*server, "/hello")});
      EXPECT_EQ(server->connectionCount(), 1u);
    }
    // Four kinds over the four servers, whichever kind came first.
    EXPECT_EQ(kinds.size(), 4u);
  }
}

// Nobody else can take a server's port, whatever options it sets: while the
// server listens, none could answer there in its place; once it has stopped,
// for as long as it lives, a client is refused there.
TEST(RawServerStop, AStoppedServerKeepsItsPortWithNobodyListening) {
  auto server = sim::RawServer::start();
  sim::testing::expectNoOtherBind(server->port());
  server->stop();
  sim::testing::expectPortHeldClosed(server->port());
}

}  // namespace
