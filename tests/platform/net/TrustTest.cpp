#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/net/Trust.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"

namespace pf::net {
namespace {

using testing::load;
using testing::Recorder;
using testing::requestFor;

std::unique_ptr<sim::HttpServer> tlsServer(sim::IdentityPtr identity) {
  auto server = sim::HttpServer::startTLS(std::move(identity));
  server->route("GET", "/secure", sim::Reply{200, "secret", "text/plain", {}});
  return server;
}

TEST(ServerTrust, SelfSignedServerIsRefusedUnlessItsCertificateIsTrusted) {
  auto identity = sim::TestCertificates::makeSelfSigned();
  auto server = tlsServer(identity);
  auto rec = load(requestFor(server->url("/secure")));
  ASSERT_TRUE(rec->error);
  EXPECT_EQ(rec->error->code(), kURLErrorServerCertificateUntrusted);
  EXPECT_EQ(rec->events, (std::vector<std::string>{"challenge", "fail -1202"}));
  EXPECT_EQ(server->requestCount(), 0u);  // refused before any request byte

  addTrustedAnchor(Certificate::createWithData(identity->certificateDER()));
  rec = load(requestFor(server->url("/secure")));
  EXPECT_TRUE(rec->finished);
  EXPECT_EQ(rec->data, "secret");
}

TEST(ServerTrust, ServerSignedByTheTestCAPassesOnceTheCAIsTrusted) {
  auto ca = sim::TestCertificates::makeCA();
  auto server = tlsServer(sim::TestCertificates::makeServer(*ca));
  EXPECT_EQ(load(requestFor(server->url("/secure")))->error->code(), kURLErrorServerCertificateUntrusted);

  addTrustedAnchor(Certificate::createWithPEM(ca->certificatePEM()));
  auto rec = load(requestFor(server->url("/secure")));
  EXPECT_TRUE(rec->finished) << (rec->error ? rec->error->description() : "");
  EXPECT_EQ(rec->data, "secret");

  // Host names are checked by default: a certificate for another name fails.
  auto other = tlsServer(sim::TestCertificates::makeServer(*ca, {"other.example"}));
  EXPECT_EQ(load(requestFor(other->url("/secure")))->error->code(), kURLErrorServerCertificateUntrusted);
}

TEST(ServerTrust, DelegateDecidesThroughTheTrustObject) {
  auto identity = sim::TestCertificates::makeSelfSigned();
  auto server = tlsServer(identity);
  auto pinned = Certificate::createWithData(identity->certificateDER());

  // Pinning: the delegate anchors the trust on its own certificate.
  auto rec = std::make_shared<Recorder>();
  AuthenticationChallenge seen;
  rec->onChallenge = [&](const AuthenticationChallenge& c) {
    seen = c;
    ServerTrustPtr trust = c.protectionSpace.serverTrust;
    trust->setPolicies({TrustPolicy::basicX509()});
    trust->setAnchorCertificates({pinned});
    if (!evaluateTrust(*trust)) return ChallengeAnswer{ChallengeDisposition::CancelAuthenticationChallenge, {}};
    return ChallengeAnswer{ChallengeDisposition::UseCredential, URLCredential::forTrust(trust)};
  };
  load(requestFor(server->url("/secure")), rec);
  EXPECT_TRUE(rec->finished);
  EXPECT_EQ(rec->data, "secret");
  EXPECT_EQ(seen.protectionSpace.host, "127.0.0.1");
  EXPECT_EQ(seen.protectionSpace.port, server->port());
  EXPECT_EQ(seen.protectionSpace.authenticationMethod, kAuthenticationMethodServerTrust);
  ASSERT_EQ(seen.protectionSpace.serverTrust->certificateCount(), 1u);
  EXPECT_EQ(seen.protectionSpace.serverTrust->certificateAtIndex(0)->data(), identity->certificateDER());

  // Cancelling the challenge fails the load with -1012.
  auto cancel = std::make_shared<Recorder>();
  cancel->onChallenge = [](const AuthenticationChallenge&) {
    return ChallengeAnswer{ChallengeDisposition::CancelAuthenticationChallenge, {}};
  };
  EXPECT_EQ(load(requestFor(server->url("/secure")), cancel)->error->code(), kURLErrorUserCancelledAuthentication);

  // A credential for some other trust accepts nothing.
  auto forged = std::make_shared<Recorder>();
  forged->onChallenge = [&](const AuthenticationChallenge&) {
    return ChallengeAnswer{ChallengeDisposition::UseCredential,
                           URLCredential::forTrust(ServerTrust::create({pinned}, {}))};
  };
  EXPECT_EQ(load(requestFor(server->url("/secure")), forged)->error->code(), kURLErrorServerCertificateUntrusted);
}

TEST(ServerTrust, EvaluationPoliciesAnchorsAndKeys) {
  auto ca = sim::TestCertificates::makeCA();
  auto leaf = sim::TestCertificates::makeServer(*ca, {"api.example"});
  auto leafCert = Certificate::createWithData(leaf->certificateDER());
  auto caCert = Certificate::createWithData(ca->certificateDER());
  ASSERT_TRUE(leafCert && caCert);
  EXPECT_EQ(leafCert->subjectSummary(), "api.example");
  EXPECT_EQ(leafCert->publicKey()->der(), leaf->publicKeyDER());
  EXPECT_FALSE(*leafCert->publicKey() == *caCert->publicKey());
  EXPECT_FALSE(Certificate::createWithData("not a certificate"));
  EXPECT_FALSE(ServerTrust::create({}, {}));

  struct Case {
    TrustPolicy policy;
    std::vector<CertificatePtr> anchors;
    bool trusted;
  } cases[] = {
      {TrustPolicy::ssl(std::string("api.example")), {caCert}, true},
      {TrustPolicy::ssl(std::string("other.example")), {caCert}, false},
      {TrustPolicy::ssl(std::nullopt), {caCert}, true},
      {TrustPolicy::basicX509(), {caCert}, true},
      {TrustPolicy::basicX509(), {}, false},
      {TrustPolicy::basicX509(), {leafCert}, false},  // a leaf is no CA
  };
  for (const auto& c : cases) {
    auto trust = ServerTrust::create({leafCert}, {c.policy});
    trust->setAnchorCertificates(c.anchors);
    TrustResult result;
    ASSERT_TRUE(trust->evaluate(result));
    EXPECT_EQ(result == TrustResult::Unspecified, c.trusted) << trust->failureReason();
    if (c.trusted) {
      // The evaluated chain runs from the leaf to the anchor.
      ASSERT_EQ(trust->certificateCount(), 2u);
      EXPECT_EQ(trust->certificateAtIndex(1)->data(), ca->certificateDER());
    }
  }
  // Without anchors of its own a trust uses the system store: our CA is not in it.
  auto trust = ServerTrust::create({leafCert, caCert}, {TrustPolicy::basicX509()});
  EXPECT_FALSE(evaluateTrust(*trust));
  EXPECT_EQ(trust->copyPublicKey()->der(), leaf->publicKeyDER());
}

// A kept connection puts the same chain to evaluation before every load, and
// evaluations that succeeded are remembered: what they were remembered for
// must still decide (the time, the anchors, the process's added anchors).
TEST(ServerTrust, RepeatedEvaluationsStillFollowTimeAndAnchors) {
  const double start = pf::Clock::now();
  pf::ScopedVirtualClock clock(start);
  auto ca = sim::TestCertificates::makeCA();
  auto otherCA = sim::TestCertificates::makeCA("Another CA");
  auto leaf = Certificate::createWithData(sim::TestCertificates::makeServer(*ca, {"api.example"})->certificateDER());
  auto caCert = Certificate::createWithData(ca->certificateDER());
  auto evaluateWith = [&](std::optional<std::vector<CertificatePtr>> anchors) {
    auto trust = ServerTrust::create({leaf}, {TrustPolicy::ssl(std::string("api.example"))});
    if (anchors) trust->setAnchorCertificates(*anchors);
    TrustResult result;
    EXPECT_TRUE(trust->evaluate(result));
    return result == TrustResult::Unspecified && trust->certificateCount() == 2;
  };
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(evaluateWith(std::vector{caCert})) << round;
    EXPECT_FALSE(evaluateWith(std::vector{Certificate::createWithData(otherCA->certificateDER())})) << round;
  }
  // Three years on the leaf has expired; back in its time it passes again.
  clock.clock().setWall(start + 3 * 365 * 24 * 3600.0);
  EXPECT_FALSE(evaluateWith(std::vector{caCert}));
  clock.clock().setWall(start - 3 * 24 * 3600.0);
  EXPECT_FALSE(evaluateWith(std::vector{caCert}));  // not valid yet
  clock.clock().setWall(start);
  EXPECT_TRUE(evaluateWith(std::vector{caCert}));

  // Through the process's added anchors: trusted until they are forgotten.
  EXPECT_FALSE(evaluateWith(std::nullopt));
  addTrustedAnchor(caCert);
  EXPECT_TRUE(evaluateWith(std::nullopt));
  EXPECT_TRUE(evaluateWith(std::nullopt));
  removeAddedTrustedAnchors();
  EXPECT_FALSE(evaluateWith(std::nullopt));
}

}  // namespace
}  // namespace pf::net
