// MD5 (RFC 1321) for the digit code: plain functions over a caller-held
// context, written after the RFC's reference description. Any thread; the
// functions keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vsec {

inline constexpr std::size_t kPGSMD5DigestLength = 16;

struct PGSMD5Context {
  std::uint32_t state[4];   // A, B, C, D
  std::uint64_t bitCount;   // bits taken so far, modulo 2^64
  std::uint8_t buffer[64];  // the block being filled
};

void PGSMD5Init(PGSMD5Context* context);
void PGSMD5Update(PGSMD5Context* context, const std::uint8_t* input, std::size_t length);
// Pads, appends the bit count, writes the digest and wipes the context.
void PGSMD5Final(std::uint8_t digest[kPGSMD5DigestLength], PGSMD5Context* context);
// One 64-byte block into the state.
void PGSMD5Transform(std::uint32_t state[4], const std::uint8_t block[64]);

// The digest of `length` bytes.
void PGSMD5Digest(const void* input, std::size_t length, std::uint8_t digest[kPGSMD5DigestLength]);
// 32 lower-case hex characters, two per byte.
std::string PGSMD5HexString(const std::uint8_t digest[kPGSMD5DigestLength]);

}  // namespace vsec
