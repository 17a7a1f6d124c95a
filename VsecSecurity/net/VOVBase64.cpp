#include "VsecSecurity/net/VOVBase64.h"

#include <array>

namespace vsec {
namespace {

constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 99;

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::uint8_t, 256>;

// The exact inverse of an alphabet; every other byte is invalid.
constexpr DecodeTable makeDecodeTable(const char (&alphabet)[65]) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr DecodeTable kStandardDecode = makeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kWebSafeDecode = makeDecodeTable(kWebSafeAlphabet);

constexpr std::array<bool, 256> makeBlankTable() {
  std::array<bool, 256> table{};
  for (int c : {9, 10, 11, 12, 13, 32, 160, 255}) table[static_cast<std::size_t>(c)] = true;
  return table;
}

constexpr std::array<bool, 256> kBlank = makeBlankTable();

std::size_t encodedLength(std::size_t n, bool padded) {
  return padded ? (n + 2) / 3 * 4 : (n * 8 + 5) / 6;
}

// Writes the Base64 of `src` into `dest`; the number of characters written,
// 0 when there is nothing to encode or `dest` is too small.
std::size_t baseEncode(const std::uint8_t* src, std::size_t srcLen, char* dest, std::size_t destLen,
                       const char* charset, bool padded) {
  if (!src || !dest || srcLen == 0) return 0;
  if (destLen < encodedLength(srcLen, padded)) return 0;
  std::size_t out = 0;
  std::size_t i = 0;
  for (; i + 3 <= srcLen; i += 3) {
    const std::uint8_t a = src[i], b = src[i + 1], c = src[i + 2];
    dest[out++] = charset[a >> 2];
    dest[out++] = charset[((a & 0x03) << 4) | (b >> 4)];
    dest[out++] = charset[((b & 0x0f) << 2) | (c >> 6)];
    dest[out++] = charset[c & 0x3f];
  }
  const std::size_t rest = srcLen - i;
  if (rest == 1) {
    const std::uint8_t a = src[i];
    dest[out++] = charset[a >> 2];
    dest[out++] = charset[(a & 0x03) << 4];
    if (padded) {
      dest[out++] = kPad;
      dest[out++] = kPad;
    }
  } else if (rest == 2) {
    const std::uint8_t a = src[i], b = src[i + 1];
    dest[out++] = charset[a >> 2];
    dest[out++] = charset[((a & 0x03) << 4) | (b >> 4)];
    dest[out++] = charset[(b & 0x0f) << 2];
    if (padded) dest[out++] = kPad;
  }
  return out;
}

// Decodes `src` (up to `srcLen` bytes or a zero byte) into `dest`; the number
// of bytes written, 0 on malformed input or when `dest` is too small.
std::size_t baseDecode(const std::uint8_t* src, std::size_t srcLen, std::uint8_t* dest,
                       std::size_t destLen, const DecodeTable& table, bool requirePadding) {
  if (!src || !dest) return 0;
  std::size_t pos = 0;
  std::size_t out = 0;
  int state = 0;            // data characters of the current group so far
  std::uint8_t spare = 0;   // bits of the group not yet making a whole byte
  bool sawPad = false;

  auto put = [&](std::uint8_t byte) {
    if (out >= destLen) return false;
    dest[out++] = byte;
    return true;
  };

  for (; pos < srcLen && src[pos] != 0; ++pos) {
    const std::uint8_t ch = src[pos];
    if (kBlank[ch]) continue;
    if (ch == kPad) {
      sawPad = true;
      ++pos;
      break;
    }
    const std::uint8_t v = table[ch];
    if (v == kInvalid) return 0;
    switch (state) {
      case 0:
        spare = static_cast<std::uint8_t>(v << 2);
        state = 1;
        break;
      case 1:
        if (!put(static_cast<std::uint8_t>(spare | (v >> 4)))) return 0;
        spare = static_cast<std::uint8_t>((v & 0x0f) << 4);
        state = 2;
        break;
      case 2:
        if (!put(static_cast<std::uint8_t>(spare | (v >> 2)))) return 0;
        spare = static_cast<std::uint8_t>((v & 0x03) << 6);
        state = 3;
        break;
      default:
        if (!put(static_cast<std::uint8_t>(spare | v))) return 0;
        spare = 0;
        state = 0;
        break;
    }
  }

  if (sawPad) {
    if (state != 2 && state != 3) return 0;
    if (state == 2) {
      // One data byte in the group: a second "=" must follow.
      while (pos < srcLen && src[pos] != 0 && kBlank[src[pos]]) ++pos;
      if (pos >= srcLen || src[pos] != kPad) return 0;
      ++pos;
    }
    for (; pos < srcLen && src[pos] != 0; ++pos) {
      if (!kBlank[src[pos]]) return 0;
    }
  } else if (requirePadding ? state != 0 : state == 1) {
    return 0;
  }
  // Bits that do not fill a byte must be zero, so that every text decodes
  // from exactly one encoding.
  if (state != 0 && spare != 0) return 0;
  return out;
}

std::optional<pf::Data> encode(const void* bytes, std::size_t length, const char* charset, bool padded) {
  if (!bytes || length == 0) return std::nullopt;
  std::string text(encodedLength(length, padded), '\0');
  std::size_t n = baseEncode(static_cast<const std::uint8_t*>(bytes), length, text.data(), text.size(),
                             charset, padded);
  if (n == 0) return std::nullopt;
  return pf::Data(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

std::optional<pf::Data> decode(const void* bytes, std::size_t length, const DecodeTable& table,
                               bool requirePadding) {
  if (!bytes || length == 0) return std::nullopt;
  pf::Data out(3 * ((length + 3) / 4));
  std::size_t n = baseDecode(static_cast<const std::uint8_t*>(bytes), length, out.data(), out.size(),
                             table, requirePadding);
  if (n == 0) return std::nullopt;
  out.resize(n);
  return out;
}

std::optional<std::string> asString(const std::optional<pf::Data>& data) {
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<pf::Data> VOVBase64::encodeData(const pf::Data& data) {
  return encode(data.data(), data.size(), kStandardAlphabet, true);
}

std::optional<pf::Data> VOVBase64::decodeData(const pf::Data& data) {
  return decode(data.data(), data.size(), kStandardDecode, true);
}

std::optional<pf::Data> VOVBase64::encodeBytes(const void* bytes, std::size_t length) {
  return encode(bytes, length, kStandardAlphabet, true);
}

std::optional<pf::Data> VOVBase64::decodeBytes(const void* bytes, std::size_t length) {
  return decode(bytes, length, kStandardDecode, true);
}

std::optional<std::string> VOVBase64::stringByEncodingData(const pf::Data& data) {
  return asString(encodeData(data));
}

std::optional<std::string> VOVBase64::stringByEncodingBytes(const void* bytes, std::size_t length) {
  return asString(encodeBytes(bytes, length));
}

std::optional<pf::Data> VOVBase64::decodeString(std::string_view string) {
  if (!isAscii(string)) return std::nullopt;
  return decode(string.data(), string.size(), kStandardDecode, true);
}

std::optional<pf::Data> VOVBase64::webSafeEncodeData(const pf::Data& data, bool padded) {
  return encode(data.data(), data.size(), kWebSafeAlphabet, padded);
}

std::optional<pf::Data> VOVBase64::webSafeDecodeData(const pf::Data& data) {
  return decode(data.data(), data.size(), kWebSafeDecode, false);
}

std::optional<pf::Data> VOVBase64::webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded) {
  return encode(bytes, length, kWebSafeAlphabet, padded);
}

std::optional<pf::Data> VOVBase64::webSafeDecodeBytes(const void* bytes, std::size_t length) {
  return decode(bytes, length, kWebSafeDecode, false);
}

std::optional<std::string> VOVBase64::stringByWebSafeEncodingData(const pf::Data& data, bool padded) {
  return asString(webSafeEncodeData(data, padded));
}

std::optional<std::string> VOVBase64::stringByWebSafeEncodingBytes(const void* bytes, std::size_t length,
                                                                   bool padded) {
  return asString(webSafeEncodeBytes(bytes, length, padded));
}

std::optional<pf::Data> VOVBase64::webSafeDecodeString(std::string_view string) {
  if (!isAscii(string)) return std::nullopt;
  return decode(string.data(), string.size(), kWebSafeDecode, false);
}

}  // namespace vsec
