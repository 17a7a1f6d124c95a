/*
 * Computes MD5 digests, in one call or piece by piece, and turns them into hex text. Input goes to
 * Update, which passes full 64-byte blocks to Transform and keeps the rest in the context's
 * buffer; Transform mixes a block into the four state words. Final sends the padding and the bit
 * count through the same Update, then writes the state out as the digest. A context must go
 * through Init before its first Update, and again after Final, which zeroes it.
 */
#include "VsecSecurity/tsc/codes/PGSMD5.h"

#include <cstdio>
#include <cstring>

namespace vsec {

namespace {

// Per-round shift amounts (RFC 1321, 3.4).
constexpr int S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr int S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr int S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr int S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// The first byte is 0x80 and the other 63 are zero by aggregate initialisation. Final takes 1 to
// 64 bytes from here, so the array can't be shorter.
constexpr std::uint8_t kPadding[64] = {0x80};

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }
// n must lie in 1 to 31, since a shift by 32 is undefined for a 32-bit value; the amounts used
// here run from 4 to 23.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The sums wrap modulo 2^32, as MD5 requires, and b is added after the rotation, not before. The
// macro expands to several statements, so it can't be the body of an unbraced if.
#define PGS_STEP(f, a, b, c, d, x, s, ac) \
  (a) += f((b), (c), (d)) + (x) + static_cast<std::uint32_t>(ac); \
  (a) = rotl((a), (s));                                            \
  (a) += (b)

// Words are little-endian in the message and in the digest.
void decode(std::uint32_t* out, const std::uint8_t* in, std::size_t length) {
  for (std::size_t i = 0, j = 0; j < length; ++i, j += 4) {
    // Bytes 78 56 34 12 give 0x12345678 whatever the host's byte order. The casts come before the
    // shifts because a byte promoted to int could overflow at << 24.
    out[i] = static_cast<std::uint32_t>(in[j]) | (static_cast<std::uint32_t>(in[j + 1]) << 8) |
             (static_cast<std::uint32_t>(in[j + 2]) << 16) | (static_cast<std::uint32_t>(in[j + 3]) << 24);
  }
}

void encode(std::uint8_t* out, const std::uint32_t* in, std::size_t length) {
  for (std::size_t i = 0, j = 0; j < length; ++i, j += 4) {
    out[j] = static_cast<std::uint8_t>(in[i] & 0xff);
    out[j + 1] = static_cast<std::uint8_t>((in[i] >> 8) & 0xff);
    out[j + 2] = static_cast<std::uint8_t>((in[i] >> 16) & 0xff);
    out[j + 3] = static_cast<std::uint8_t>((in[i] >> 24) & 0xff);
  }
}

}  // namespace

void PGSMD5Init(PGSMD5Context* context) {
  context->bitCount = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

void PGSMD5Update(PGSMD5Context* context, const std::uint8_t* input, std::size_t length) {
  // Returns before input is touched, so a null pointer may come with length 0.
  if (length == 0) return;
  // Bytes already waiting in the buffer, derived from the bit count so that no second counter has
  // to be kept in step. After 100 bytes the count is 800, and (800 >> 3) & 63 is 36.
  std::size_t index = static_cast<std::size_t>((context->bitCount >> 3) & 0x3f);
  context->bitCount += static_cast<std::uint64_t>(length) << 3;
  const std::size_t partLength = 64 - index;
  std::size_t i = 0;
  if (length >= partLength) {
    std::memcpy(&context->buffer[index], input, partLength);
    PGSMD5Transform(context->state, context->buffer);
    // Full blocks are read straight from the input, without a copy into the buffer. The test needs
    // 64 bytes left: at i 64, a length of 128 passes and 127 does not.
    for (i = partLength; i + 63 < length; i += 64) PGSMD5Transform(context->state, &input[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&context->buffer[index], &input[i], length - i);
}

void PGSMD5Final(std::uint8_t digest[kPGSMD5DigestLength], PGSMD5Context* context) {
  std::uint8_t bits[8];
  // Taken before the padding, because Update adds the padding's bits to the count.
  for (int k = 0; k < 8; ++k) bits[k] = static_cast<std::uint8_t>((context->bitCount >> (8 * k)) & 0xff);
  // Pad to 56 mod 64, then the length.
  const std::size_t index = static_cast<std::size_t>((context->bitCount >> 3) & 0x3f);
  // Between 1 and 64 bytes: an index of 10 needs 46, while 60 is past 56 and needs 60 more to
  // reach 56 in the next block. The 8 length bytes then complete a block, so nothing is left
  // waiting.
  const std::size_t padLength = index < 56 ? 56 - index : 120 - index;
  PGSMD5Update(context, kPadding, padLength);
  PGSMD5Update(context, bits, 8);
  encode(digest, context->state, kPGSMD5DigestLength);
  std::memset(context, 0, sizeof *context);
}

void PGSMD5Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t x[16];
  decode(x, block, 64);

  // Round 1
  PGS_STEP(F, a, b, c, d, x[0], S11, 0xd76aa478);
  // The four words swap roles from step to step, so a different one is updated without moving any
  // values.
  PGS_STEP(F, d, a, b, c, x[1], S12, 0xe8c7b756);
  PGS_STEP(F, c, d, a, b, x[2], S13, 0x242070db);
  PGS_STEP(F, b, c, d, a, x[3], S14, 0xc1bdceee);
  PGS_STEP(F, a, b, c, d, x[4], S11, 0xf57c0faf);
  PGS_STEP(F, d, a, b, c, x[5], S12, 0x4787c62a);
  PGS_STEP(F, c, d, a, b, x[6], S13, 0xa8304613);
  PGS_STEP(F, b, c, d, a, x[7], S14, 0xfd469501);
  PGS_STEP(F, a, b, c, d, x[8], S11, 0x698098d8);
  PGS_STEP(F, d, a, b, c, x[9], S12, 0x8b44f7af);
  PGS_STEP(F, c, d, a, b, x[10], S13, 0xffff5bb1);
  PGS_STEP(F, b, c, d, a, x[11], S14, 0x895cd7be);
  PGS_STEP(F, a, b, c, d, x[12], S11, 0x6b901122);
  PGS_STEP(F, d, a, b, c, x[13], S12, 0xfd987193);
  PGS_STEP(F, c, d, a, b, x[14], S13, 0xa679438e);
  PGS_STEP(F, b, c, d, a, x[15], S14, 0x49b40821);

  // Round 2
  PGS_STEP(G, a, b, c, d, x[1], S21, 0xf61e2562);
  PGS_STEP(G, d, a, b, c, x[6], S22, 0xc040b340);
  PGS_STEP(G, c, d, a, b, x[11], S23, 0x265e5a51);
  PGS_STEP(G, b, c, d, a, x[0], S24, 0xe9b6c7aa);
  PGS_STEP(G, a, b, c, d, x[5], S21, 0xd62f105d);
  PGS_STEP(G, d, a, b, c, x[10], S22, 0x02441453);
  PGS_STEP(G, c, d, a, b, x[15], S23, 0xd8a1e681);
  PGS_STEP(G, b, c, d, a, x[4], S24, 0xe7d3fbc8);
  PGS_STEP(G, a, b, c, d, x[9], S21, 0x21e1cde6);
  PGS_STEP(G, d, a, b, c, x[14], S22, 0xc33707d6);
  PGS_STEP(G, c, d, a, b, x[3], S23, 0xf4d50d87);
  PGS_STEP(G, b, c, d, a, x[8], S24, 0x455a14ed);
  PGS_STEP(G, a, b, c, d, x[13], S21, 0xa9e3e905);
  PGS_STEP(G, d, a, b, c, x[2], S22, 0xfcefa3f8);
  PGS_STEP(G, c, d, a, b, x[7], S23, 0x676f02d9);
  PGS_STEP(G, b, c, d, a, x[12], S24, 0x8d2a4c8a);

  // Round 3
  PGS_STEP(H, a, b, c, d, x[5], S31, 0xfffa3942);
  PGS_STEP(H, d, a, b, c, x[8], S32, 0x8771f681);
  PGS_STEP(H, c, d, a, b, x[11], S33, 0x6d9d6122);
  PGS_STEP(H, b, c, d, a, x[14], S34, 0xfde5380c);
  PGS_STEP(H, a, b, c, d, x[1], S31, 0xa4beea44);
  PGS_STEP(H, d, a, b, c, x[4], S32, 0x4bdecfa9);
  PGS_STEP(H, c, d, a, b, x[7], S33, 0xf6bb4b60);
  PGS_STEP(H, b, c, d, a, x[10], S34, 0xbebfbc70);
  PGS_STEP(H, a, b, c, d, x[13], S31, 0x289b7ec6);
  PGS_STEP(H, d, a, b, c, x[0], S32, 0xeaa127fa);
  PGS_STEP(H, c, d, a, b, x[3], S33, 0xd4ef3085);
  PGS_STEP(H, b, c, d, a, x[6], S34, 0x04881d05);
  PGS_STEP(H, a, b, c, d, x[9], S31, 0xd9d4d039);
  PGS_STEP(H, d, a, b, c, x[12], S32, 0xe6db99e5);
  PGS_STEP(H, c, d, a, b, x[15], S33, 0x1fa27cf8);
  PGS_STEP(H, b, c, d, a, x[2], S34, 0xc4ac5665);

  // Round 4
  PGS_STEP(I, a, b, c, d, x[0], S41, 0xf4292244);
  PGS_STEP(I, d, a, b, c, x[7], S42, 0x432aff97);
  PGS_STEP(I, c, d, a, b, x[14], S43, 0xab9423a7);
  PGS_STEP(I, b, c, d, a, x[5], S44, 0xfc93a039);
  PGS_STEP(I, a, b, c, d, x[12], S41, 0x655b59c3);
  PGS_STEP(I, d, a, b, c, x[3], S42, 0x8f0ccc92);
  PGS_STEP(I, c, d, a, b, x[10], S43, 0xffeff47d);
  PGS_STEP(I, b, c, d, a, x[1], S44, 0x85845dd1);
  PGS_STEP(I, a, b, c, d, x[8], S41, 0x6fa87e4f);
  PGS_STEP(I, d, a, b, c, x[15], S42, 0xfe2ce6e0);
  PGS_STEP(I, c, d, a, b, x[6], S43, 0xa3014314);
  PGS_STEP(I, b, c, d, a, x[13], S44, 0x4e0811a1);
  PGS_STEP(I, a, b, c, d, x[4], S41, 0xf7537e82);
  PGS_STEP(I, d, a, b, c, x[11], S42, 0xbd3af235);
  PGS_STEP(I, c, d, a, b, x[2], S43, 0x2ad7d2bb);
  PGS_STEP(I, b, c, d, a, x[9], S44, 0xeb86d391);

  // Adding to the old state, rather than replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  std::memset(x, 0, sizeof x);
}

#undef PGS_STEP

void PGSMD5Digest(const void* input, std::size_t length, std::uint8_t digest[kPGSMD5DigestLength]) {
  PGSMD5Context context;
  PGSMD5Init(&context);
  PGSMD5Update(&context, static_cast<const std::uint8_t*>(input), length);
  PGSMD5Final(digest, &context);
}

std::string PGSMD5HexString(const std::uint8_t digest[kPGSMD5DigestLength]) {
  char out[2 * kPGSMD5DigestLength + 1];
  // Size 3 leaves room for two digits and the terminator, which the next pair overwrites; the last
  // one lands at out[32], the array's final element. A byte of 0x0a prints as 0a.
  for (std::size_t i = 0; i < kPGSMD5DigestLength; ++i) std::snprintf(out + 2 * i, 3, "%2.2x", digest[i]);
  return std::string(out, 2 * kPGSMD5DigestLength);
}

}  // namespace vsec
