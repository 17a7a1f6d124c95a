// Base64 for the mapper's data values.
#include <array>
#include <cstdint>

#include "auth/NSObject+ObjectMap.h"

namespace auth::ObjectMap {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

// Every byte value to its 6-bit value, kPad for "=", kSkip for the rest
// (bytes of non-ASCII characters included).
constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kSkip;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table['='] = kPad;
  return table;
}
constexpr std::array<std::uint8_t, 256> kTable = makeTable();

}  // namespace

pf::Data base64DataFromString(std::string_view text) {
  pf::Data out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint8_t group[4] = {0, 0, 0, 0};
  std::size_t pending = 0;
  for (char ch : text) {
    std::uint8_t value = kTable[static_cast<unsigned char>(ch)];
    if (value == kSkip) continue;
    if (value == kPad) {
      // "=" ends the text: a group of two or three values gives its one or
      // two bytes; a lone value (not valid Base64) gives its six bits.
      if (pending == 1) out.push_back(static_cast<std::uint8_t>(group[0] << 2));
      if (pending >= 2) out.push_back(static_cast<std::uint8_t>((group[0] << 2) | (group[1] >> 4)));
      if (pending == 3) {
        out.push_back(static_cast<std::uint8_t>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
      }
      return out;
    }
    group[pending++] = value;
    if (pending == 4) {
      out.push_back(static_cast<std::uint8_t>((group[0] << 2) | (group[1] >> 4)));
      out.push_back(static_cast<std::uint8_t>(((group[1] & 0x0F) << 4) | (group[2] >> 2)));
      out.push_back(static_cast<std::uint8_t>(((group[2] & 0x03) << 6) | group[3]));
      pending = 0;
    }
  }
  return out;
}

std::optional<std::string> encodeBase64WithData(const pf::Data& data) {
  if (data.empty()) return std::nullopt;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t n = data[i] << 16;
    if (rest == 2) n |= data[i + 1] << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace auth::ObjectMap
