// SGDRSA — RSA for the device-id exchange: the fingerprint is encrypted with
// the service's public key (PEM text) and the service's answers are
// decrypted with the SDK's private key (a PKCS#12 file named by settings).
//
// RSA with PKCS#1 v1.5 padding is what the service speaks; data is cut into
// chunks of the block size - 11 bytes, and cipher text travels as Base64 of
// whole blocks. Every failure gives nothing; no error is reported and no key
// material is ever logged.
//
// No state of its own: the public key is imported into the keychain under
// one fixed tag at each call, the private key loaded anew at each call.
// Callable from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

struct evp_pkey_st;

namespace vsec {

// A key as OpenSSL holds it; freed with its last reference.
using SGDRSAKey = std::shared_ptr<evp_pkey_st>;

class SGDRSA {
 public:
  SGDRSA() = delete;

  // The application tag of the one imported public-key item.
  static constexpr const char* kPublicKeyTag = "com.vsec.sdk.did.publickey";

  // The text's UTF-8 bytes encrypted; Base64 of the cipher blocks.
  static std::optional<std::string> encryptString(std::string_view text,
                                                  std::string_view publicKey);
  static std::optional<std::string> encryptData(const pf::Data& data, std::string_view publicKey);
  // Base64 cipher text decrypted with the SDK's private key; the plain bytes
  // as UTF-8 text.
  static std::optional<std::string> decryptString(std::string_view base64);
  static std::optional<std::string> decryptData(const pf::Data& data);

  // Imports a PEM (or bare Base64) SubjectPublicKeyInfo of an RSA key into the
  // keychain under kPublicKeyTag, replacing the item there, and answers the
  // key read back from it.
  static SGDRSAKey addPublicKey(std::string_view pem);
  // The PKCS#1 RSAPublicKey inside a DER SubjectPublicKeyInfo of an RSA key;
  // nothing for any other algorithm or malformed input.
  static std::optional<pf::Data> stripPublicKeyHeader(const pf::Data& der);
  // The SDK's private key from its PKCS#12 file, when the file's certificate
  // checks out against the file's own chain.
  static SGDRSAKey addPrivateKey();
  // The public key of the SDK's DER certificate file, trusted as its own
  // anchor. The argument is not used.
  static SGDRSAKey addPubKey(const std::string& unused);
};

}  // namespace vsec
