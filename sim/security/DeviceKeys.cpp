// The device-id exchange's key material, made with OpenSSL at run time.
#include "sim/security/DeviceKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"

namespace sim {

namespace {

// Used both to make keys and to judge kept ones, so changing it makes loadOrMake replace every
// kept set. 1024 bits give RSA blocks of 128 bytes.
constexpr int kKeyBits = 1024;

// The bytes belong to `bio`, so they are copied out here and the caller must free the BIO only
// afterwards.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// An empty result means failure. BIO_free accepts null, so a BIO that could not be made needs no
// branch of its own.
std::string publicPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio && PEM_write_bio_PUBKEY(bio, key) == 1) out = bioText(bio);
  BIO_free(bio);
  return out;
}

// With no cipher and no passphrase the PEM comes out unencrypted, which lets readPrivatePEM load
// it again without asking for one.
std::string privatePEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    out = bioText(bio);
  }
  BIO_free(bio);
  return out;
}

// A self-signed certificate of `key`, valid from a day ago for ten years.
X509* selfSigned(EVP_PKEY* key) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  X509_NAME* name = X509_NAME_new();
  // The chain stops at the first failing step, a null `name` included. Version 2 is how X.509
  // encodes v3, and X509_sign returns the signature's length, hence the comparison with 0.
  bool ok = name && X509_set_version(cert, 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -86400) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 86400) != nullptr &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("VsecDID test"), -1,
                                       -1, 0) == 1 &&
            X509_set_subject_name(cert, name) == 1 && X509_set_issuer_name(cert, name) == 1 &&
            X509_set_pubkey(cert, key) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
  // Setting the subject and the issuer copied the name, so it is freed on success as well as on
  // failure.
  X509_NAME_free(name);
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// Given a null `der`, i2d_X509 allocates the buffer itself; it must go back through OPENSSL_free
// once the bytes are copied. Empty on failure.
std::string certificateDER(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  std::string out;
  if (n > 0) out.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

// `iterations` is passed twice, for the encryption of the contents and for the MAC. The key and
// the certificate stay the caller's to free.
std::string pkcs12Bytes(EVP_PKEY* key, X509* cert, const std::string& passphrase, int iterations) {
  PKCS12* p12 = PKCS12_create(passphrase.c_str(), "VsecDID", key, cert, nullptr, 0, 0, iterations,
                              iterations, 0);
  if (!p12) return {};
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12, &der);
  std::string out;
  if (n > 0) out.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  return out;
}

// Writes beside the target and renames over it, so a reader finds the old file or the complete new
// one, not a half-written one. O_NOFOLLOW refuses a symbolic link in the temporary file's place.
bool writePrivateFile(const std::string& path, const std::string& bytes) {
  const std::string folder = pf::FileManager::deletingLastPathComponent(path);
  if (!folder.empty() && !pf::FileManager::createDirectory(folder, true)) return false;
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  // write() may take fewer bytes than offered, so `done` moves on by what was taken. An
  // interrupted call is repeated; any other result of 0 or less ends the loop as a failure.
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // close() stands first so that the descriptor is released even when a write has failed, and its
  // own error counts too.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// An empty setting stays empty instead of turning into `home` itself; install relies on that to
// notice a missing one.
std::string settingPath(const std::string& home, const std::string& key) {
  const std::string path = pf::Settings::string(key);
  if (path.empty() || path[0] == '/') return path;
  return pf::FileManager::joinPath(home, path);
}

// The BIO reads `text` in place, without a copy. Null when there is no readable key; otherwise the
// caller owns the result.
EVP_PKEY* readPrivatePEM(const std::string& text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  return key;
}

// A missing file and an empty one look the same here; both fail to parse later, which leads
// loadOrMake to a new set.
std::string readText(const std::string& path) {
  std::optional<pf::Data> bytes = pf::FileManager::readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// An RSA key of the size this set is made with.
bool usableKey(EVP_PKEY* key) {
  return key && EVP_PKEY_is_a(key, "RSA") == 1 && EVP_PKEY_get_bits(key) == kKeyBits;
}

// Whether a kept set hangs together: the certificate and the PKCS#12 file
// (opened with `passphrase`) both hold the app's key `sdk`. Anything else is
// a damaged or foreign set, and is made afresh.
bool consistent(EVP_PKEY* sdk, const std::string& certificateDER, const std::string& pkcs12,
                const std::string& passphrase) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(certificateDER.data());
  X509* cert = d2i_X509(nullptr, &at, static_cast<long>(certificateDER.size()));
  // d2i_X509 moves `at` past what it parsed, so comparing it with the end of the data rejects a
  // certificate followed by extra bytes.
  bool ok = cert && at == reinterpret_cast<const unsigned char*>(certificateDER.data()) + certificateDER.size() &&
            X509_check_private_key(cert, sdk) == 1;
  X509_free(cert);
  if (!ok) return false;
  at = reinterpret_cast<const unsigned char*>(pkcs12.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &at, static_cast<long>(pkcs12.size()));
  EVP_PKEY* key = nullptr;
  X509* held = nullptr;
  // PKCS12_parse checks the MAC with the passphrase, so a set kept under another passphrase fails
  // here and is replaced.
  ok = p12 && PKCS12_parse(p12, passphrase.c_str(), &key, &held, nullptr) == 1 && key && held &&
       EVP_PKEY_eq(key, sdk) == 1 && X509_check_private_key(held, sdk) == 1;
  EVP_PKEY_free(key);
  X509_free(held);
  PKCS12_free(p12);
  return ok;
}

constexpr const char* kServiceFile = "service_private_key.pem";
constexpr const char* kSdkFile = "sdk_private_key.pem";
constexpr const char* kPkcs12File = "private_key.p12";
constexpr const char* kCertificateFile = "public_key.der";

}  // namespace

// The PEM strings are derived again from the loaded keys, not taken from the file text. A set that
// cannot be written gives null even though its keys were made, since the next run could not find
// it again.
std::shared_ptr<const DeviceKeys> DeviceKeys::loadOrMake(const std::string& directory,
                                                        const std::string& passphrase) {
  auto path = [&directory](const char* name) { return pf::FileManager::joinPath(directory, name); };
  // The constructor is private, out of reach of std::make_shared. From here on the destructor
  // frees whichever keys were loaded, on every way out.
  std::shared_ptr<DeviceKeys> keys(new DeviceKeys());
  keys->serviceKey_ = readPrivatePEM(readText(path(kServiceFile)));
  keys->sdkKey_ = readPrivatePEM(readText(path(kSdkFile)));
  keys->pkcs12_ = readText(path(kPkcs12File));
  keys->sdkCertificateDER_ = readText(path(kCertificateFile));
  // The service key has no counterpart among the kept files, so only its type and size can be
  // checked; the other three files are checked against each other.
  if (usableKey(keys->serviceKey_) && usableKey(keys->sdkKey_) &&
      consistent(keys->sdkKey_, keys->sdkCertificateDER_, keys->pkcs12_, passphrase)) {
    keys->servicePublicPEM_ = publicPEM(keys->serviceKey_);
    keys->servicePrivatePEM_ = privatePEM(keys->serviceKey_);
    keys->sdkPublicPEM_ = publicPEM(keys->sdkKey_);
    keys->sdkPrivatePEM_ = privatePEM(keys->sdkKey_);
    return keys;
  }
  std::shared_ptr<const DeviceKeys> made = make(passphrase);
  if (!made || !writePrivateFile(path(kServiceFile), made->servicePrivatePEM_) ||
      !writePrivateFile(path(kSdkFile), made->sdkPrivatePEM_) ||
      !writePrivateFile(path(kPkcs12File), made->pkcs12_) ||
      !writePrivateFile(path(kCertificateFile), made->sdkCertificateDER_)) {
    return nullptr;
  }
  return made;
}

std::shared_ptr<const DeviceKeys> DeviceKeys::make(const std::string& passphrase, int iterations) {
  std::shared_ptr<DeviceKeys> keys(new DeviceKeys());
  keys->serviceKey_ = EVP_RSA_gen(kKeyBits);
  keys->sdkKey_ = EVP_RSA_gen(kKeyBits);
  // When just one key was generated, the destructor of `keys` frees it.
  if (!keys->serviceKey_ || !keys->sdkKey_) return nullptr;
  keys->servicePublicPEM_ = publicPEM(keys->serviceKey_);
  keys->servicePrivatePEM_ = privatePEM(keys->serviceKey_);
  keys->sdkPublicPEM_ = publicPEM(keys->sdkKey_);
  keys->sdkPrivatePEM_ = privatePEM(keys->sdkKey_);
  X509* cert = selfSigned(keys->sdkKey_);
  if (!cert) return nullptr;
  keys->sdkCertificateDER_ = certificateDER(cert);
  keys->pkcs12_ = pkcs12Bytes(keys->sdkKey_, cert, passphrase, iterations);
  // The certificate is needed only for the DER and PKCS#12 bytes made above; the object keeps
  // those, not the X509.
  X509_free(cert);
  if (keys->servicePublicPEM_.empty() || keys->sdkPrivatePEM_.empty() ||
      keys->sdkCertificateDER_.empty() || keys->pkcs12_.empty()) {
    return nullptr;
  }
  return keys;
}

// The pointers handed out by serviceKey() and sdkKey() are borrowed and end with this object. Keys
// that were never set are null, which EVP_PKEY_free accepts.
DeviceKeys::~DeviceKeys() {
  EVP_PKEY_free(serviceKey_);
  EVP_PKEY_free(sdkKey_);
}

// All three paths are checked before the first write, so a missing setting leaves the disk
// untouched. A write that fails later leaves the files before it in place. The service's private
// key is not among them.
bool DeviceKeys::install(const std::string& home) const {
  const std::string pem = settingPath(home, "VsecServicePublicKeyPath");
  const std::string p12 = settingPath(home, "VsecPrivateKeyPath");
  const std::string der = settingPath(home, "VsecCertificatePath");
  if (pem.empty() || p12.empty() || der.empty()) return false;
  return writePrivateFile(pem, servicePublicPEM_) && writePrivateFile(p12, pkcs12_) &&
         writePrivateFile(der, sdkCertificateDER_);
}

}  // namespace sim
