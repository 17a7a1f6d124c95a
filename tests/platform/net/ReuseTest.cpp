// Kept connections and resumed TLS sessions: loads of one origin share them,
// and every load still answers the server-trust question itself before its
// request goes out.
#include <gtest/gtest.h>

#include "NetTestSupport.h"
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

TEST(ConnectionReuse, AKeptConnectionCarriesNoRequestWhenThisLoadRefusesTheTrust) {
  auto identity = sim::TestCertificates::makeSelfSigned();
  auto server = sim::HttpServer::startTLS(identity);
  server->route("GET", "/secure", sim::Reply{200, "secret", "application/octet-stream", {}});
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
    // A load that trusts the server leaves its connection open...
    auto accepted = load(requestFor(server->url("/secure")), pinning(pinned));
    ASSERT_TRUE(accepted->finished) << (accepted->error ? accepted->error->description() : "");
    const std::size_t connections = server->connectionCount();
    const std::size_t requests = server->requestCount();

    // ...and the next load, with its own delegate, is asked about that
    // connection's server and refuses: nothing is sent on it.
    auto refused = load(requestFor(server->url("/secure")), c.delegate);
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code(), c.code);
    EXPECT_EQ(refused->events.front(), "challenge");
    EXPECT_FALSE(refused->response);
    EXPECT_EQ(server->connectionCount(), connections);
    EXPECT_EQ(server->requestCount(), requests);
  }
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
  EXPECT_EQ(server->connectionCount(), 3u);
  EXPECT_EQ(server->requestCount(), 2u);
  // The server may finish its side of that handshake after the load ended.
  EXPECT_TRUE(RunLoop::current().runUntil([&] { return server->resumedSessionCount() == 2; }, 30.0));
}

}  // namespace
}  // namespace pf::net
