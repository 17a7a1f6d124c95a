#include "yoowa/internal/Base64.h"

#include <array>

namespace yoowa::base64 {
namespace {

constexpr char kEncode[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 128 entries for the 7-bit codes, as the routines were written; a byte of
// 128 or more is looked up through value() and never indexes past the end.
constexpr std::array<std::uint8_t, 128> makeDecodeTable() {
  std::array<std::uint8_t, 128> t{};
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kEncode[i])] = i;
  return t;
}
constexpr auto kDecode = makeDecodeTable();

std::uint8_t value(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < kDecode.size() ? kDecode[u] : 0;
}

}  // namespace

std::ptrdiff_t ywBase64EncodeBytes(const std::uint8_t* in, char* out, std::size_t n) {
  if (n == 0) return 0;
  std::size_t groups = (n + 2) / 3;
  std::size_t length = groups * 4;
  out[length] = '\0';
  for (std::size_t g = 0; g < groups; ++g) {
    std::size_t i = g * 3;
    bool has1 = i + 1 < n, has2 = i + 2 < n;
    std::uint8_t b0 = in[i], b1 = has1 ? in[i + 1] : 0, b2 = has2 ? in[i + 2] : 0;
    char* o = out + g * 4;
    o[0] = kEncode[b0 >> 2];
    o[1] = kEncode[((b0 & 0x03) << 4) | (b1 >> 4)];
    o[2] = has1 ? kEncode[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
    o[3] = has2 ? kEncode[b2 & 0x3f] : '=';
  }
  return static_cast<std::ptrdiff_t>(length);
}

std::ptrdiff_t ywBase64DecodeBytes(const char* in, std::uint8_t* out, std::size_t n) {
  if (n == 0) return 0;
  std::size_t groups = n / 4;
  std::ptrdiff_t length = static_cast<std::ptrdiff_t>(groups * 3);
  out[groups * 3] = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const char* c = in + g * 4;
    std::uint8_t a = value(c[0]), b = value(c[1]), cc = value(c[2]), d = value(c[3]);
    std::uint8_t* o = out + g * 3;
    o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    o[1] = static_cast<std::uint8_t>(((b & 0x0f) << 4) | (cc >> 2));
    o[2] = static_cast<std::uint8_t>(((cc & 0x03) << 6) | d);
  }
  for (std::size_t i = n; i > 0 && in[i - 1] == '='; --i) --length;
  return length;
}

}  // namespace yoowa::base64
