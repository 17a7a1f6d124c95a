// Server trust on real TLS handshakes with the run-time test PKI: mode none
// checks chain and host (or accepts anything when invalid certificates are
// allowed); certificate mode trusts only the bundle's pinned "cer"
// certificates as anchors (a chain that merely carries one is refused);
// public-key mode checks the chain and then the keys of the verified chain.
//
// Each case runs in its own process, so the pinned set (read once) comes
// from the bundle directory that case sets up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "NetTestSupport.h"
#include "VsecSecurity/net/SGDURLConnectionOperation.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/Trust.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

using testing::pumpUntil;

class Pinning : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRENOXA_RESOURCES", bundle_.path().c_str(), 1);
    pf::Bundle::resetMain();
    ca_ = sim::TestCertificates::makeCA();
  }
  void TearDown() override {
    pf::net::removeAddedTrustedAnchors();
    unsetenv("BRENOXA_RESOURCES");
    pf::Bundle::resetMain();
  }
  void pin(const std::string& name, const sim::Identity& identity) {
    pf::testing::writeFile(bundle_.file(name + ".cer"), identity.certificateDER());
  }
  void trustCA() { pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(ca_->certificatePEM())); }

  // Loads "/" from `server` under `mode`; true when the load got a response.
  bool loads(sim::HttpServer& server, SGDSSLPinningMode mode, bool allowInvalid = false) {
    server.route("GET", "/", vsec::testing::reply(200, "ok", "text/plain"));
    auto op = SGDURLConnectionOperation::create(pf::net::URLRequest::withString(server.url("/")));
    op->setSSLPinningMode(mode);
    op->setAllowsInvalidSSLCertificate(allowInvalid);
    op->start();
    EXPECT_TRUE(pumpUntil([&] { return op->isFinished(); }));
    return op->error() == nullptr && op->responseData() == "ok";
  }

  pf::testing::TempDir bundle_;
  sim::IdentityPtr ca_;
};

TEST_F(Pinning, CertificateModeWithoutPinnedCertificatesRefusesEveryServer) {
  trustCA();
  auto server = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*ca_));
  EXPECT_TRUE(SGDURLConnectionOperation::pinnedCertificates().empty());
  EXPECT_FALSE(loads(*server, SGDSSLPinningMode::Certificate));
}

TEST_F(Pinning, ModeNoneChecksChainUnlessInvalidCertificatesAreAllowed) {
  auto selfSigned = sim::HttpServer::startTLS(sim::TestCertificates::makeSelfSigned());
  EXPECT_FALSE(loads(*selfSigned, SGDSSLPinningMode::None));
  EXPECT_TRUE(loads(*selfSigned, SGDSSLPinningMode::None, /*allowInvalid=*/true));
  trustCA();
  auto good = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*ca_));
  EXPECT_TRUE(loads(*good, SGDSSLPinningMode::None));
  auto otherName = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*ca_, {"elsewhere.example"}));
  EXPECT_FALSE(loads(*otherName, SGDSSLPinningMode::None));
}

TEST_F(Pinning, CertificateModeAcceptsPinnedLeaf) {
  auto leaf = sim::TestCertificates::makeServer(*ca_);
  pin("leaf", *leaf);
  auto server = sim::HttpServer::startTLS(leaf);
  EXPECT_TRUE(loads(*server, SGDSSLPinningMode::Certificate));
}

TEST_F(Pinning, CertificateModeAcceptsPinnedCAAndIntermediateChains) {
  pin("ca", *ca_);
  auto server = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*ca_));
  EXPECT_TRUE(loads(*server, SGDSSLPinningMode::Certificate));
  auto intermediate = sim::TestCertificates::makeIntermediate(*ca_);
  auto viaIntermediate =
      sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*intermediate), {intermediate});
  EXPECT_TRUE(loads(*viaIntermediate, SGDSSLPinningMode::Certificate));
}

TEST_F(Pinning, CertificateModeAcceptsPinnedSelfSignedServer) {
  auto self = sim::TestCertificates::makeSelfSigned();
  pin("self", *self);
  auto server = sim::HttpServer::startTLS(self);
  EXPECT_TRUE(loads(*server, SGDSSLPinningMode::Certificate));
}

TEST_F(Pinning, CertificateModeRefusesChainThatOnlyCarriesThePinnedCertificate) {
  pin("ca", *ca_);
  // The leaf is issued by a root nobody pinned or trusts; the pinned CA is
  // only sent along.
  auto rogue = sim::TestCertificates::makeCA("Rogue Root");
  auto server = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*rogue), {ca_});
  EXPECT_FALSE(loads(*server, SGDSSLPinningMode::Certificate));
}

TEST_F(Pinning, CertificateModeRefusesPinnedLeafForAnotherHost) {
  auto leaf = sim::TestCertificates::makeServer(*ca_, {"elsewhere.example"});
  pin("leaf", *leaf);
  auto server = sim::HttpServer::startTLS(leaf);
  EXPECT_FALSE(loads(*server, SGDSSLPinningMode::Certificate));
}

TEST_F(Pinning, PublicKeyModeComparesKeysOfTheVerifiedChain) {
  pin("ca", *ca_);
  trustCA();
  auto server = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*ca_));
  EXPECT_EQ(SGDURLConnectionOperation::pinnedPublicKeys().size(), 1u);
  EXPECT_TRUE(loads(*server, SGDSSLPinningMode::PublicKey));
  // Trusted, but no pinned key in its chain.
  auto other = sim::TestCertificates::makeCA("Other CA");
  pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(other->certificatePEM()));
  auto unpinned = sim::HttpServer::startTLS(sim::TestCertificates::makeServer(*other));
  EXPECT_FALSE(loads(*unpinned, SGDSSLPinningMode::PublicKey));
  // Pinned key, but the chain is not trusted.
  auto self = sim::TestCertificates::makeSelfSigned();
  EXPECT_FALSE(loads(*sim::HttpServer::startTLS(self), SGDSSLPinningMode::PublicKey));
}

}  // namespace
}  // namespace vsec
