// Authentication challenges: what the loader asks its delegate when a TLS
// server presents its certificates (server trust), and how the delegate
// answers.
//
// An HTTP response 401 with a "Basic" WWW-Authenticate asks too (method
// HTTP Basic, with the realm and how many answers for it failed before in
// this load): a credential with a user and password sends the request again
// with them; default handling or rejecting delivers the 401 as the response;
// cancelling fails the load with -1012.
//
// Every TLS connection asks, before any request byte is sent; a load on a
// kept connection is asked again unless its delegate names the same trust
// answerer as the load whose answer accepted the connection (TrustAnswerer). Default
// handling evaluates the trust with an SSL policy for the URL's host against
// the system anchors (plus the added ones); a refusal fails the load with
// -1202. A delegate may instead evaluate the trust itself (a security policy
// with pinning, or one that allows invalid certificates) and answer with a
// credential for that trust to accept it, or cancel (the load fails with
// -1012). Nothing else can turn the verification off.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/Trust.h"

namespace pf::net {

inline constexpr const char* kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* kAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";

struct ProtectionSpace {
  std::string host;
  int port = 0;
  std::string protocol;  // "https"
  std::string authenticationMethod;
  std::string realm;  // HTTP Basic
  ServerTrustPtr serverTrust;  // set for server trust
};

struct AuthenticationChallenge {
  ProtectionSpace protectionSpace;
  std::int64_t previousFailureCount = 0;
};

// How long a user-and-password credential is kept: None, for this load
// only; ForSession and Permanent, in the process's credential storage once
// the server accepted it (in memory either way: see URLCredentialStorage.h).
enum class URLCredentialPersistence {
  None = 0,
  ForSession = 1,
  Permanent = 2,
};

// A credential: for server trust, the trust being accepted; for HTTP Basic,
// a user and password.
struct URLCredential {
  static URLCredential forTrust(ServerTrustPtr trust) {
    URLCredential c;
    c.trust = std::move(trust);
    return c;
  }
  static URLCredential withUser(std::string user, std::string password,
                                URLCredentialPersistence persistence = URLCredentialPersistence::None) {
    URLCredential c;
    c.user = std::move(user);
    c.password = std::move(password);
    c.persistence = persistence;
    return c;
  }
  ServerTrustPtr trust;
  std::optional<std::string> user;
  std::string password;
  URLCredentialPersistence persistence = URLCredentialPersistence::None;
};

// The platform's numbering of dispositions.
enum class ChallengeDisposition {
  UseCredential = 0,
  PerformDefaultHandling = 1,
  CancelAuthenticationChallenge = 2,
  RejectProtectionSpace = 3,
};

struct ChallengeAnswer {
  ChallengeDisposition disposition = ChallengeDisposition::PerformDefaultHandling;
  std::optional<URLCredential> credential;
};

// Who answers a load's server-trust question, and by which rule. A kept TLS
// connection remembers the answerer that accepted its server's chain; a later
// load on that connection whose answerer is the same one is given that
// acceptance without being asked again. Any other load is asked, and a
// refusal still sends nothing. The empty answerer (the default) is the same
// as none, not even itself: its loads are always asked.
class TrustAnswerer {
 public:
  TrustAnswerer() = default;
  // `rule`: the address of something static that names the code deciding
  // (a delegate's kind); `policy`: the object whose settings it applies
  // (null when none); `revision`: changes whenever those settings do. The
  // process's trusted anchors as they stand are part of every answerer.
  TrustAnswerer(const void* rule, std::shared_ptr<const void> policy, std::uint64_t revision);

  // Platform default handling: evaluation for the URL's host against the
  // system anchors and the added ones, in their present state.
  static TrustAnswerer defaultHandling();

  bool empty() const { return rule_ == nullptr; }
  // Same rule, same policy object (alive: one that is gone answers nothing)
  // and same revision.
  bool sameAs(const TrustAnswerer& other) const {
    if (empty() || other.empty() || rule_ != other.rule_ || revision_ != other.revision_ ||
        anchorsRevision_ != other.anchorsRevision_) {
      return false;
    }
    if (hasPolicy_ != other.hasPolicy_) return false;
    if (!hasPolicy_) return true;
    return !policy_.owner_before(other.policy_) && !other.policy_.owner_before(policy_) && !policy_.expired();
  }

 private:
  const void* rule_ = nullptr;
  // Held weakly: a connection does not keep a policy alive, and a policy
  // made later at the same address is another object all the same.
  std::weak_ptr<const void> policy_;
  bool hasPolicy_ = false;
  std::uint64_t revision_ = 0;
  std::uint64_t anchorsRevision_ = 0;
};

}  // namespace pf::net
