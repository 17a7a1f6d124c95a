/*
 * Builds X.509 certificates with OpenSSL, each around a fresh P-256 key. newCert() fills in
 * serial, validity, key and subject; the makers then set the issuer, add extensions and sign, with
 * both server variants sharing makeServerCert(). Signing has to come last, because the signature
 * covers everything set before it. The resulting Identity owns the certificate and key and frees
 * both.
 */
#include "sim/TestCertificates.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace sim {
namespace {

EVP_PKEY* newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("sim: cannot make a key");
  return key;
}

// The context names issuer and subject so that OpenSSL can work out values such as "hash" and
// "keyid". The public key must therefore already be in the certificate, and the issuer needs its
// subject key identifier before "keyid:always" can refer to it.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("sim: bad extension " + value);
  // Adds a copy, so the original is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A certificate for `cn` holding `key`, valid from two days ago for two years.
X509* newCert(const std::string& cn, EVP_PKEY* key) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit so the serial fits 16 octets as a positive DER integer: a first byte of
  // 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // The early start lets a client whose clock runs up to two days behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -2L * 24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2L * 365 * 24 * 3600);
  // The certificate takes its own reference, so the caller still owns `key`.
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

// With selfSigned the issuer arguments are not touched and may be null. An empty host list gives
// the common name "localhost" and no alternative names.
IdentityPtr makeServerCert(const std::vector<std::string>& hosts, X509* issuerCert, EVP_PKEY* issuerKey,
                           bool selfSigned) {
  EVP_PKEY* key = newKey();
  X509* cert = newCert(hosts.empty() ? "localhost" : hosts.front(), key);
  X509_set_issuer_name(cert, selfSigned ? X509_get_subject_name(cert) : X509_get_subject_name(issuerCert));
  X509* issuer = selfSigned ? cert : issuerCert;
  addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
  addExtension(cert, issuer, NID_subject_key_identifier, "hash");
  if (!selfSigned) addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const auto& h : hosts) {
    if (!san.empty()) san += ",";
    san += (isIP(h) ? "IP:" : "DNS:") + h;
  }
  if (!san.empty()) addExtension(cert, issuer, NID_subject_alt_name, san);
  X509_sign(cert, selfSigned ? key : issuerKey, EVP_sha256());
  return std::make_shared<Identity>(cert, key);
}

}  // namespace

Identity::Identity(X509* cert, EVP_PKEY* key) : cert_(cert), key_(key) {}

Identity::~Identity() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::string Identity::certificatePEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert_);
  char* data;
  long len = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so it is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string Identity::certificateDER() const {
  // The first call only measures. The second writes and moves the pointer past the end, which is
  // why it gets a separate variable.
  int len = i2d_X509(cert_, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(cert_, &p);
  return out;
}

std::string Identity::publicKeyDER() const {
  int len = i2d_PUBKEY(key_, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_PUBKEY(key_, &p);
  return out;
}

IdentityPtr TestCertificates::makeCA(const std::string& commonName) {
  EVP_PKEY* key = newKey();
  X509* cert = newCert(commonName, key);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  // The certificate is its own issuer here, in the extensions as in the name and the signature.
  addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  return std::make_shared<Identity>(cert, key);
}

IdentityPtr TestCertificates::makeIntermediate(const Identity& ca, const std::string& commonName) {
  EVP_PKEY* key = newKey();
  X509* cert = newCert(commonName, key);
  X509_set_issuer_name(cert, X509_get_subject_name(ca.cert()));
  // pathlen:0 lets this CA sign server certificates but no further CA below it.
  addExtension(cert, ca.cert(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(cert, ca.cert(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert, ca.cert(), NID_subject_key_identifier, "hash");
  // Copied from the subject key identifier of `ca`, which makeCA() puts in its certificates.
  addExtension(cert, ca.cert(), NID_authority_key_identifier, "keyid:always");
  X509_sign(cert, ca.key(), EVP_sha256());
  return std::make_shared<Identity>(cert, key);
}

IdentityPtr TestCertificates::makeServer(const Identity& ca, const std::vector<std::string>& hosts) {
  return makeServerCert(hosts, ca.cert(), ca.key(), false);
}

IdentityPtr TestCertificates::makeSelfSigned(const std::vector<std::string>& hosts) {
  return makeServerCert(hosts, nullptr, nullptr, true);
}

}  // namespace sim
