// Certificates made at run time for the TLS stand-ins: a test CA, server
// certificates it signs, and self-signed ones. Nothing here is ever written
// to the repository; keys live in memory for the life of the objects.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace sim {

// A key and its certificate (PEM and DER views of the same certificate).
class Identity {
 public:
  Identity(X509* cert, EVP_PKEY* key);
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  X509* cert() const { return cert_; }
  EVP_PKEY* key() const { return key_; }
  std::string certificatePEM() const;
  std::string certificateDER() const;
  // DER SubjectPublicKeyInfo of the key.
  std::string publicKeyDER() const;

 private:
  X509* cert_;
  EVP_PKEY* key_;
};
using IdentityPtr = std::shared_ptr<Identity>;

class TestCertificates {
 public:
  // A CA certificate with the given common name (P-256 key).
  static IdentityPtr makeCA(const std::string& commonName = "Brenoxa Test CA");
  // An intermediate CA certificate signed by `ca`.
  static IdentityPtr makeIntermediate(const Identity& ca, const std::string& commonName = "Brenoxa Test Intermediate CA");
  // A server certificate for `hosts` (DNS names or IP addresses, all in the
  // subject alternative names; the first is the common name), signed by `ca`.
  static IdentityPtr makeServer(const Identity& ca, const std::vector<std::string>& hosts = {"localhost", "127.0.0.1"});
  // A self-signed server certificate for `hosts`.
  static IdentityPtr makeSelfSigned(const std::vector<std::string>& hosts = {"localhost", "127.0.0.1"});
};

}  // namespace sim
