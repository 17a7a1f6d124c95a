/*
 * Decides whether a server's certificates are acceptable, first by platform trust evaluation and
 * then by comparison with pinned certificates or their public keys. Pins come from the caller or
 * from the bundle's ".cer" files, which the current runtime reads once. setPinnedCertificates
 * derives the keys up front, so evaluateServerTrust compares without parsing the pins again in
 * public-key mode.
 */
#include "http/HTSecurityPolicy.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "http/HTRuntime.h"
#include "platform/foundation/Bundle.h"

namespace http {
namespace {

pf::net::PublicKeyPtr publicKeyOf(const std::string& der) {
  pf::net::CertificatePtr cert = pf::net::Certificate::createWithData(der);
  // Data that does not parse gives null, which the callers skip.
  return cert ? cert->publicKey() : nullptr;
}

std::vector<std::string> readBundleCertificates() {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  // With an error code passed, a directory that cannot be opened yields no entries instead of
  // throwing, and the pin list is empty.
  for (const auto& entry : fs::directory_iterator(pf::Bundle::main().resourcePath(), ec)) {
    if (entry.is_regular_file(ec) && entry.path().extension() == ".cer") paths.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the list's order repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    if (in) out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

}  // namespace

const std::vector<std::string>& HTSecurityPolicy::defaultPinnedCertificates() {
  return HTRuntime::current().pinnedCertificates(readBundleCertificates);
}

std::shared_ptr<HTSecurityPolicy> HTSecurityPolicy::defaultPolicy() {
  auto policy = std::make_shared<HTSecurityPolicy>();
  policy->setSSLPinningMode(HTSecurityPinningMode::None);
  return policy;
}

std::shared_ptr<HTSecurityPolicy> HTSecurityPolicy::policyWithPinningMode(HTSecurityPinningMode mode) {
  auto policy = std::make_shared<HTSecurityPolicy>();
  policy->setSSLPinningMode(mode);
  policy->setValidatesDomainName(true);
  policy->setPinnedCertificates(defaultPinnedCertificates());
  return policy;
}

// Certificates and keys must change together, so replace pins through this method. The revision
// rises on each call, even for an equal list. No list clears the keys, and a certificate without a
// readable key adds none, so there can be fewer keys than certificates.
void HTSecurityPolicy::setPinnedCertificates(std::optional<std::vector<std::string>> certificates) {
  pinnedCertificates_ = std::move(certificates);
  ++revision_;
  if (!pinnedCertificates_) {
    pinnedPublicKeys_.reset();
    return;
  }
  std::vector<pf::net::PublicKeyPtr> keys;
  for (const auto& der : *pinnedCertificates_)
    if (auto key = publicKeyOf(der)) keys.push_back(std::move(key));
  pinnedPublicKeys_ = std::move(keys);
}

bool HTSecurityPolicy::evaluateServerTrust(pf::net::ServerTrust& trust,
                                           const std::optional<std::string>& domain) const {
  trust.setPolicies({validatesDomainName_ ? pf::net::TrustPolicy::ssl(domain) : pf::net::TrustPolicy::basicX509()});
  // allowInvalid_ lets a failed evaluation continue to the pinning step; in mode None the result
  // is then true.
  if (!pf::net::evaluateTrust(trust) && !allowInvalid_) return false;

  std::vector<std::string> serverCertificates;
  for (std::size_t i = 0; i < trust.certificateCount(); ++i)
    if (auto cert = trust.certificateAtIndex(i)) serverCertificates.push_back(cert->data());

  switch (mode_) {
    case HTSecurityPinningMode::None:
      return true;

    case HTSecurityPinningMode::PublicKey: {
      std::vector<pf::net::PublicKeyPtr> serverKeys;
      for (const auto& der : serverCertificates)
        if (auto key = publicKeyOf(der)) serverKeys.push_back(std::move(key));
      // Without chain validation just the first readable key is compared, and one match is enough.
      if (!validatesChain_ && !serverKeys.empty()) serverKeys.resize(1);
      if (serverKeys.empty()) return false;
      std::size_t count = 0;
      if (pinnedPublicKeys_) {
        for (const auto& serverKey : serverKeys)
          for (const auto& pinned : *pinnedPublicKeys_)
            if (*serverKey == *pinned) ++count;
      }
      // The total is compared with the certificates, not the readable keys. For a chain of three
      // and distinct pins, two matches are refused.
      return count > 0 && (!validatesChain_ || count == serverCertificates.size());
    }

    case HTSecurityPinningMode::Certificate: {
      std::vector<pf::net::CertificatePtr> anchors;
      if (pinnedCertificates_) {
        for (const auto& der : *pinnedCertificates_)
          if (auto cert = pf::net::Certificate::createWithData(der)) anchors.push_back(std::move(cert));
      }
      // The pins must become the anchors before the second evaluation, which then judges the chain
      // against them. allowInvalid_ does not excuse a failure here.
      trust.setAnchorCertificates(std::move(anchors));
      if (!pf::net::evaluateTrust(trust)) return false;
      if (!validatesChain_) return true;
      std::size_t contained = 0;
      for (const auto& der : serverCertificates)
        if (pinnedCertificates_ &&
            std::find(pinnedCertificates_->begin(), pinnedCertificates_->end(), der) != pinnedCertificates_->end())
          ++contained;
      // Chain validation needs each server certificate to be among the pins byte for byte: two
      // found out of three is a refusal.
      return contained == serverCertificates.size();
    }
  }
  // A mode value outside the cases above is refused.
  return false;
}

}  // namespace http
