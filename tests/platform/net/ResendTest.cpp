// A request whose bytes may have reached the server is sent again on its own
// only when its method is idempotent: a kept connection that dies after a
// POST went out fails the load with -1005, and the server has it once. A kept
// connection found dead before anything was written is replaced, whatever
// the method: closed by the server while idle (over TLS, with its
// close_notify waiting to be read), it carries nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "NetTestSupport.h"
#include "platform/net/Trust.h"
#include "sim/HttpServer.h"
#include "sim/RawServer.h"
#include "sim/TestCertificates.h"

namespace pf::net {
namespace {

using testing::load;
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
      ASSERT_TRUE(warm->finished) << (warm->error ? warm->error->description() : "");

      auto rec = load(withMethod(server->url("/orders"), c.method));
      const auto received = server->received();
      ASSERT_GE(received.size(), 2u);
      EXPECT_EQ(received[1].rfind(std::string(c.method) + " /orders HTTP/1.1\r\n", 0), 0u) << received[1];
      if (c.idempotent) {
        ASSERT_TRUE(rec->finished) << (rec->error ? rec->error->description() : "");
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
    ASSERT_TRUE(warm->finished) << (warm->error ? warm->error->description() : "");
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return server->closedConnectionCount() == 1; }, 30.0));

    auto rec = load(withMethod(server->url("/orders"), method));
    ASSERT_TRUE(rec->finished) << (rec->error ? rec->error->description() : "");
    EXPECT_EQ(rec->data, "ok");
    const auto received = server->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].rfind(std::string(method) + " /orders HTTP/1.1\r\n", 0), 0u) << received[1];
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
          ASSERT_TRUE(outcome.finished) << (outcome.error ? outcome.error->description() : "");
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
        EXPECT_NE(seen[0].remotePort, seen[1].remotePort);
        EXPECT_EQ(server->connectionCount(), 2u);
      }
    }
  }
}

}  // namespace
}  // namespace pf::net
