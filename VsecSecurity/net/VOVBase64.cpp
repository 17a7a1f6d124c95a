/*
 * Wraps the platform Base64 coder for two alphabets and for raw bytes, data objects and strings.
 * The public methods only choose the alphabet and padding rule; the work passes through one encode
 * and one decode helper, which turn null, empty or undecodable input into nullopt. String results
 * are made from the encoded bytes, while string inputs must first pass an ASCII check. No state is
 * kept between calls.
 */
#include "VsecSecurity/net/VOVBase64.h"

#include "platform/foundation/Base64.h"

namespace vsec {
namespace {

// The blanks the SDK's decoder skips: the ASCII ones and the bytes 160 and 255.
constexpr std::string_view kBlanks = "\t\n\v\f\r \xA0\xFF";

std::optional<pf::Data> encode(const void* bytes, std::size_t length, pf::base64::Alphabet alphabet, bool padded) {
  if (!bytes || length == 0) return std::nullopt;
  // For the single byte 0xFF the standard padded form is "/w==" and the URL-safe unpadded form is
  // "_w".
  const std::string text = pf::base64::encode(bytes, length, {.alphabet = alphabet, .padded = padded});
  return pf::Data(text.begin(), text.end());
}

// Input is read up to its length or its first zero byte; no bytes decoded
// is nothing, as is every malformed text.
std::optional<pf::Data> decode(const void* bytes, std::size_t length, pf::base64::Alphabet alphabet,
                               bool requirePadding) {
  if (!bytes || length == 0) return std::nullopt;
  std::string_view text(static_cast<const char*>(bytes), length);
  // Without a zero byte, find gives npos and the whole text is kept. With one, the eight bytes
  // "TQ==", zero, "xyz" are read as "TQ==" and decode to "M".
  text = text.substr(0, text.find('\0'));
  std::optional<pf::Data> out = pf::base64::decode(
      text, {.alphabet = alphabet, .paddingRequired = requirePadding, .skipped = kBlanks});
  // Text made up only of blanks holds no data, so it ends here as nullopt and not as an empty
  // result.
  if (!out || out->empty()) return std::nullopt;
  return out;
}

constexpr auto kStandard = pf::base64::Alphabet::kStandard;
constexpr auto kWebSafe = pf::base64::Alphabet::kUrlSafe;

std::optional<std::string> asString(const std::optional<pf::Data>& data) {
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

bool isAscii(std::string_view s) {
  // The bytes must be read as unsigned: as a signed char, 0xA0 would be -96 and never reach 0x80.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<pf::Data> VOVBase64::encodeData(const pf::Data& data) {
  return encode(data.data(), data.size(), kStandard, true);
}

std::optional<pf::Data> VOVBase64::decodeData(const pf::Data& data) {
  return decode(data.data(), data.size(), kStandard, true);
}

std::optional<pf::Data> VOVBase64::encodeBytes(const void* bytes, std::size_t length) {
  return encode(bytes, length, kStandard, true);
}

std::optional<pf::Data> VOVBase64::decodeBytes(const void* bytes, std::size_t length) {
  return decode(bytes, length, kStandard, true);
}

std::optional<std::string> VOVBase64::stringByEncodingData(const pf::Data& data) {
  return asString(encodeData(data));
}

std::optional<std::string> VOVBase64::stringByEncodingBytes(const void* bytes, std::size_t length) {
  return asString(encodeBytes(bytes, length));
}

std::optional<pf::Data> VOVBase64::decodeString(std::string_view string) {
  // Stricter than decodeBytes, which skips the bytes 160 and 255 as blanks: "TQ==" followed by
  // 0xA0 decodes there but gives nothing here. The whole string is checked, even what follows a
  // zero byte.
  if (!isAscii(string)) return std::nullopt;
  return decode(string.data(), string.size(), kStandard, true);
}

std::optional<pf::Data> VOVBase64::webSafeEncodeData(const pf::Data& data, bool padded) {
  return encode(data.data(), data.size(), kWebSafe, padded);
}

std::optional<pf::Data> VOVBase64::webSafeDecodeData(const pf::Data& data) {
  // Passing false makes padding optional, so "_w" and "_w==" both decode to 0xFF.
  return decode(data.data(), data.size(), kWebSafe, false);
}

std::optional<pf::Data> VOVBase64::webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded) {
  return encode(bytes, length, kWebSafe, padded);
}

std::optional<pf::Data> VOVBase64::webSafeDecodeBytes(const void* bytes, std::size_t length) {
  return decode(bytes, length, kWebSafe, false);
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
  return decode(string.data(), string.size(), kWebSafe, false);
}

}  // namespace vsec
