// The loopback stand-in waits for a slow client: on a loaded machine a live
// client may be held off the processor for seconds between connecting, its
// handshake and its request, and a stand-in that gave up on it would make the
// test under way fail for no fault of the code it tests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "tests/sim/server/Sockets.h"

namespace {

using sim::testing::connectTo;
using Clock = std::chrono::steady_clock;

// A client's pause: longer than the time limits the stand-in once had (1 s
// for a request to start, 5 s for the handshake or a read), so that a
// stand-in with them fails these tests.
void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Reads until the peer closes (or the guard ends the wait).
std::string readAll(const std::function<long(char*, int)>& read) {
  std::string all;
  char buffer[4096];
  for (long n; (n = read(buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

// Closes `fd`, a connection whose peer has closed its side, once the
// connection is over: this side's close sent and acknowledged. Nothing of it
// is left then (closed at once, the socket would linger until that
// acknowledgement, and refuse a bind of its port, or a new connection
// between the same two ends, meanwhile). False when it is not over within
// the guard (30 s).
bool closeOnceOver(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto guard = Clock::now() + std::chrono::seconds(30);
  bool over = false;
  for (;;) {
    tcp_info info{};
    socklen_t length = sizeof info;
    over = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
    if (over || Clock::now() > guard) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  return over;
}

void allowAddressReuse(int fd) {
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// A socket bound to a free port of 127.0.0.1 that lets others bind the port
// beside it by asking for the address's reuse (as it does), and keeps the
// system from giving the port to anyone else while it lives.
class PortKeeper {
 public:
  PortKeeper() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    allowAddressReuse(fd_);
    sockaddr_in addr = sim::testing::loopback(0);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~PortKeeper() { ::close(fd_); }
  PortKeeper(const PortKeeper&) = delete;
  PortKeeper& operator=(const PortKeeper&) = delete;
  int port() const { return port_; }

 private:
  const int fd_;
  int port_ = 0;
};

// A client socket as connectTo() makes, from `localPort` (bound beside
// others that allow the address's reuse); -1 when no connection is made.
int connectFrom(int localPort, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  allowAddressReuse(fd);
  const sockaddr_in from = sim::testing::loopback(localPort);
  const sockaddr_in to = sim::testing::loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  timeval guard{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  return fd;
}

std::unique_ptr<sim::HttpServer> echoServer(std::unique_ptr<sim::HttpServer> server) {
  server->route("POST", "/echo", [](const sim::RecordedRequest& r) { return sim::Reply{200, "got " + r.body, "text/plain", {}}; });
  return server;
}

// The head of a request to the echo route of `server` with an 8-byte body,
// on a connection closed after it ("close") or kept ("keep-alive").
std::string echoHead(const sim::HttpServer& server, const char* connection = "close") {
  return "POST " + server.target("/echo") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8\r\nConnection: " +
         connection + "\r\n\r\n";
}

// Sends the echo route of `server` a whole request on a new plain
// connection and returns the reply ("" when no connection is made).
std::string askEcho(const sim::HttpServer& server) {
  const int fd = connectTo(server.port());
  EXPECT_GE(fd, 0);
  if (fd < 0) return "";
  const std::string request = echoHead(server) + "halfmore";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply = readAll([&](char* b, int n) { return static_cast<long>(::recv(fd, b, n, 0)); });
  ::close(fd);
  return reply;
}

TEST(HttpServerPatience, APlainClientPausingBeforeAndWithinItsRequestIsAnswered) {
  auto server = echoServer(sim::HttpServer::start());
  int fd = connectTo(server->port());
  ASSERT_GE(fd, 0);
  pause(2);
  std::string first = echoHead(*server) + "half";
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
  pause(6);
  ASSERT_EQ(::send(fd, "more", 4, MSG_NOSIGNAL), 4);
  std::string reply = readAll([&](char* b, int n) { return static_cast<long>(::recv(fd, b, n, 0)); });
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
  EXPECT_EQ(server->requestCount(), 1u);
}

TEST(HttpServerPatience, ATLSClientPausingBeforeItsHandshakeAndItsRequestIsAnswered) {
  auto server = echoServer(sim::HttpServer::startTLS(sim::TestCertificates::makeSelfSigned()));
  int fd = connectTo(server->port());
  ASSERT_GE(fd, 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  pause(6);
  ASSERT_EQ(SSL_connect(ssl), 1);
  pause(2);
  std::string request = echoHead(*server) + "halfmore";
  EXPECT_EQ(SSL_write(ssl, request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  std::string reply = readAll([&](char* b, int n) { return static_cast<long>(SSL_read(ssl, b, n)); });
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
}

// The patient limits must not make a stand-in slow to stop: connections
// still open (idle between requests, or not yet sent a request) end with it.
TEST(HttpServerPatience, StoppingEndsOpenConnectionsAtOnce) {
  auto server = echoServer(sim::HttpServer::start());
  // The silent connection first: the server takes connections in the order
  // they came, so it has taken this one once it has answered the other. (One
  // still waiting in the listening socket's queue is reset, not ended, when
  // the server stops.)
  int silent = connectTo(server->port());
  int idle = connectTo(server->port());
  ASSERT_GE(idle, 0);
  ASSERT_GE(silent, 0);
  const std::string keepAlive = echoHead(*server, "keep-alive") + "halfmore";
  ASSERT_EQ(::send(idle, keepAlive.data(), keepAlive.size(), MSG_NOSIGNAL), static_cast<ssize_t>(keepAlive.size()));
  // The whole answer, after which the connection stays open for the next.
  std::string reply;
  char buffer[4096];
  while (!reply.ends_with("got halfmore")) {
    ssize_t n = ::recv(idle, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << reply;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  // Only the connection that carried a request is counted.
  EXPECT_EQ(server->connectionCount(), 1u);
  const auto before = Clock::now();
  server->stop();
  // A guard well short of the patient limits (60 s), well past any delay of
  // a loaded machine.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 30.0);
  // Both see the connection end.
  char c;
  EXPECT_EQ(::recv(idle, &c, 1, 0), 0);
  EXPECT_EQ(::recv(silent, &c, 1, 0), 0);
  ::close(idle);
  ::close(silent);
}

// More clients than a fixed pool of serving threads, each holding an idle
// kept-alive connection, do not keep a further client waiting.
TEST(HttpServerPatience, IdleConnectionsDoNotHoldOffANewClient) {
  auto server = echoServer(sim::HttpServer::start());
  const std::string keepAlive = echoHead(*server, "keep-alive") + "halfmore";
  std::vector<int> idle;
  // One after the other, as the listening socket's short backlog wants.
  for (std::size_t i = 0; i < 12; ++i) {
    int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    ASSERT_EQ(::send(fd, keepAlive.data(), keepAlive.size(), MSG_NOSIGNAL), static_cast<ssize_t>(keepAlive.size()));
    ASSERT_TRUE(server->waitForRequests(i + 1));
  }
  const std::string reply = askEcho(*server);
  EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
  for (int f : idle) ::close(f);
}

// Another program, forked: `act` runs there (system calls only, as in any
// child of a threaded process), and the program then holds on to its
// sockets until this object is destroyed.
class OtherProgram {
 public:
  template <class Act>
  explicit OtherProgram(Act act) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      Outcome& outcome = childsOutcome();
      outcome.done = act();
      if (::write(ready[1], &outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) ::_exit(1);
      char c;
      while (::read(hold[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    if (pid_ > 0 && ::read(ready[0], &outcome_, sizeof outcome_) != static_cast<ssize_t>(sizeof outcome_)) {
      outcome_ = Outcome{};
    }
    ::close(ready[0]);
    hold_ = hold[1];
  }
  ~OtherProgram() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ <= 0) return;
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Called by `act` in the other program: notes the step that failed, with
  // errno, for why(), and returns false.
  static bool failed(const char* step) {
    Outcome& outcome = childsOutcome();
    outcome.error = errno;
    std::snprintf(outcome.step, sizeof outcome.step, "%s", step);
    return false;
  }
  // Whether `act` did what it was to do.
  bool done() const { return outcome_.done; }
  // What failed, when it did not.
  std::string why() const {
    std::string why = std::string(outcome_.step[0] ? outcome_.step : "the other program") + " failed";
    return outcome_.error ? why + ": " + std::strerror(outcome_.error) : why;
  }

 private:
  struct Outcome {
    bool done = false;
    int error = 0;
    char step[48] = {};
  };
  static Outcome& childsOutcome() {
    static Outcome outcome;
    return outcome;
  }
  pid_t pid_ = -1;
  int hold_ = -1;
  Outcome outcome_;
};

// Waits (30 s at most) until `server` has closed `count` of the counted
// connections.
void waitForClosed(const sim::HttpServer& server, std::size_t count) {
  const auto guard = Clock::now() + std::chrono::seconds(30);
  while (server.closedConnectionCount() < count && Clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Another program may connect to the port on a busy machine (one it used to
// own and believes it still does) and hold on, silent or having sent bytes
// that are no request (a TLS ClientHello). This program's client is served
// beside it at once, and only its connection is counted.
TEST(HttpServerStrangers, AnotherProgramsConnectionsAreServedBesideAndNotCounted) {
  auto server = echoServer(sim::HttpServer::start());
  const int port = server->port();
  OtherProgram stranger([port] {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    const int hello = ::socket(AF_INET, SOCK_STREAM, 0);
    char record[517] = {'\x16', '\x03', '\x01', '\x02', '\x00', '\x01', '\x00', '\x01', '\xfc', '\x03', '\x03'};
    return ::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::connect(hello, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::send(hello, record, sizeof record, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof record);
  });
  ASSERT_TRUE(stranger.done());

  // Behind the strangers in the listening socket's queue.
  const std::string reply = askEcho(*server);
  EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
  EXPECT_EQ(server->requestCount(), 1u);
  EXPECT_EQ(server->connectionCount(), 1u);
  waitForClosed(*server, 1);
  EXPECT_EQ(server->closedConnectionCount(), 1u);
  // The server has answered or closed the ClientHello by now; still only
  // this program's connection is counted as closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server->closedConnectionCount(), 1u);
}

// A connection of this program's that sends its request and closes at once,
// before any reply, is counted as surely as one that waits. A connection that
// never says a word is not: it cannot be told from a stranger's.
TEST(HttpServerCounts, TheProgramsConnectionsAreCountedHoweverSoonTheyClose) {
  auto server = echoServer(sim::HttpServer::start());
  for (int i = 0; i < 20; ++i) {
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::string request = echoHead(*server) + "halfmore";
  for (int i = 0; i < 50; ++i) {
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ::close(fd);
  }
  ASSERT_TRUE(server->waitForRequests(50));
  waitForClosed(*server, 50);
  EXPECT_EQ(server->requestCount(), 50u);
  EXPECT_EQ(server->connectionCount(), 50u);
  EXPECT_EQ(server->closedConnectionCount(), 50u);
}

// Whatever another program does at the port (it resets its connections at
// once, comes from a port this program's client had a moment before, or asks
// for a path the test serves), it changes no count and no record, and no
// route answers it.
TEST(HttpServerStrangers, AnotherProgramIsNeitherRecordedNorCountedNorRouted) {
  const std::string strangersRequest = "GET /3.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  enum class Kind { ResetsAtOnce, ComesFromAnEarlierClientsPort, AsksForARoute };
  const struct {
    const char* what;
    Kind kind;
  } kCases[] = {
      {"twenty connections reset at once", Kind::ResetsAtOnce},
      {"a connection from the port of this program's earlier client", Kind::ComesFromAnEarlierClientsPort},
      {"a request for a path the test serves", Kind::AsksForARoute},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto server = echoServer(sim::HttpServer::start());
    std::atomic<int> routed{0};
    server->route("GET", "/3.png", [&routed](const sim::RecordedRequest&) {
      ++routed;
      return sim::Reply{200, "png", "image/png", {}};
    });
    std::atomic<int> observed{0};
    server->setObserver([&observed](const sim::RecordedRequest&) { ++observed; });
    // This program's client, whose port the stranger may take up next. A
    // socket bound there beside it keeps the port for the stranger (all
    // three allow the address's reuse): no other socket of the machine is
    // given it meanwhile.
    const PortKeeper keeper;
    ASSERT_GT(keeper.port(), 0);
    const int clientPort = keeper.port();
    {
      const int fd = connectFrom(clientPort, server->port());
      ASSERT_GE(fd, 0);
      const std::string request = echoHead(*server) + "halfmore";
      ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
      const std::string reply = readAll([&](char* b, int n) { return static_cast<long>(::recv(fd, b, n, 0)); });
      EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
      // Over before the stranger connects from its port, or what is left
      // of it refuses the connection (the same two ends).
      ASSERT_TRUE(closeOnceOver(fd));
    }
    const sockaddr_in to = sim::testing::loopback(server->port());
    OtherProgram stranger([&] {
      if (c.kind == Kind::ResetsAtOnce) {
        for (int i = 0; i < 20; ++i) {
          const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
          if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return OtherProgram::failed("connect");
          const linger hard{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          ::close(fd);
        }
        return true;
      }
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (c.kind == Kind::ComesFromAnEarlierClientsPort) {
        allowAddressReuse(fd);
        const sockaddr_in from = sim::testing::loopback(clientPort);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return OtherProgram::failed("bind");
      }
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return OtherProgram::failed("connect");
      if (::send(fd, strangersRequest.data(), strangersRequest.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(strangersRequest.size())) {
        return OtherProgram::failed("send");
      }
      // Answered as a web server answers a path it does not have.
      char reply[12] = {};
      std::size_t got = 0;
      ssize_t n = 0;
      while (got < sizeof reply && (n = ::recv(fd, reply + got, sizeof reply - got, 0)) > 0) {
        got += static_cast<std::size_t>(n);
      }
      if (got < sizeof reply) return OtherProgram::failed(n == 0 ? "recv (closed)" : "recv");
      errno = 0;
      return std::string_view(reply, sizeof reply) == "HTTP/1.1 404" || OtherProgram::failed("a 404 reply");
    });
    EXPECT_TRUE(stranger.done()) << stranger.why();
    // Behind the strangers in the listening socket's queue: once answered,
    // they have been taken too.
    const std::string reply = askEcho(*server);
    EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
    waitForClosed(*server, 2);
    EXPECT_EQ(server->requestCount(), 2u);
    EXPECT_EQ(server->connectionCount(), 2u);
    EXPECT_EQ(server->closedConnectionCount(), 2u);
    EXPECT_EQ(observed, 2);
    EXPECT_EQ(routed, 0);
    for (const auto& request : server->requests()) {
      EXPECT_EQ(request.path, "/echo");
    }
  }
}

// A server at the root, for clients that take its address only in a fixed
// form, still tells another program's request by a path outside those it
// serves.
TEST(HttpServerStrangers, AServerAtTheRootTellsAStrangerByThePath) {
  auto server = sim::HttpServer::startAtRoot(0, "/app/");
  EXPECT_EQ(server->url("/app/x"), "http://127.0.0.1:" + std::to_string(server->port()) + "/app/x");
  server->route("GET", "/app/x", sim::Reply{200, "x", "text/plain", {}});
  server->route("GET", "/3.png", sim::Reply{200, "png", "image/png", {}});
  const sockaddr_in to = sim::testing::loopback(server->port());
  const std::string strangersRequest = "GET /3.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  OtherProgram stranger([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    char reply[12] = {};
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
           ::send(fd, strangersRequest.data(), strangersRequest.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(strangersRequest.size()) &&
           ::recv(fd, reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply) &&
           std::string_view(reply, sizeof reply) == "HTTP/1.1 404";
  });
  EXPECT_TRUE(stranger.done());
  const int fd = connectTo(server->port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /app/x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const std::string reply = readAll([&](char* b, int n) { return static_cast<long>(::recv(fd, b, n, 0)); });
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  ASSERT_EQ(server->requestCount(), 1u);
  EXPECT_EQ(server->requests()[0].path, "/app/x");
  EXPECT_EQ(server->connectionCount(), 1u);
}

// A stopped server keeps its port for as long as it lives: a client is
// refused there, and no other socket can bind it. A server of this program
// started on that port takes it over, as the same address for its clients
// (the earlier server's segment), and nobody else can bind the port while it
// listens either; stopped, it holds the port in turn.
TEST(HttpServerStop, AServerOfThisProgramStartsAgainOnAHeldPort) {
  auto server = echoServer(sim::HttpServer::start());
  const int port = server->port();
  const std::string url = server->url("/echo");
  server->stop();
  sim::testing::expectPortHeldClosed(port);
  auto restarted = echoServer(sim::HttpServer::start(port));
  EXPECT_EQ(restarted->url("/echo"), url);
  sim::testing::expectNoOtherBind(port);
  const std::string reply = askEcho(*restarted);
  EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
  EXPECT_EQ(restarted->requestCount(), 1u);
  EXPECT_EQ(restarted->connectionCount(), 1u);
  EXPECT_EQ(server->requestCount(), 0u);
  restarted->stop();
  sim::testing::expectPortHeldClosed(port);
  // Held whichever of the two goes first.
  server.reset();
  sim::testing::expectPortHeldClosed(port);
}

// Whether a socket listens on `port` of this machine, by the system's table
// of TCP sockets: another program's, where this program holds no socket on
// the port.
bool anotherProgramListensOn(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
        return true;
      }
    }
  }
  return false;
}

// A server of this program started by number on the port of one that is
// gone binds it, over the connections the earlier one closed, which linger
// on the port for a while: whether the earlier one had its port from the
// system, by number, or again on a held port. (Another program may take a
// port given up before the test binds it again, as the port checker's taker
// does: the test then has nothing to show.)
TEST(HttpServerStop, AServerOfThisProgramStartsOnThePortOfOneThatIsGone) {
  const struct {
    const char* what;
    bool startedAgainOnItsHeldPort;
  } kEarlier[] = {
      {"after a server whose port the system chose", false},
      {"after a server started by number", false},
      {"after a server started again on its held port", true},
  };
  auto server = echoServer(sim::HttpServer::start());
  const int port = server->port();
  for (const auto& earlier : kEarlier) {
    SCOPED_TRACE(earlier.what);
    std::unique_ptr<sim::HttpServer> held;
    if (earlier.startedAgainOnItsHeldPort) {
      server->stop();
      held = std::move(server);
      server = echoServer(sim::HttpServer::start(port));
    }
    // A request whose connection the server closes first: closed, it
    // lingers on the port.
    const std::string reply = askEcho(*server);
    EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
    waitForClosed(*server, 1);
    ASSERT_EQ(server->closedConnectionCount(), 1u);
    server.reset();
    held.reset();
    try {
      server = echoServer(sim::HttpServer::start(port));
    } catch (const std::runtime_error& e) {
      if (anotherProgramListensOn(port)) GTEST_SKIP() << "another program took port " << port << " once it was free";
      FAIL() << e.what();
    }
    sim::testing::expectNoOtherBind(port);
  }
  const std::string reply = askEcho(*server);
  EXPECT_TRUE(reply.ends_with("got halfmore")) << reply;
}

// HttpServer has httplib parse its requests and write its replies through
// protected members of httplib's server (see HttpServer.h). These show what
// it relies on them for, so that a library update that changes it fails
// here. (That the server's decision on whose a request is steers httplib's
// routing is shown by the tests of strangers above, and that httplib waits
// on a client only as long as the server's own stream does, by the patient
// tests.)

// process_request() reads a request through the server's stream and no
// further than the request's end: a next request that came with it is left
// for the next call. It tells the server when a request asked for its
// connection to close, which the server then closes at once.
TEST(HttpServerOnItsLibrary, PipelinedRequestsAreAnsweredInTurnAndACloseEndsTheConnection) {
  auto server = echoServer(sim::HttpServer::start());
  // A guard shorter than the keep-alive time (60 s), for which the server
  // would hold a connection it was not told to close.
  const int fd = connectTo(server->port(), 30);
  ASSERT_GE(fd, 0);
  const std::string requests = echoHead(*server, "keep-alive") + "firstone" + echoHead(*server) + "secondtw";
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  std::string replies;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) replies.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(n, 0) << "the connection did not end with the second reply: " << replies;
  const auto first = replies.find("got firstone");
  const auto second = replies.find("got secondtw");
  ASSERT_NE(first, std::string::npos) << replies;
  ASSERT_NE(second, std::string::npos) << replies;
  EXPECT_LT(first, second) << replies;
  // Both answered 200, the first as it came and the second after it.
  EXPECT_TRUE(replies.starts_with("HTTP/1.1 200")) << replies;
  EXPECT_EQ(replies.find("HTTP/1.1 ", first), replies.find("HTTP/1.1 200", first)) << replies;
  const auto recorded = server->requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].body, "firstone");
  EXPECT_EQ(recorded[1].body, "secondtw");
  EXPECT_EQ(server->connectionCount(), 1u);
}

// httplib writes a reply body made piece by piece (a streamed route's, a
// slow body's) only while the server's svr_sock_ is not -1: the server sets
// it to its listening socket while it serves.
TEST(HttpServerOnItsLibrary, BodiesMadePieceByPieceArriveWhole) {
  auto server = sim::HttpServer::start();
  const std::string body = "abcdefghijklmnop";
  server->routeStream("GET", "/streamed", [body](const sim::RecordedRequest&) {
    sim::BodyPieces pieces;
    pieces.length = body.size();
    pieces.next = [body](std::size_t sent) -> std::optional<std::string> { return body.substr(sent, 5); };
    return std::make_pair(sim::Reply{200, "", "application/octet-stream", {}}, pieces);
  });
  server->route("GET", "/slow", sim::Reply{200, body, "application/octet-stream", {}});
  server->setSlowBody("/slow", 3, std::chrono::milliseconds(1));
  for (const char* path : {"/streamed", "/slow"}) {
    SCOPED_TRACE(path);
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET " + server->target(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const std::string reply = readAll([&](char* b, int n) { return static_cast<long>(::recv(fd, b, n, 0)); });
    ::close(fd);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_NE(reply.find("Content-Length: 16\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body)) << reply;
  }
}

}  // namespace
