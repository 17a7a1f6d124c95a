/*
 * Checks which server certificates an HTSecurityPolicy accepts, by loading a page over TLS from a
 * simulated server. The fixture makes a CA and an intermediate and adds the CA to the trusted
 * anchors; serve() starts a server with a chosen leaf, and accepted() opens a connection whose
 * PolicyDelegate asks the policy for the verdict. A finished load means accepted, an error means
 * refused. The added anchors and the main bundle are shared beyond a single test, so the fixture
 * removes its anchors and the bundle test resets the bundle when done.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "http/HTSecurityPolicy.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLConnection.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace http {
namespace {

using sim::TestCertificates;

// Answers every server-trust challenge with the policy's verdict, as the
// library's connection does, passing the request's host unless told not to.
struct PolicyDelegate : pf::net::URLConnectionDelegate {
  // Must be set before the connection starts, because the challenge handler dereferences it
  // unchecked.
  std::shared_ptr<HTSecurityPolicy> policy;
  // When false, the overload without a host is called, which leaves the policy no name to compare
  // with the certificate.
  bool passHost = true;
  // Lets accepted() tell a verdict of the policy from a load that failed before the policy was
  // asked.
  int challenges = 0;
  bool finished = false;
  pf::ErrorPtr error;
  std::string body;

  pf::net::ChallengeAnswer willSendRequestForAuthenticationChallenge(
      pf::net::URLConnection&, const pf::net::AuthenticationChallenge& c) override {
    ++challenges;
    auto trust = c.protectionSpace.serverTrust;
    bool ok = passHost ? policy->evaluateServerTrust(*trust, c.protectionSpace.host) : policy->evaluateServerTrust(*trust);
    // Cancelling ends the load with an error, which is how a refusal reaches accepted().
    if (!ok) return {pf::net::ChallengeDisposition::CancelAuthenticationChallenge, {}};
    return {pf::net::ChallengeDisposition::UseCredential, pf::net::URLCredential::forTrust(trust)};
  }
  // Appended and not assigned, since a body may arrive in several pieces.
  void didReceiveData(pf::net::URLConnection&, std::string_view d) override { body.append(d); }
  void didFinishLoading(pf::net::URLConnection&) override { finished = true; }
  void didFailWithError(pf::net::URLConnection&, const pf::ErrorPtr& e) override { error = e; }
};

// Whether a real TLS handshake with `server` gets through under `policy`.
bool accepted(const sim::HttpServer& server, std::shared_ptr<HTSecurityPolicy> policy, bool passHost = true) {
  auto delegate = std::make_shared<PolicyDelegate>();
  delegate->policy = std::move(policy);
  delegate->passHost = passHost;
  auto connection = pf::net::URLConnection::create(pf::net::URLRequest::withString(server.url("/secure")), delegate);
  connection->start();
  // Either outcome ends the wait, so a refusal returns at once and does not use up the 60 seconds.
  EXPECT_TRUE(pf::RunLoop::current().runUntil([&] { return delegate->finished || delegate->error; }, 60.0));
  // Expected for refusals too: without a challenge the policy had no say and the result would
  // prove nothing about it.
  EXPECT_EQ(delegate->challenges, 1);
  if (delegate->finished) {
    EXPECT_EQ(delegate->body, "secret");
  }
  return delegate->finished;
}

class SecurityPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = TestCertificates::makeCA();
    // Signed by ca_, so a leaf issued by the intermediate chains up to the trusted anchor as long
    // as the server sends the intermediate along.
    intermediate_ = TestCertificates::makeIntermediate(*ca_);
    // The test CA stands in for a root of the device's trust store.
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithData(ca_->certificateDER()));
  }
  // Without this the CA of one test would still be trusted in the next.
  void TearDown() override { pf::net::removeAddedTrustedAnchors(); }

  // `chain` holds the certificates to send after the leaf; it stays empty when the CA issued the
  // leaf directly. The route's body is the one accepted() compares with.
  std::unique_ptr<sim::HttpServer> serve(sim::IdentityPtr leaf, std::vector<sim::IdentityPtr> chain = {}) {
    auto server = sim::HttpServer::startTLS(std::move(leaf), std::move(chain));
    server->route("GET", "/secure", sim::Reply{200, "secret", "text/plain", {}});
    return server;
  }
  // Host name checking stays on and invalid certificates stay refused, as in the default policy.
  // For `pins`, nullopt means no pin set at all, which is not the same as an empty vector.
  static std::shared_ptr<HTSecurityPolicy> policy(HTSecurityPinningMode mode, bool chain,
                                                  std::optional<std::vector<std::string>> pins) {
    auto p = HTSecurityPolicy::defaultPolicy();
    p->setSSLPinningMode(mode);
    p->setValidatesCertificateChain(chain);
    p->setPinnedCertificates(std::move(pins));
    return p;
  }

  sim::IdentityPtr ca_;
  sim::IdentityPtr intermediate_;
};

TEST_F(SecurityPolicyTest, DefaultsCheckTheChainAndTheHostName) {
  auto p = HTSecurityPolicy::defaultPolicy();
  EXPECT_EQ(p->SSLPinningMode(), HTSecurityPinningMode::None);
  EXPECT_TRUE(p->validatesCertificateChain());
  EXPECT_TRUE(p->validatesDomainName());
  EXPECT_FALSE(p->allowInvalidCertificates());
  // The default policy has no pin set, unlike policyWithPinningMode(), which takes the bundle's
  // certificates.
  EXPECT_FALSE(p->pinnedCertificates());

  auto good = serve(TestCertificates::makeServer(*ca_, {"127.0.0.1"}));
  EXPECT_TRUE(accepted(*good, p));

  // Issued for another host: refused by default, accepted only with the
  // check turned off, or when no host name is given to the evaluation.
  auto other = serve(TestCertificates::makeServer(*ca_, {"other.example"}));
  EXPECT_FALSE(accepted(*other, p));
  // Run while the name check is still on, so it is the missing host alone that lets the server
  // through.
  EXPECT_TRUE(accepted(*other, p, /*passHost=*/false));
  p->setValidatesDomainName(false);
  EXPECT_TRUE(accepted(*other, p));
}

TEST_F(SecurityPolicyTest, InvalidCertificatesOnlyWhenAllowed) {
  // The certificate names the right host, so the refusal below can come only from its missing
  // trust.
  auto selfSigned = serve(TestCertificates::makeSelfSigned({"127.0.0.1"}));
  auto p = HTSecurityPolicy::defaultPolicy();
  EXPECT_FALSE(accepted(*selfSigned, p));
  p->setAllowInvalidCertificates(true);
  EXPECT_TRUE(accepted(*selfSigned, p));

  // Allowing invalid chains does not let a pin through that does not match.
  p->setSSLPinningMode(HTSecurityPinningMode::PublicKey);
  // This CA did not sign the server's certificate, so the pinned key occurs nowhere in what the
  // server presents.
  p->setPinnedCertificates(std::vector<std::string>{ca_->certificateDER()});
  EXPECT_FALSE(accepted(*selfSigned, p));
}

TEST_F(SecurityPolicyTest, EmptyPinSetsRefuseEveryServer) {
  // A server the default policy would accept, so each refusal below is due to the pins.
  auto server = serve(TestCertificates::makeServer(*ca_, {"127.0.0.1"}));
  // No ".cer" resources in the bundle: the default pins are empty.
  EXPECT_TRUE(HTSecurityPolicy::defaultPinnedCertificates().empty());
  for (auto mode : {HTSecurityPinningMode::Certificate, HTSecurityPinningMode::PublicKey}) {
    // The pins come from the bundle here: the set is present but empty, where nullopt would mean
    // absent.
    auto p = HTSecurityPolicy::policyWithPinningMode(mode);
    EXPECT_TRUE(p->validatesDomainName());
    ASSERT_TRUE(p->pinnedCertificates());
    EXPECT_TRUE(p->pinnedCertificates()->empty());
    EXPECT_FALSE(accepted(*server, p));
  }
  auto nilPins = policy(HTSecurityPinningMode::PublicKey, true, std::nullopt);
  EXPECT_FALSE(nilPins->pinnedPublicKeys());
  EXPECT_FALSE(accepted(*server, nilPins));
}

TEST_F(SecurityPolicyTest, PublicKeyPinningCountsKeysOverTheChain) {
  auto leaf = TestCertificates::makeServer(*intermediate_, {"127.0.0.1"});
  auto server = serve(leaf, {intermediate_});  // leaf, intermediate, then the CA anchor: three
  struct Case {
    std::vector<std::string> pins;
    // When true, the number of pinned keys found must match the chain's length: 1 of 3 is refused,
    // 3 of 3 passes. When false, one match is enough, but it has to be the leaf's key, so pinning
    // the intermediate alone is refused.
    bool validatesChain;
    bool accepted;
  } cases[] = {
      {{leaf->certificateDER()}, true, false},  // 1 of 3 keys pinned
      {{leaf->certificateDER()}, false, true},  // the leaf's key is enough
      {{leaf->certificateDER(), intermediate_->certificateDER(), ca_->certificateDER()}, true, true},
      {{intermediate_->certificateDER()}, false, false},  // only the leaf counts
      {{"not a certificate", leaf->certificateDER()}, false, true},
  };
  for (const auto& c : cases) {
    auto p = policy(HTSecurityPinningMode::PublicKey, c.validatesChain, c.pins);
    EXPECT_EQ(accepted(*server, p), c.accepted) << c.pins.size() << " pins, chain " << c.validatesChain;
  }
  auto p = policy(HTSecurityPinningMode::PublicKey, false, std::vector<std::string>{"junk", leaf->certificateDER()});
  ASSERT_TRUE(p->pinnedPublicKeys());
  // Two pins give one key, as "junk" is skipped. The size is asserted because the next line
  // indexes the list.
  ASSERT_EQ(p->pinnedPublicKeys()->size(), 1u);
  EXPECT_EQ((*p->pinnedPublicKeys())[0]->der(), leaf->publicKeyDER());
}

TEST_F(SecurityPolicyTest, CertificatePinningAnchorsOnThePinsAndChecksTheChain) {
  auto leaf = TestCertificates::makeServer(*ca_, {"127.0.0.1"});
  auto server = serve(leaf);  // leaf, then the CA: two
  struct Case {
    std::vector<std::string> pins;
    // The pins replace the trusted anchors in this mode, so another CA's pin is refused although
    // ca_ is trusted. When true, each certificate of the chain must be pinned as well: 1 of 2 is
    // refused, 2 of 2 passes.
    bool validatesChain;
    bool accepted;
  } cases[] = {
      {{ca_->certificateDER()}, true, false},  // anchored, but the leaf is not pinned
      {{ca_->certificateDER()}, false, true},
      {{leaf->certificateDER(), ca_->certificateDER()}, true, true},
      {{TestCertificates::makeCA("Someone Else")->certificateDER()}, false, false},
  };
  for (const auto& c : cases) {
    auto p = policy(HTSecurityPinningMode::Certificate, c.validatesChain, c.pins);
    EXPECT_EQ(accepted(*server, p), c.accepted) << c.pins.size() << " pins, chain " << c.validatesChain;
  }
  // A self-signed server fails the first evaluation: pinning it takes
  // allowInvalidCertificates, and then only its own certificate anchors it.
  auto selfSigned = TestCertificates::makeSelfSigned({"127.0.0.1"});
  auto own = serve(selfSigned);
  // The chain is the one self-signed certificate, so this single pin covers it even with the chain
  // check on.
  auto pinned = policy(HTSecurityPinningMode::Certificate, true, std::vector{selfSigned->certificateDER()});
  EXPECT_FALSE(accepted(*own, pinned));
  pinned->setAllowInvalidCertificates(true);
  EXPECT_TRUE(accepted(*own, pinned));
  // Invalid certificates are still allowed at this point, so the refusal comes from the pin, which
  // does not anchor this server.
  pinned->setPinnedCertificates(std::vector{ca_->certificateDER()});
  EXPECT_FALSE(accepted(*own, pinned));
}

TEST(SecurityPolicyBundle, DefaultPinsAreTheBundlesCerFilesInNameOrder) {
  pf::testing::TempDir resources;
  auto ca = TestCertificates::makeCA();
  auto leaf = TestCertificates::makeServer(*ca, {"127.0.0.1"});
  // Written in the order b, a, while a, b is expected back, so the result cannot simply follow the
  // order of creation.
  pf::testing::writeFile(resources.file("b-root.cer"), ca->certificateDER());
  pf::testing::writeFile(resources.file("a-leaf.cer"), leaf->certificateDER());
  pf::testing::writeFile(resources.file("ignored.pem"), ca->certificatePEM());
  ::setenv("BRENOXA_RESOURCES", resources.path().c_str(), 1);
  // Has to come after the variable is set and before the pins are read, so that the main bundle is
  // looked up again in the temporary folder.
  pf::Bundle::resetMain();
  const auto& pins = HTSecurityPolicy::defaultPinnedCertificates();
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0], leaf->certificateDER());
  EXPECT_EQ(pins[1], ca->certificateDER());

  pf::net::addTrustedAnchor(pf::net::Certificate::createWithData(ca->certificateDER()));
  auto server = sim::HttpServer::startTLS(leaf);
  server->route("GET", "/secure", sim::Reply{200, "secret", "text/plain", {}});
  // The bundle holds both the leaf and the CA, so every certificate of the chain is pinned, and
  // both modes pass whether or not the chain check is on.
  EXPECT_TRUE(accepted(*server, HTSecurityPolicy::policyWithPinningMode(HTSecurityPinningMode::Certificate)));
  EXPECT_TRUE(accepted(*server, HTSecurityPolicy::policyWithPinningMode(HTSecurityPinningMode::PublicKey)));
  ::unsetenv("BRENOXA_RESOURCES");
  // Later tests must not be left with a bundle pointing at the temporary folder.
  pf::Bundle::resetMain();
}

}  // namespace
}  // namespace http
