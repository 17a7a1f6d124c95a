// HTSecurityPolicy — decides whether a TLS server's certificate chain is
// accepted: the platform evaluation (chain to a trusted anchor, dates, and
// the host name unless `validatesDomainName` is turned off), then optional
// pinning of the server's public keys or certificates.
//
// The host name is checked by default: a certificate issued for another host
// is refused unless a caller turns `validatesDomainName` off, and the
// connection passes the request's host as the domain. An unpinned policy
// with `allowInvalidCertificates` on accepts any chain; that is for callers
// that knowingly talk to a test server.
//
// Configure a policy, then evaluate with it from any thread (evaluation
// changes only the trust object it is given).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Trust.h"

namespace http {

enum class HTSecurityPinningMode : std::uint64_t { None = 0, PublicKey = 1, Certificate = 2 };

class HTSecurityPolicy {
 public:
  // The DER data of every ".cer" file at the top of the main bundle's
  // resources, in name order; read once per process.
  static const std::vector<std::string>& defaultPinnedCertificates();
  // No pinning; chain and host name validated; invalid certificates refused.
  static std::shared_ptr<HTSecurityPolicy> defaultPolicy();
  // `mode`, host names validated, pinned to defaultPinnedCertificates().
  static std::shared_ptr<HTSecurityPolicy> policyWithPinningMode(HTSecurityPinningMode mode);
  HTSecurityPolicy() = default;

  HTSecurityPinningMode SSLPinningMode() const { return mode_; }
  void setSSLPinningMode(HTSecurityPinningMode mode) {
    mode_ = mode;
    ++revision_;
  }
  // Pinning must cover the whole server chain, not only the leaf.
  bool validatesCertificateChain() const { return validatesChain_; }
  void setValidatesCertificateChain(bool on) {
    validatesChain_ = on;
    ++revision_;
  }
  // Accept a chain the platform evaluation rejects.
  bool allowInvalidCertificates() const { return allowInvalid_; }
  void setAllowInvalidCertificates(bool on) {
    allowInvalid_ = on;
    ++revision_;
  }
  // Evaluate for the host name (an SSL policy) instead of the chain alone.
  bool validatesDomainName() const { return validatesDomainName_; }
  void setValidatesDomainName(bool on) {
    validatesDomainName_ = on;
    ++revision_;
  }

  // DER certificates to pin; setting them derives pinnedPublicKeys().
  const std::optional<std::vector<std::string>>& pinnedCertificates() const { return pinnedCertificates_; }
  void setPinnedCertificates(std::optional<std::vector<std::string>> certificates);
  // The keys of the pinned certificates that have one, in order.
  const std::optional<std::vector<pf::net::PublicKeyPtr>>& pinnedPublicKeys() const { return pinnedPublicKeys_; }

  // Counts the changes of the settings above: an answer given under one
  // revision holds for the same chain as long as it stands (with the same
  // trusted anchors).
  std::uint64_t revision() const { return revision_; }

  // True to accept the server's chain for `domain` (empty: no host name).
  bool evaluateServerTrust(pf::net::ServerTrust& trust, const std::optional<std::string>& domain) const;
  bool evaluateServerTrust(pf::net::ServerTrust& trust) const { return evaluateServerTrust(trust, std::nullopt); }

 private:
  HTSecurityPinningMode mode_ = HTSecurityPinningMode::None;
  bool validatesChain_ = true;
  bool allowInvalid_ = false;
  bool validatesDomainName_ = true;
  std::optional<std::vector<std::string>> pinnedCertificates_;
  std::optional<std::vector<pf::net::PublicKeyPtr>> pinnedPublicKeys_;
  std::uint64_t revision_ = 0;
};

}  // namespace http
