// A request whose bytes may have reached the server is sent again on its own
// only when its method is idempotent: a kept connection that dies after a
// POST went out fails the load with -1005, and the server has it once. That
// holds however the death shows: a failed read, or a poll that reports the
// reset before anything is read. A kept connection found dead before
// anything was written is replaced, whatever the method: closed by the
// server while idle (over TLS, with its close_notify waiting to be read), it
// carries nothing.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "platform/net/Trust.h"
#include "sim/HttpServer.h"
#include "sim/RawServer.h"
#include "sim/TestCertificates.h"

namespace {

// How this program's ppoll() answers on a thread (see below).
enum class ResetAnswer {
  AsItCame,
  // Waits for a socket of the set to report a reset; answers for it as the
  // kernel does once the reset is taken in (POLLERR with POLLHUP and POLLIN).
  WhenIn,
  // The same, answered as the kernel answers while it takes the reset in:
  // the socket's error is set before the socket is marked closed, so for a
  // moment poll() reports POLLERR without POLLHUP or POLLIN.
  MidReset,
};
thread_local ResetAnswer resetAnswer = ResetAnswer::AsItCame;

}  // namespace

// The run loops of this program wait in this ppoll(): the C library's, but
// on a thread whose resetAnswer is set, its next call waits for a reset and
// answers as that says. The moment the kernel answers POLLERR alone is too
// short to meet on purpose; here it comes every time. Every other call, and
// every other thread's, goes to the C library (or the sanitizer's
// interceptor in front of it) untouched.
extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  // A sanitizer's interceptor when the program has one (it must see the
  // thread wait), else the C library's.
  static const auto next = [] {
    void* found = ::dlsym(RTLD_DEFAULT, "__interceptor_ppoll");
    return reinterpret_cast<Ppoll>(found ? found : ::dlsym(RTLD_NEXT, "ppoll"));
  }();
  const ResetAnswer answer = resetAnswer;
  if (answer == ResetAnswer::AsItCame) return next(fds, count, timeout, mask);
  resetAnswer = ResetAnswer::AsItCame;
  // What the set reported until the reset came (the wait's own time-out
  // aside), for 30 s at most.
  std::vector<short> seen(count, 0);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool reset = false; !reset && std::chrono::steady_clock::now() < guard;) {
    const timespec step{0, 10'000'000};
    const int n = next(fds, count, &step, mask);
    if (n < 0) return n;
    for (nfds_t i = 0; i < count; ++i) {
      seen[i] = static_cast<short>(seen[i] | fds[i].revents);
      if (fds[i].revents & POLLERR) reset = true;
    }
    // Other descriptors ready meanwhile (the loop's own) stay ready.
    if (n > 0 && !reset) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = seen[i];
    if (answer == ResetAnswer::MidReset && (seen[i] & POLLERR)) {
      fds[i].revents = static_cast<short>(seen[i] & ~(POLLIN | POLLRDNORM | POLLHUP | POLLRDHUP));
    }
    if (fds[i].revents) ++ready;
  }
  return ready;
}

namespace pf::net {
namespace {

using testing::load;
using testing::Recorder;
using testing::requestFor;
using Mode = sim::RawServer::Mode;

// A reply that lets the client keep its connection.
const char* const kKeptReply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";

URLRequest withMethod(const std::string& url, const std::string& method) {
  URLRequest request = requestFor(url);
  request.setHTTPMethod(method);
  if (method != "GET" && method != "HEAD") {
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setHTTPBody("order=17&amount=3");
  }
  return request;
}

// Bytes as a failure message shows them: control bytes (but line ends) and
// others outside ASCII as \xNN.
std::string printable(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
      shown += static_cast<char>(c);
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    }
  }
  return shown;
}

// What a load came to and what its server saw, for a failure message.
std::string account(const Recorder& rec, const sim::RawServer& server) {
  std::string said = !rec.done() ? "not done" : rec.finished ? "finished" : "failed";
  if (rec.response) said += ", status " + std::to_string(rec.response->statusCode());
  if (rec.error) said += ", error " + std::to_string(rec.error->code()) + ": " + rec.error->description();
  const auto received = server.received();
  said += "; its server saw " + std::to_string(received.size()) + " requests on " +
          std::to_string(server.connectionCount()) + " connections:";
  for (const auto& r : received) said += "\n  [" + printable(r) + "]";
  for (const auto& other : server.strangers()) said += "\n  and another client's: [" + printable(other) + "]";
  return said;
}

TEST(Resend, AKeptConnectionThatDiesAfterTheRequestWentOutResendsOnlyIdempotentMethods) {
  struct Case {
    const char* method;
    bool idempotent;
  } methods[] = {{"POST", false}, {"PATCH", false}, {"GET", true}, {"PUT", true}, {"DELETE", true}};
  for (Mode cut : {Mode::Reset, Mode::CloseWithoutReply}) {
    for (const auto& c : methods) {
      SCOPED_TRACE(std::string(c.method) + (cut == Mode::Reset ? " reset" : " closed"));
      auto server = sim::RawServer::start();
      server->setKeepAlive(true);
      server->setReply(kKeptReply);
      // The first load leaves its connection open; the request under test
      // goes out on it and the connection dies before any reply; a resend
      // is answered.
      server->setNextModes({Mode::Reply, cut, Mode::Reply});
      auto warm = load(requestFor(server->url("/warm")));
      ASSERT_TRUE(warm->finished) << account(*warm, *server);

      auto rec = load(withMethod(server->url("/orders"), c.method));
      const auto received = server->received();
      ASSERT_GE(received.size(), 2u);
      EXPECT_EQ(received[1].rfind(std::string(c.method) + " " + server->target("/orders") + " HTTP/1.1\r\n", 0), 0u)
          << received[1];
      if (c.idempotent) {
        ASSERT_TRUE(rec->finished) << account(*rec, *server);
        EXPECT_EQ(rec->data, "ok");
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[2], received[1]);
        EXPECT_EQ(server->connectionCount(), 2u);
      } else {
        ASSERT_TRUE(rec->error);
        EXPECT_EQ(rec->error->domain(), kURLErrorDomain);
        EXPECT_EQ(rec->error->code(), kURLErrorNetworkConnectionLost);
        EXPECT_FALSE(rec->response);
        // The server got it once, and no connection was opened to resend it.
        EXPECT_EQ(received.size(), 2u);
        EXPECT_EQ(server->connectionCount(), 1u);
      }
    }
  }
}

TEST(Resend, AKeptConnectionFoundDeadBeforeSendingIsReplaced) {
  for (const char* method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    auto server = sim::RawServer::start();
    // The reply does not say the connection ends, but the server closes it.
    server->setReply(kKeptReply);
    auto warm = load(requestFor(server->url("/warm")));
    ASSERT_TRUE(warm->finished) << account(*warm, *server);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return server->closedConnectionCount() == 1; }, 30.0));

    auto rec = load(withMethod(server->url("/orders"), method));
    ASSERT_TRUE(rec->finished) << account(*rec, *server);
    EXPECT_EQ(rec->data, "ok");
    const auto received = server->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].rfind(std::string(method) + " " + server->target("/orders") + " HTTP/1.1\r\n", 0), 0u)
        << received[1];
    EXPECT_EQ(server->connectionCount(), 2u);
  }
}

// Servers close a kept connection once it has been idle for a while (nginx
// after 75 s, most others after a minute or less); here after a second. The
// load after that goes out on a fresh connection, whatever its method, from
// a connection on this thread's loop as from a synchronous send on the
// network thread.
TEST(Resend, AConnectionTheServerClosedWhileIdleIsReplacedBeforeAnythingIsSent) {
  auto ca = sim::TestCertificates::makeCA();
  auto identity = sim::TestCertificates::makeServer(*ca);
  addTrustedAnchor(Certificate::createWithPEM(ca->certificatePEM()));
  constexpr std::chrono::seconds kKeepAlive{1};
  struct Outcome {
    bool finished = false;
    std::string data;
    ErrorPtr error;
  };
  auto viaConnection = [](const URLRequest& request) {
    auto rec = load(request);
    return Outcome{rec->finished, rec->data, rec->error};
  };
  auto viaSynchronousSend = [](const URLRequest& request) {
    std::optional<URLResponse> response;
    ErrorPtr error;
    auto data = URLConnection::sendSynchronousRequest(request, &response, &error);
    return Outcome{data.has_value() && !error, data.value_or(""), error};
  };
  struct Style {
    const char* name;
    std::function<Outcome(const URLRequest&)> send;
  } styles[] = {{"a connection", viaConnection}, {"a synchronous send", viaSynchronousSend}};
  for (const auto& style : styles) {
    for (bool tls : {false, true}) {
      for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(std::string(method) + " through " + style.name + (tls ? " over TLS" : " over plain HTTP"));
        auto server = tls ? sim::HttpServer::startTLSClosingIdle(identity, kKeepAlive)
                          : sim::HttpServer::startClosingIdle(kKeepAlive);
        server->route(method, "/orders", sim::Reply{200, "ok", "application/octet-stream", {}});
        for (int i = 0; i < 2; ++i) {
          SCOPED_TRACE("load " + std::to_string(i));
          // The first load's connection is kept; the server closes it while
          // it is idle (over TLS, its close_notify first), and the second
          // load comes after that.
          if (i == 1) {
            ASSERT_TRUE(RunLoop::current().runUntil([&] { return server->closedConnectionCount() == 1; }, 30.0));
          }
          const Outcome outcome = style.send(withMethod(server->url("/orders"), method));
          ASSERT_TRUE(outcome.finished)
              << (outcome.error ? std::to_string(outcome.error->code()) + ": " + outcome.error->description() : "")
              << "; the server saw " << server->requestCount() << " requests on " << server->connectionCount()
              << " connections";
          EXPECT_EQ(outcome.data, "ok");
        }
        // The server saw each request once, the second on a connection of
        // its own.
        const auto seen = server->requests();
        ASSERT_EQ(seen.size(), 2u);
        for (const auto& r : seen) {
          EXPECT_EQ(r.method, method);
          if (std::string(method) != "GET") {
            EXPECT_EQ(r.body, "order=17&amount=3");
          }
        }
        // Counted by the server rather than told by the client's ports: a
        // new connection may be given the port of one closed before it (the
        // more likely the busier the machine).
        EXPECT_EQ(server->connectionCount(), 2u)
            << "from the client's ports " << seen[0].remotePort << " and " << seen[1].remotePort;
      }
    }
  }
}

// The server resets the kept connection once the request is in, and only
// after curl has handed the socket to the loop: the loop's poll is the first
// to see the reset, before anything reads it. Whether poll reports it as a
// closed socket, or as the error alone (as it does while the kernel takes
// the reset in), an idempotent request is sent once more on a new
// connection and a POST or PATCH fails with -1005, sent once. Once part of
// the reply has come, no method is sent again.
TEST(Resend, AResetThatThePollSeesFirstResendsOnlyIdempotentMethods) {
  struct Case {
    const char* method;
    bool idempotent;
  } methods[] = {{"GET", true},     {"HEAD", true}, {"PUT", true},   {"DELETE", true},
                 {"OPTIONS", true}, {"POST", false}, {"PATCH", false}};
  struct Cut {
    const char* name;
    std::string replyBefore;
  } cuts[] = {{"before any reply", ""}, {"after part of the reply", "HTTP/1.1 200 OK\r\nContent-Ty"}};
  RunLoop& loop = RunLoop::current();
  const RunLoop::Mode every(RunLoop::kCommonModesName);
  // Keeps the loop turning while the request is on its way to the server,
  // so that the observer below looks again.
  auto tick = loop.addTimer(0.01, true, [](RunLoop::Timer&) {}, every);
  for (ResetAnswer answer : {ResetAnswer::MidReset, ResetAnswer::WhenIn}) {
    for (const auto& cut : cuts) {
      for (const auto& c : methods) {
        SCOPED_TRACE(std::string(c.method) + " reset " + cut.name +
                     (answer == ResetAnswer::MidReset ? ", polled as the error alone" : ", polled as closed"));
        auto server = sim::RawServer::start();
        server->setKeepAlive(true);
        server->setReply(kKeptReply);
        server->setNextModes({Mode::Reply, Mode::HeldReset, Mode::Reply});
        server->setReplyBeforeReset(cut.replyBefore);
        auto warm = load(requestFor(server->url("/warm")));
        ASSERT_TRUE(warm->finished) << account(*warm, *server);
        const bool head = std::string(c.method) == "HEAD";
        if (head) server->setReply("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n");

        bool released = false;
        const auto observer = loop.addObserver(
            RunLoop::BeforeWaiting,
            [&](RunLoop::Activity) {
              if (released || server->received().size() < 2) return;
              released = true;
              server->releaseReset();
              resetAnswer = answer;
            },
            every);
        auto rec = load(withMethod(server->url("/orders"), c.method));
        loop.removeObserver(observer);
        resetAnswer = ResetAnswer::AsItCame;
        EXPECT_TRUE(released);

        const auto received = server->received();
        ASSERT_GE(received.size(), 2u);
        EXPECT_EQ(received[1].rfind(std::string(c.method) + " " + server->target("/orders") + " HTTP/1.1\r\n", 0), 0u)
            << received[1];
        if (c.idempotent && cut.replyBefore.empty()) {
          ASSERT_TRUE(rec->finished) << account(*rec, *server);
          ASSERT_TRUE(rec->response);
          EXPECT_EQ(rec->response->statusCode(), 200);
          EXPECT_EQ(rec->data, head ? "" : "ok");
          ASSERT_EQ(received.size(), 3u);
          EXPECT_EQ(received[2], received[1]);
          EXPECT_EQ(server->connectionCount(), 2u);
        } else {
          ASSERT_TRUE(rec->error);
          EXPECT_EQ(rec->error->code(), kURLErrorNetworkConnectionLost) << rec->error->description();
          EXPECT_FALSE(rec->response);
          EXPECT_EQ(received.size(), 2u);
          EXPECT_EQ(server->connectionCount(), 1u);
        }
      }
    }
  }
  tick->invalidate();
}

// A hundred each of GET, PUT, DELETE and POST, each on a kept connection that
// its server resets once the request is in, run side by side on one loop
// (eighty at a time): every GET, PUT and DELETE loads, its server having
// seen it twice; every POST fails with -1005, its server having seen it once.
// However each reset happens to show (a failed read, a poll), the outcome is
// the same. (Here as in the tests above, a server counts only the test's
// own requests and the connections that carried them: on a busy machine
// another program may connect to a server's port, send nothing or bytes of
// its own, and hold on.)
TEST(Resend, KeptConnectionsResetSideBySideResendOnlyIdempotentMethods) {
  constexpr int kEach = 100;
  constexpr int kAtOnce = 20;
  const std::vector<std::string> methods = {"GET", "PUT", "DELETE", "POST"};
  struct Tally {
    int loaded = 0, lost = 0, seenTwice = 0, seenOnce = 0;
  };
  std::map<std::string, Tally> tally;
  struct Load {
    std::string method;
    std::unique_ptr<sim::RawServer> server;
    std::shared_ptr<Recorder> rec;
    std::shared_ptr<URLConnection> connection;
  };
  auto runAll = [](std::vector<Load>& loads, const std::function<URLRequest(const Load&)>& request) {
    for (auto& l : loads) {
      l.rec = std::make_shared<Recorder>();
      l.connection = URLConnection::create(request(l), l.rec);
      l.connection->start();
    }
    return RunLoop::current().runUntil(
        [&] {
          for (const auto& l : loads) {
            if (!l.rec->done()) return false;
          }
          return true;
        },
        60.0);
  };
  for (int batch = 0; batch < kEach / kAtOnce; ++batch) {
    std::vector<Load> loads;
    for (int i = 0; i < kAtOnce; ++i) {
      for (const auto& method : methods) {
        Load l{method, sim::RawServer::start(), nullptr, nullptr};
        l.server->setKeepAlive(true);
        l.server->setReply(kKeptReply);
        l.server->setNextModes({Mode::Reply, Mode::Reset, Mode::Reply});
        loads.push_back(std::move(l));
      }
    }
    // Each failure names the load, what it came to and what its server saw.
    auto accounts = [&loads](bool (*failed)(const Load&)) {
      std::string all;
      for (const auto& l : loads) {
        if (failed(l)) all += "\n" + l.method + ": " + account(*l.rec, *l.server);
      }
      return all;
    };
    const bool warmed = runAll(loads, [](const Load& l) { return requestFor(l.server->url("/warm")); });
    const auto unfinished = [](const Load& l) { return !l.rec->finished; };
    ASSERT_TRUE(warmed) << "GET warm-up: not all done within 60 s" << accounts(unfinished);
    for (const auto& l : loads) {
      ASSERT_TRUE(l.rec->finished) << "the GET warm-up before " << l.method << ": " << account(*l.rec, *l.server);
    }
    const bool ordered =
        runAll(loads, [](const Load& l) { return withMethod(l.server->url("/orders"), l.method); });
    ASSERT_TRUE(ordered) << "not all done within 60 s" << accounts([](const Load& l) { return !l.rec->done(); });
    for (const auto& l : loads) {
      Tally& t = tally[l.method];
      if (l.rec->finished && l.rec->data == "ok") ++t.loaded;
      if (l.rec->error && l.rec->error->code() == kURLErrorNetworkConnectionLost && !l.rec->response) ++t.lost;
      const auto received = l.server->received();
      if (received.size() == 3 && received[2] == received[1] && l.server->connectionCount() == 2) ++t.seenTwice;
      if (received.size() == 2 && l.server->connectionCount() == 1) ++t.seenOnce;
      const bool expected = l.method == "POST" ? received.size() == 2 && l.server->connectionCount() == 1
                                               : received.size() == 3 && received[2] == received[1] &&
                                                     l.server->connectionCount() == 2;
      if (!expected || (l.rec->error && l.method != "POST")) {
        ADD_FAILURE() << l.method << ": " << account(*l.rec, *l.server);
      }
    }
  }
  for (const auto& method : methods) {
    const Tally& t = tally[method];
    std::printf("%-6s  %3d loaded, %3d failed with -1005;  server saw %3d twice, %3d once  (of %d)\n",
                method.c_str(), t.loaded, t.lost, t.seenTwice, t.seenOnce, kEach);
    if (method == "POST") {
      EXPECT_EQ(t.lost, kEach);
      EXPECT_EQ(t.seenOnce, kEach);
    } else {
      EXPECT_EQ(t.loaded, kEach) << method;
      EXPECT_EQ(t.seenTwice, kEach) << method;
    }
  }
}

}  // namespace
}  // namespace pf::net
