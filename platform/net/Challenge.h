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
// Every TLS connection asks, before any request byte is sent. Default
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

}  // namespace pf::net
