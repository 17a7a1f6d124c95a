/*
 * Encrypts with a caller's public key and decrypts with a private key from a configured PKCS#12
 * file, both through blockwise, which cuts the data into chunks and joins the results. For
 * encryption, addPublicKey reduces the PEM text to PKCS#1 bytes, passes them through the keychain
 * and builds the key from what it reads back. For decryption, addPrivateKey opens the file and
 * hands out the key only if its certificate verifies. Failures surface as an empty optional or a
 * null key.
 */
#include "VsecSecurity/tsc/identity/SGDRSA.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>

#include "VsecSecurity/net/VOVUtils.h"
#include "VsecSecurity/tsc/identity/VsecDeviceIdConfig.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/security/Keychain.h"

namespace vsec {

namespace {

constexpr std::string_view kPemHeader = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemFooter = "-----END PUBLIC KEY-----";
// PKCS#1 v1.5 padding takes 11 bytes of every block.
constexpr std::size_t kPaddingSize = 11;
// DER AlgorithmIdentifier { rsaEncryption, NULL }.
constexpr std::uint8_t kRsaAlgorithm[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// Takes over the caller's reference to `key`; the caller must not free it afterwards.
SGDRSAKey own(EVP_PKEY* key) { return SGDRSAKey(key, EVP_PKEY_free); }

// The DER SubjectPublicKeyInfo inside a PEM text (or bare Base64).
pf::Data pemBody(std::string_view pem) {
  const std::size_t header = pem.find(kPemHeader);
  const std::size_t footer = pem.find(kPemFooter);
  // The last condition keeps the unsigned length below from wrapping when the footer comes before
  // the end of the header. Without a proper pair of markers the whole text is read as Base64.
  if (header != std::string_view::npos && footer != std::string_view::npos &&
      footer >= header + kPemHeader.size()) {
    pem = pem.substr(header + kPemHeader.size(), footer - header - kPemHeader.size());
  }
  std::string cleaned;
  for (char c : pem) {
    if (c != '\r' && c != '\n' && c != '\t' && c != ' ') cleaned += c;
  }
  // Every character outside the alphabet (padding, stray text) is skipped,
  // as PEM bodies are read.
  return pf::base64::decodeLenient(cleaned);
}

pf::Data tagBytes() {
  const std::string_view tag = SGDRSA::kPublicKeyTag;
  return pf::Data(tag.begin(), tag.end());
}

// An RSA public key from PKCS#1 RSAPublicKey bytes.
SGDRSAKey rsaPublicKey(const pf::Data& pkcs1) {
  // d2i_PublicKey advances the pointer it is given, so it works on a local one.
  const unsigned char* p = pkcs1.data();
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(pkcs1.size()));
  return key ? own(key) : nullptr;
}

// Whether `cert` checks out against `anchors` (the leaf may be an anchor
// itself), at the system's current time.
bool trusted(X509* cert, STACK_OF(X509)* anchors) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = store && ctx;
  for (int i = 0; ok && i < sk_X509_num(anchors); ++i) {
    ok = X509_STORE_add_cert(store, sk_X509_value(anchors, i)) == 1;
  }
  if (ok) ok = X509_STORE_CTX_init(ctx, store, cert, anchors) == 1;
  if (ok) {
    // Lets the chain end at any certificate in the store; without this flag OpenSSL insists on
    // reaching a self-signed root. Flags and time are set after X509_STORE_CTX_init, which sets up
    // the parameters they change.
    X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_CTX_set_time(ctx, 0, static_cast<time_t>(pf::Clock::now()));
    ok = X509_verify_cert(ctx) == 1;
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

std::optional<pf::Data> readFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::optional<pf::Data> bytes = pf::FileManager::readFile(path);
  // An empty file is treated like a missing one, so the DER parsers get at least one byte.
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

// Runs `data` through the key block by block: chunks of `chunk` bytes in,
// whatever the operation yields (at most one block) out.
template <class Init, class Step>
std::optional<pf::Data> blockwise(EVP_PKEY* key, const pf::Data& data, std::size_t chunk,
                                  Init init, Step step) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  if (!ctx) return std::nullopt;
  std::optional<pf::Data> result;
  // The padding can be chosen only once init has fixed the operation, hence the order of the two
  // calls.
  if (init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1) {
    const auto blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    pf::Data scratch(blockSize);
    pf::Data out;
    bool ok = true;
    for (std::size_t at = 0; ok && at < data.size(); at += chunk) {
      // The last chunk may be shorter: 300 bytes in chunks of 245 run as 245 and 55.
      const std::size_t n = std::min(chunk, data.size() - at);
      // OpenSSL reads this as the room available and overwrites it with the bytes produced, so it
      // is reset for each chunk.
      std::size_t outLength = scratch.size();
      ok = step(ctx, scratch.data(), &outLength, data.data() + at, n) == 1 &&
           outLength <= scratch.size();
      if (ok) out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<long>(outLength));
    }
    // When decrypting, the buffer still holds plain text, so it is wiped on success and failure
    // alike.
    OPENSSL_cleanse(scratch.data(), scratch.size());
    // One failed chunk discards the whole output; a partial result is never returned.
    if (ok) result = std::move(out);
  }
  EVP_PKEY_CTX_free(ctx);
  return result;
}

bool isRsa(EVP_PKEY* key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

}  // namespace

std::optional<std::string> SGDRSA::encryptString(std::string_view text, std::string_view publicKey) {
  return encryptData(pf::Data(text.begin(), text.end()), publicKey);
}

std::optional<std::string> SGDRSA::encryptData(const pf::Data& data, std::string_view publicKey) {
  if (data.empty() || publicKey.empty()) return std::nullopt;
  SGDRSAKey key = addPublicKey(publicKey);
  if (!isRsa(key.get())) return std::nullopt;
  const auto blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  // Prevents the subtraction below from wrapping, and a chunk size of zero, with which the loop in
  // blockwise would never advance. A 2048-bit key has blocks of 256 bytes and so takes chunks of
  // 245; 300 bytes of input become two blocks, 512 bytes before Base64.
  if (blockSize <= kPaddingSize) return std::nullopt;
  std::optional<pf::Data> cipher =
      blockwise(key.get(), data, blockSize - kPaddingSize, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
  if (!cipher) return std::nullopt;
  return VOVUtils::encodeBase64Data(*cipher);
}

std::optional<std::string> SGDRSA::decryptString(std::string_view base64) {
  std::optional<pf::Data> data = VOVUtils::decodeBase64String(base64);
  if (!data) return std::nullopt;
  return decryptData(*data);
}

std::optional<std::string> SGDRSA::decryptData(const pf::Data& data) {
  if (data.empty()) return std::nullopt;
  SGDRSAKey key = addPrivateKey();
  if (!isRsa(key.get())) return std::nullopt;
  const auto blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  std::optional<pf::Data> plain =
      blockwise(key.get(), data, blockSize, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  // Wipes the intermediate bytes once they are copied; the returned string remains the caller's to
  // protect.
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!pf::text::isValidUtf8(text)) return std::nullopt;
  return text;
}

SGDRSAKey SGDRSA::addPublicKey(std::string_view pem) {
  std::optional<pf::Data> pkcs1 = stripPublicKeyHeader(pemBody(pem));
  if (!pkcs1) return nullptr;
  pf::Keychain& keychain = pf::Keychain::standard();
  const pf::Data tag = tagBytes();
  // Each import uses the same tag, so the key of an earlier call is removed before the new one is
  // added. The status is ignored, since on first use there is nothing to delete.
  keychain.deleteKey(pf::kSecAttrKeyTypeRSA, pf::kSecAttrKeyClassPublic, tag);
  const pf::OSStatus status =
      keychain.addKey(pf::kSecAttrKeyTypeRSA, pf::kSecAttrKeyClassPublic, tag, *pkcs1);
  if (status != pf::errSecSuccess && status != pf::errSecDuplicateItem) return nullptr;
  pf::Data stored;
  if (keychain.findKey(pf::kSecAttrKeyTypeRSA, pf::kSecAttrKeyClassPublic, tag, &stored) !=
      pf::errSecSuccess) {
    return nullptr;
  }
  return rsaPublicKey(stored);
}

// Walks SEQUENCE { algorithm, BIT STRING { 0x00, key } } with `i` as the read position. For a
// typical 2048-bit key the outer header 30 82 xx xx ends at 4, the algorithm at 19, the BIT STRING
// tag at 20 and its length at 23; the zero byte is at 23, and the key is returned from 24 on.
std::optional<pf::Data> SGDRSA::stripPublicKeyHeader(const pf::Data& der) {
  const std::size_t size = der.size();
  if (size < 2 || der[0] != 0x30) return std::nullopt;
  std::size_t i = 2;
  // Above 0x80 the low bits tell how many length bytes follow: 0x82 skips two more.
  if (der[1] > 0x80) i += der[1] - 0x80;
  // Testing `i > size` first keeps `size - i` from wrapping.
  if (i > size || size - i < sizeof kRsaAlgorithm ||
      std::memcmp(der.data() + i, kRsaAlgorithm, sizeof kRsaAlgorithm) != 0) {
    return std::nullopt;
  }
  i += sizeof kRsaAlgorithm;
  if (i >= size || der[i] != 0x03) return std::nullopt;
  ++i;
  if (i >= size) return std::nullopt;
  if (der[i] > 0x80) i += (der[i] - 0x80) + 1u;
  else i += 1;
  // The first content byte of a BIT STRING counts its unused bits, which must be zero for a key
  // made of whole bytes.
  if (i >= size || der[i] != 0x00) return std::nullopt;
  ++i;
  if (i >= size) return std::nullopt;  // no key bytes at all
  return pf::Data(der.begin() + static_cast<long>(i), der.end());
}

SGDRSAKey SGDRSA::addPrivateKey() {
  std::optional<pf::Data> bytes = readFile(VsecDeviceIdConfig::privateKeyPath());
  if (!bytes) return nullptr;
  const unsigned char* p = bytes->data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes->size()));
  if (!p12) return nullptr;
  const std::string passphrase = VsecDeviceIdConfig::privateKeyPassphrase();
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const bool parsed = PKCS12_parse(p12, passphrase.c_str(), &key, &cert, &chain) == 1;
  PKCS12_free(p12);
  SGDRSAKey result;
  if (parsed && key && cert) {
    // The identity's chain: its own certificate, then the file's others.
    if (!chain) chain = sk_X509_new_null();
    if (chain && sk_X509_insert(chain, cert, 0) > 0) {
      // sk_X509_insert adds no reference of its own. With this extra one, X509_free and
      // sk_X509_pop_free below each release their own.
      X509_up_ref(cert);
      if (trusted(cert, chain)) {
        result = own(key);
        // Ownership has moved to `result`; clearing the pointer turns the EVP_PKEY_free below into
        // a no-op.
        key = nullptr;
      }
    }
  }
  // Reached whether or not parsing or verification succeeded; these calls accept null.
  EVP_PKEY_free(key);
  X509_free(cert);
  sk_X509_pop_free(chain, X509_free);
  return result;
}

SGDRSAKey SGDRSA::addPubKey(const std::string&) {
  std::optional<pf::Data> bytes = readFile(VsecDeviceIdConfig::certificatePath());
  if (!bytes) return nullptr;
  const unsigned char* p = bytes->data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(bytes->size()));
  if (!cert) return nullptr;
  SGDRSAKey result;
  STACK_OF(X509)* anchors = sk_X509_new_null();
  if (anchors && sk_X509_push(anchors, cert) > 0) {
    // The stack and `cert` each need a reference, as both are released below.
    X509_up_ref(cert);
    if (trusted(cert, anchors)) {
      // X509_get_pubkey returns a new reference, which own() takes over, so the key outlives the
      // certificate.
      if (EVP_PKEY* key = X509_get_pubkey(cert)) result = own(key);
    }
  }
  sk_X509_pop_free(anchors, X509_free);
  X509_free(cert);
  return result;
}

}  // namespace vsec
