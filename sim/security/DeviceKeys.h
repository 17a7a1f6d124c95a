// DeviceKeys — the key material of the device-id exchange, made fresh at run
// time for tests and the demo (no key is ever kept in the repository).
//
// Two RSA-1024 key pairs: the service's (the app encrypts the fingerprint
// with its public key, the service stand-in decrypts with the private one)
// and the app's own (the stand-in encrypts its answers with the public key,
// the app decrypts with the private key, which it reads from a PKCS#12 file
// beside a self-signed certificate).
//
// Immutable once made; callable from any thread.
#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace sim {

class DeviceKeys {
 public:
  // New key pairs and files; the PKCS#12 file is protected by `passphrase`
  // with `iterations` rounds of key derivation (0: OpenSSL's default; fuzzing
  // asks for 1 to load it fast). Null when OpenSSL fails.
  static std::shared_ptr<const DeviceKeys> make(const std::string& passphrase = "",
                                                int iterations = 0);
  // The key material kept in `directory` (made there, 0600, on first use):
  // the demo's stand-in and app keep using one set across runs. A kept set
  // counts only when every file reads back and they belong together (RSA
  // keys of the size made here; the certificate and the PKCS#12 file, opened
  // with `passphrase`, hold the app's key); else a new set replaces it. Null
  // when it can be neither read nor made.
  static std::shared_ptr<const DeviceKeys> loadOrMake(const std::string& directory,
                                                      const std::string& passphrase = "");
  ~DeviceKeys();
  DeviceKeys(const DeviceKeys&) = delete;
  DeviceKeys& operator=(const DeviceKeys&) = delete;

  // The service's key pair.
  EVP_PKEY* serviceKey() const { return serviceKey_; }
  // SubjectPublicKeyInfo PEM (64-column lines) and PKCS#8 PEM.
  const std::string& servicePublicKeyPEM() const { return servicePublicPEM_; }
  const std::string& servicePrivateKeyPEM() const { return servicePrivatePEM_; }

  // The app's key pair and the files it reads.
  EVP_PKEY* sdkKey() const { return sdkKey_; }
  const std::string& sdkPublicKeyPEM() const { return sdkPublicPEM_; }
  const std::string& sdkPrivateKeyPEM() const { return sdkPrivatePEM_; }
  // The app's self-signed certificate (DER) and its PKCS#12 file (bytes).
  const std::string& sdkCertificateDER() const { return sdkCertificateDER_; }
  const std::string& pkcs12() const { return pkcs12_; }

  // Writes the files the app reads (the service's public key PEM, the
  // PKCS#12 file, the certificate) where the settings VsecServicePublicKeyPath,
  // VsecPrivateKeyPath and VsecCertificatePath point, relative paths taken
  // from `home`. Files written are 0600. False when one cannot be written.
  bool install(const std::string& home) const;

 private:
  DeviceKeys() = default;

  EVP_PKEY* serviceKey_ = nullptr;
  EVP_PKEY* sdkKey_ = nullptr;
  std::string servicePublicPEM_;
  std::string servicePrivatePEM_;
  std::string sdkPublicPEM_;
  std::string sdkPrivatePEM_;
  std::string sdkCertificateDER_;
  std::string pkcs12_;
};

}  // namespace sim
