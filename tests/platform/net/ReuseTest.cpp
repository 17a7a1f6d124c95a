// Kept connections and resumed TLS sessions: loads of one origin share them,
// and every load still answers the server-trust question itself before its
// request goes out, unless the same answerer (rule, policy, revision) already
// accepted that connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "NetTestSupport.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/Trust.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"

namespace pf::net {
namespace {

using testing::load;
using testing::Recorder;
using testing::requestFor;

// A delegate that trusts exactly `pinned` (the pinning of a security policy).
std::shared_ptr<Recorder> pinning(CertificatePtr pinned) {
  auto rec = std::make_shared<Recorder>();
  rec->onChallenge = [pinned](const AuthenticationChallenge& c) {
    ServerTrustPtr trust = c.protectionSpace.serverTrust;
    trust->setPolicies({TrustPolicy::basicX509()});
    trust->setAnchorCertificates({pinned});
    trust->setAnchorsMayBeIntermediate(true);
    if (!evaluateTrust(*trust)) return ChallengeAnswer{ChallengeDisposition::CancelAuthenticationChallenge, {}};
    return ChallengeAnswer{ChallengeDisposition::UseCredential, URLCredential::forTrust(trust)};
  };
  return rec;
}

TEST(ConnectionReuse, LoadsOfOneOriginShareAConnectionAndEachAsksTheTrustQuestion) {
  auto ca = sim::TestCertificates::makeCA();
  auto server = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*ca));
  server->route("GET", "/item", sim::Reply{200, "item", "application/octet-stream", {}});
  addTrustedAnchor(Certificate::createWithPEM(ca->certificatePEM()));

  constexpr int kLoads = 5;
  for (int i = 0; i < kLoads; ++i) {
    auto rec = load(requestFor(server->url("/item")));
    ASSERT_TRUE(rec->finished) << (rec->error ? rec->error->description() : "");
    EXPECT_EQ(rec->data, "item");
    EXPECT_EQ(rec->events.front(), "challenge") << "load " << i;
  }
  EXPECT_EQ(server->connectionCount(), 1u);
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kLoads));
  for (const auto& r : seen) EXPECT_EQ(r.remotePort, seen.front().remotePort);
}

// Checks that a load refused after the server's last request opened no
// connection of its own: one would have resumed the TLS session of the
// connection kept before (the server's count of connections knows only
// those that carried a request, and a refused load sends none). Stopping
// the server first ends every connection it took, so that a handshake it
// was still finishing is counted.
void expectNoNewConnection(sim::HttpServer& server, std::size_t resumedBefore) {
  server.stop();
  EXPECT_EQ(server.resumedSessionCount(), resumedBefore);
}

TEST(ConnectionReuse, AKeptConnectionCarriesNoRequestWhenThisLoadRefusesTheTrust) {
  auto identity = sim::TestCertificates::makeSelfSigned();
  auto pinned = Certificate::createWithData(identity->certificateDER());
  auto otherKey = Certificate::createWithData(sim::TestCertificates::makeSelfSigned()->certificateDER());

  auto forged = std::make_shared<Recorder>();
  forged->onChallenge = [&](const AuthenticationChallenge&) {
    return ChallengeAnswer{ChallengeDisposition::UseCredential,
                           URLCredential::forTrust(ServerTrust::create({pinned}, {}))};
  };
  struct Case {
    const char* what;
    std::shared_ptr<Recorder> delegate;
    int code;
  } cases[] = {
      {"a policy pinning another key", pinning(otherKey), kURLErrorUserCancelledAuthentication},
      {"default handling (the system does not trust it)", std::make_shared<Recorder>(),
       kURLErrorServerCertificateUntrusted},
      {"a credential for another trust", forged, kURLErrorServerCertificateUntrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = sim::HttpServer::startTLS(identity);
    server->route("GET", "/secure", sim::Reply{200, "secret", "application/octet-stream", {}});
    // A load that trusts the server leaves its connection open...
    auto accepted = load(requestFor(server->url("/secure")), pinning(pinned));
    ASSERT_TRUE(accepted->finished) << (accepted->error ? accepted->error->description() : "");
    const std::size_t resumed = server->resumedSessionCount();

    // ...and the next load, with its own delegate, is asked about that
    // connection's server and refuses: nothing is sent on it, nor on a
    // connection of its own.
    auto refused = load(requestFor(server->url("/secure")), c.delegate);
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code(), c.code);
    EXPECT_EQ(refused->events.front(), "challenge");
    EXPECT_FALSE(refused->response);
    EXPECT_EQ(server->requestCount(), 1u);
    expectNoNewConnection(*server, resumed);
  }
}

// Loads `request` on the network thread, started from this one (the load
// goes out in the turn of that thread's loop that starts it), through `rec`;
// returns once the load has ended (or after the guard).
std::shared_ptr<Recorder> loadOnNetworkThread(const URLRequest& request, std::shared_ptr<Recorder> rec) {
  struct Forwarding : URLConnectionDelegate {
    std::shared_ptr<Recorder> rec;
    std::promise<void> ended;
    ChallengeAnswer willSendRequestForAuthenticationChallenge(URLConnection& c,
                                                              const AuthenticationChallenge& ch) override {
      return rec->willSendRequestForAuthenticationChallenge(c, ch);
    }
    void didReceiveResponse(URLConnection& c, const URLResponse& r) override { rec->didReceiveResponse(c, r); }
    void didReceiveData(URLConnection& c, std::string_view d) override { rec->didReceiveData(c, d); }
    void didFinishLoading(URLConnection& c) override {
      rec->didFinishLoading(c);
      ended.set_value();
    }
    void didFailWithError(URLConnection& c, const ErrorPtr& e) override {
      rec->didFailWithError(c, e);
      ended.set_value();
    }
  };
  auto forwarding = std::make_shared<Forwarding>();
  forwarding->rec = rec;
  auto ended = forwarding->ended.get_future();
  auto conn = URLConnection::create(request, forwarding);
  conn->scheduleInRunLoop(networkRunLoop());
  conn->start();
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return rec;
}

// The same on the network thread, where a load started from another thread
// is sent in the very turn that starts it: the question still comes first.
TEST(ConnectionReuse, ALoadSentInTheTurnThatStartsItStillAsksTheTrustFirst) {
  auto identity = sim::TestCertificates::makeSelfSigned();
  auto server = sim::HttpServer::startTLS(identity);
  server->route("GET", "/secure", sim::Reply{200, "secret", "application/octet-stream", {}});
  auto pinned = Certificate::createWithData(identity->certificateDER());
  auto otherKey = Certificate::createWithData(sim::TestCertificates::makeSelfSigned()->certificateDER());

  auto first = loadOnNetworkThread(requestFor(server->url("/secure")), pinning(pinned));
  ASSERT_TRUE(first->finished) << (first->error ? first->error->description() : "");
  auto second = loadOnNetworkThread(requestFor(server->url("/secure")), pinning(pinned));
  ASSERT_TRUE(second->finished) << (second->error ? second->error->description() : "");
  EXPECT_EQ(second->data, "secret");
  EXPECT_EQ(second->events.front(), "challenge");
  EXPECT_EQ(server->connectionCount(), 1u);
  EXPECT_EQ(server->requestCount(), 2u);
  const std::size_t resumed = server->resumedSessionCount();

  auto refused = loadOnNetworkThread(requestFor(server->url("/secure")), pinning(otherKey));
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->code(), kURLErrorUserCancelledAuthentication);
  EXPECT_EQ(refused->events.front(), "challenge");
  EXPECT_FALSE(refused->response);
  EXPECT_EQ(server->requestCount(), 2u);
  expectNoNewConnection(*server, resumed);
}

// A pinning delegate that names its trust answerer: `policy` at `revision`.
struct NamedAnswerer : Recorder {
  static constexpr char kRule = 0;
  std::shared_ptr<const void> policy;
  std::uint64_t revision = 0;
  TrustAnswerer serverTrustAnswerer(URLConnection&) override { return TrustAnswerer(&kRule, policy, revision); }
};

std::shared_ptr<NamedAnswerer> answeredBy(std::shared_ptr<const void> policy, std::uint64_t revision,
                                          CertificatePtr pinned) {
  auto rec = std::make_shared<NamedAnswerer>();
  rec->onChallenge = pinning(std::move(pinned))->onChallenge;
  rec->policy = std::move(policy);
  rec->revision = revision;
  return rec;
}

TEST(ConnectionReuse, TheAnswererThatAcceptedAKeptConnectionIsNotAskedAgainAndAnyOtherIs) {
  auto identity = sim::TestCertificates::makeSelfSigned();
  auto server = sim::HttpServer::startTLS(identity);
  server->route("GET", "/secure", sim::Reply{200, "secret", "application/octet-stream", {}});
  auto pinned = Certificate::createWithData(identity->certificateDER());
  auto otherKey = Certificate::createWithData(sim::TestCertificates::makeSelfSigned()->certificateDER());
  auto policy = std::make_shared<int>(1);
  auto otherPolicy = std::make_shared<int>(2);

  // The first load opens the connection and is asked in its handshake.
  auto first = load(requestFor(server->url("/secure")), answeredBy(policy, 1, pinned));
  ASSERT_TRUE(first->finished) << (first->error ? first->error->description() : "");
  EXPECT_EQ(first->events.front(), "challenge");

  // Another delegate with the same answerer rides on that acceptance.
  auto same = load(requestFor(server->url("/secure")), answeredBy(policy, 1, otherKey));
  ASSERT_TRUE(same->finished) << (same->error ? same->error->description() : "");
  EXPECT_EQ(same->data, "secret");
  EXPECT_EQ(std::count(same->events.begin(), same->events.end(), "challenge"), 0);
  EXPECT_EQ(server->requestCount(), 2u);

  // Any other answerer is asked, and its refusal sends nothing on the kept
  // connection: another policy object, the same one at another revision,
  // another rule (default handling), or none named.
  auto plain = std::make_shared<Recorder>();
  plain->onChallenge = pinning(otherKey)->onChallenge;
  struct Case {
    const char* what;
    std::shared_ptr<Recorder> delegate;
  } cases[] = {
      {"another policy", answeredBy(otherPolicy, 1, otherKey)},
      {"the policy changed since", answeredBy(policy, 2, otherKey)},
      {"no answerer named", plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = load(requestFor(server->url("/secure")), c.delegate);
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code(), kURLErrorUserCancelledAuthentication);
    EXPECT_EQ(refused->events.front(), "challenge");
    EXPECT_FALSE(refused->response);
    EXPECT_EQ(server->requestCount(), 2u);
  }

  // Another answerer that accepts is asked too, and the connection then
  // remembers that answerer in place of the first.
  auto other = load(requestFor(server->url("/secure")), answeredBy(otherPolicy, 1, pinned));
  ASSERT_TRUE(other->finished);
  EXPECT_EQ(other->events.front(), "challenge");
  auto again = load(requestFor(server->url("/secure")), answeredBy(otherPolicy, 1, otherKey));
  ASSERT_TRUE(again->finished);
  EXPECT_EQ(std::count(again->events.begin(), again->events.end(), "challenge"), 0);
  auto firstAgain = load(requestFor(server->url("/secure")), answeredBy(policy, 1, otherKey));
  ASSERT_TRUE(firstAgain->error);
  EXPECT_EQ(firstAgain->events.front(), "challenge");

  // A policy that is gone answers nothing, though a new one may take its place.
  const void* address = otherPolicy.get();
  otherPolicy.reset();
  auto successor = std::make_shared<int>(2);
  auto afterwards = load(requestFor(server->url("/secure")), answeredBy(successor, 1, otherKey));
  ASSERT_TRUE(afterwards->error) << (successor.get() == address ? "at the same address" : "");
  EXPECT_EQ(afterwards->events.front(), "challenge");
  EXPECT_EQ(server->requestCount(), 4u);
}

TEST(ConnectionReuse, AResumedTLSSessionStillAsksTheTrustQuestion) {
  auto ca = sim::TestCertificates::makeCA();
  auto server = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*ca));
  // Each reply ends its connection, so each load makes a new one.
  server->route("GET", "/once", sim::Reply{200, "once", "application/octet-stream", {{"Connection", "close"}}});
  addTrustedAnchor(Certificate::createWithPEM(ca->certificatePEM()));

  ASSERT_TRUE(load(requestFor(server->url("/once")))->finished);
  EXPECT_EQ(server->resumedSessionCount(), 0u);

  // The second connection resumes the first one's session: no certificate
  // check in its handshake, and still the question before the request.
  auto accepted = load(requestFor(server->url("/once")));
  ASSERT_TRUE(accepted->finished);
  EXPECT_EQ(accepted->events.front(), "challenge");
  EXPECT_EQ(server->resumedSessionCount(), 1u);
  EXPECT_EQ(server->requestCount(), 2u);

  auto cancel = std::make_shared<Recorder>();
  cancel->onChallenge = [](const AuthenticationChallenge& c) {
    EXPECT_EQ(c.protectionSpace.serverTrust->certificateCount(), 1u);
    return ChallengeAnswer{ChallengeDisposition::CancelAuthenticationChallenge, {}};
  };
  auto refused = load(requestFor(server->url("/once")), cancel);
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->code(), kURLErrorUserCancelledAuthentication);
  // The third connection carried no request: it is not counted, and its
  // handshake shows in the resumed sessions below.
  EXPECT_EQ(server->connectionCount(), 2u);
  EXPECT_EQ(server->requestCount(), 2u);
  // The server may finish its side of that handshake after the load ended.
  EXPECT_TRUE(RunLoop::current().runUntil([&] { return server->resumedSessionCount() == 2; }, 30.0));
}

}  // namespace
}  // namespace pf::net
