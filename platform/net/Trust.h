// Server trust: certificates, public keys, trust policies and evaluation
// (the platform's Security framework trust services, on OpenSSL).
//
// A ServerTrust holds the certificate chain a TLS server presented (DER, the
// leaf first), the policies to evaluate it with and optional anchors. With no
// anchors set, evaluation trusts the system's certificate store plus the
// anchors added process-wide with addTrustedAnchor (the stand-in for a CA
// profile installed on the device). Evaluation checks the chain up to an
// anchor, validity dates on pf::Clock wall time and, for an SSL policy with a
// host name, the host name. Once evaluated, the trust's certificates are the
// chain it built (leaf to anchor); before that, the chain as presented.
//
// A ServerTrust is used by one thread at a time; certificates and keys are
// immutable and may be shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf::net {

// A public key as its DER SubjectPublicKeyInfo; equal keys have equal bytes.
class PublicKey {
 public:
  explicit PublicKey(std::string der) : der_(std::move(der)) {}
  const std::string& der() const { return der_; }
  bool operator==(const PublicKey& o) const { return der_ == o.der_; }

 private:
  std::string der_;
};
using PublicKeyPtr = std::shared_ptr<const PublicKey>;

class Certificate;
using CertificatePtr = std::shared_ptr<const Certificate>;

class Certificate {
 public:
  // Null when `der` is not one DER certificate.
  static CertificatePtr createWithData(std::string_view der);
  // Null when `pem` holds no certificate (the first one is taken).
  static CertificatePtr createWithPEM(std::string_view pem);
  const std::string& data() const { return der_; }
  // The subject's common name ("" when none), for logs and tests.
  std::string subjectSummary() const;
  // The certificate's key, or null when it cannot be read.
  PublicKeyPtr publicKey() const;

  explicit Certificate(std::string der) : der_(std::move(der)) {}

 private:
  std::string der_;
};

// What a chain is evaluated for.
class TrustPolicy {
 public:
  // Chain and dates only (SecPolicyCreateBasicX509).
  static TrustPolicy basicX509() { return TrustPolicy(false, std::nullopt); }
  // A TLS server certificate; with a host name, also checks that the
  // certificate names it (SecPolicyCreateSSL(true, host)).
  static TrustPolicy ssl(std::optional<std::string> hostName) { return TrustPolicy(true, std::move(hostName)); }
  bool isSSL() const { return ssl_; }
  const std::optional<std::string>& hostName() const { return host_; }

 private:
  TrustPolicy(bool ssl, std::optional<std::string> host) : ssl_(ssl), host_(std::move(host)) {}
  bool ssl_;
  std::optional<std::string> host_;
};

// The platform's evaluation results, numbered as it numbers them.
enum class TrustResult {
  Invalid = 0,
  Proceed = 1,
  Deny = 3,
  Unspecified = 4,
  RecoverableTrustFailure = 5,
  FatalTrustFailure = 6,
  OtherError = 7,
};

class ServerTrust;
using ServerTrustPtr = std::shared_ptr<ServerTrust>;

class ServerTrust {
 public:
  // Null when `certificates` is empty.
  static ServerTrustPtr create(std::vector<CertificatePtr> certificates, std::vector<TrustPolicy> policies);

  void setPolicies(std::vector<TrustPolicy> policies);
  const std::vector<TrustPolicy>& policies() const { return policies_; }
  // Only these anchor the chain from now on (an empty list anchors nothing).
  void setAnchorCertificates(std::vector<CertificatePtr> anchors);
  // Whether an anchor set above also ends a chain where it is not a root (a
  // pinned intermediate or leaf is trusted as it stands). Off by default.
  void setAnchorsMayBeIntermediate(bool on) { anchorsMayBeIntermediate_ = on; }

  // Evaluates with the policies and anchors. The return is the call's status
  // (false: the trust could not be evaluated at all); `result` says whether
  // the chain is trusted: Unspecified when it is, RecoverableTrustFailure
  // when it is not (unknown anchor, expired, wrong host, ...).
  bool evaluate(TrustResult& result);
  // Why the last evaluation failed ("" when it did not).
  const std::string& failureReason() const { return failure_; }

  std::size_t certificateCount() const { return chain().size(); }
  CertificatePtr certificateAtIndex(std::size_t index) const;
  // The leaf's key.
  PublicKeyPtr copyPublicKey() const;

 private:
  ServerTrust() = default;
  // What an evaluation's outcome depends on, the time aside.
  std::string memoryKey(std::uint64_t storeGeneration) const;
  const std::vector<CertificatePtr>& chain() const { return built_.empty() ? presented_ : built_; }

  std::vector<CertificatePtr> presented_;
  std::vector<CertificatePtr> built_;
  std::vector<TrustPolicy> policies_;
  std::optional<std::vector<CertificatePtr>> anchors_;
  bool anchorsMayBeIntermediate_ = false;
  std::string failure_;
};

// Platform validity as the HTTP libraries read it: the evaluation ran and its
// result is Proceed or Unspecified.
bool evaluateTrust(ServerTrust& trust);

// Adds an anchor trusted by every evaluation that has no anchors of its own,
// for the life of the process (tests trust their runtime CA this way).
void addTrustedAnchor(CertificatePtr anchor);
// Forgets the anchors added above.
void removeAddedTrustedAnchors();
// Counts the changes of the anchors added above: a trust answer given
// before a change may not hold after it.
std::uint64_t trustedAnchorsRevision();

}  // namespace pf::net
