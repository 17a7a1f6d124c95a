// DES and RC4 go through OpenSSL's low-level API: OpenSSL 3 keeps both in its
// legacy provider only, and loading that module at run time would make the
// ciphers depend on where the distribution installs it.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "platform/crypto/Crypto.h"

#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/rc4.h>

#include <cstring>
#include <stdexcept>

namespace pf::crypto {

// Hashes in one EVP_Digest call, so no context has to be freed on the error path. A digest that
// OpenSSL cannot supply, or a length other than 16, throws, and a zeroed array is never returned
// as if it were a hash.
std::array<std::uint8_t, 16> md5(const void* data, std::size_t len) {
  std::array<std::uint8_t, 16> out{};
  unsigned int outLen = 0;
  if (EVP_Digest(data, len, out.data(), &outLen, EVP_md5(), nullptr) != 1 || outLen != out.size()) {
    throw std::runtime_error("MD5 digest unavailable");
  }
  return out;
}

std::array<std::uint8_t, 20> sha1(const void* data, std::size_t len) {
  std::array<std::uint8_t, 20> out{};
  unsigned int outLen = 0;
  if (EVP_Digest(data, len, out.data(), &outLen, EVP_sha1(), nullptr) != 1 || outLen != out.size()) {
    throw std::runtime_error("SHA-1 digest unavailable");
  }
  return out;
}

std::array<std::uint8_t, 20> hmacSha1(const void* key, std::size_t keyLen, const void* data,
                                      std::size_t len) {
  std::array<std::uint8_t, 20> out{};
  unsigned int outLen = 0;
  // HMAC() takes a null key as "no key given"; an empty key must still be a key.
  static const unsigned char kEmpty = 0;
  const void* k = keyLen ? key : &kEmpty;
  const auto* in = len ? static_cast<const unsigned char*>(data) : &kEmpty;
  if (HMAC(EVP_sha1(), k, static_cast<int>(keyLen), in, len, out.data(), &outLen) == nullptr ||
      outLen != out.size()) {
    throw std::runtime_error("HMAC-SHA1 unavailable");
  }
  return out;
}

Data randomBytes(std::size_t count) {
  Data out(count);
  // A count of 0 returns empty data without asking the generator, so it cannot throw.
  if (count && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random source unavailable");
  }
  return out;
}

std::optional<Data> desCbcPkcs7(Operation op, const std::uint8_t (&key)[kDesKeySize],
                                const std::uint8_t (&iv)[kDesBlockSize], const void* data,
                                std::size_t len) {
  DES_cblock keyBlock;
  DES_cblock ivec;
  // Both blocks are copied because the DES calls take non-const blocks and DES_ncbc_encrypt writes
  // the last cipher block back into ivec; the caller's iv stays as it was.
  std::memcpy(keyBlock, key, kDesKeySize);
  std::memcpy(ivec, iv, kDesBlockSize);
  DES_key_schedule schedule;
  // The unchecked variant takes any 8 bytes as a key; the checking one would refuse keys whose
  // parity bits are not set.
  DES_set_key_unchecked(&keyBlock, &schedule);
  const auto* in = static_cast<const unsigned char*>(data);

  if (op == Operation::Encrypt) {
    // Ranges from 1 to 8: 5 bytes get 3 bytes of value 3, and 8 bytes get a whole extra block of
    // value 8, so decryption always finds padding to remove.
    const std::size_t pad = kDesBlockSize - len % kDesBlockSize;
    Data plain(len + pad);
    if (len) std::memcpy(plain.data(), in, len);
    std::memset(plain.data() + len, static_cast<int>(pad), pad);
    Data out(plain.size());
    DES_ncbc_encrypt(plain.data(), out.data(), static_cast<long>(plain.size()), &schedule, &ivec,
                     DES_ENCRYPT);
    return out;
  }

  // Padded ciphertext is never empty, and out.back() below needs at least one byte.
  if (len == 0 || len % kDesBlockSize != 0) return std::nullopt;
  Data out(len);
  DES_ncbc_encrypt(in, out.data(), static_cast<long>(len), &schedule, &ivec, DES_DECRYPT);
  const std::uint8_t pad = out.back();
  // The bound also keeps len - pad from wrapping below zero, since len is at least 8 here.
  if (pad == 0 || pad > kDesBlockSize) return std::nullopt;
  for (std::size_t i = len - pad; i < len; ++i) {
    if (out[i] != pad) return std::nullopt;
  }
  out.resize(len - pad);
  return out;
}

std::uint32_t random32() {
  Data bytes = randomBytes(sizeof(std::uint32_t));
  std::uint32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

bool rc4InPlace(const void* key, std::size_t keyLen, void* data, std::size_t len) {
  // Checked before the state is set up or any byte is touched, which is what leaves the data
  // unchanged on false.
  if (keyLen == 0 || keyLen > 256) return false;
  RC4_KEY state;
  RC4_set_key(&state, static_cast<int>(keyLen), static_cast<const unsigned char*>(key));
  auto* bytes = static_cast<unsigned char*>(data);
  // RC4() takes a size_t length; the output may be the input.
  if (len > 0) RC4(&state, len, bytes, bytes);
  // The state is derived from the key; a plain memset of a local about to go out of scope could be
  // optimized away, this call is not.
  OPENSSL_cleanse(&state, sizeof state);
  return true;
}

}  // namespace pf::crypto
