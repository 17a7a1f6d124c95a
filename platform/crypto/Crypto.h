// pf::crypto — digests, block ciphers and RC4 as the platform's CommonCrypto gives
// them, on OpenSSL 3. Stateless; callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Value.h"

namespace pf::crypto {

// MD5 (RFC 1321) of `len` bytes.
std::array<std::uint8_t, 16> md5(const void* data, std::size_t len);
// SHA-1 (FIPS 180) of `len` bytes.
std::array<std::uint8_t, 20> sha1(const void* data, std::size_t len);
// HMAC-SHA1 (RFC 2104) of `len` bytes under a key of `keyLen` bytes (any
// length, empty included).
std::array<std::uint8_t, 20> hmacSha1(const void* key, std::size_t keyLen, const void* data,
                                      std::size_t len);

// `count` bytes from the system's cryptographic random source.
Data randomBytes(std::size_t count);

enum class Operation { Encrypt, Decrypt };

inline constexpr std::size_t kDesKeySize = 8;
inline constexpr std::size_t kDesBlockSize = 8;

// Single DES in CBC mode with PKCS#7 padding: `key` and `iv` are exactly 8
// bytes each. Encryption always adds 1 to 8 padding bytes. Decryption returns
// nullopt when the input is not a whole number of blocks or the padding does
// not check out (a wrong key, damaged data).
std::optional<Data> desCbcPkcs7(Operation op, const std::uint8_t (&key)[kDesKeySize],
                                const std::uint8_t (&iv)[kDesBlockSize], const void* data,
                                std::size_t len);

// RC4 (the published stream cipher) over `len` bytes in place, from a fresh
// state keyed with `keyLen` bytes (1 to 256): the key stream starts at its
// first byte. Enciphering and deciphering are the same call. Returns false
// (leaving the bytes as they were) for a key of another length.
bool rc4InPlace(const void* key, std::size_t keyLen, void* data, std::size_t len);

// A uniformly random 32-bit number from the system's cryptographic generator
// (the platform's arc4random).
std::uint32_t random32();

}  // namespace pf::crypto
