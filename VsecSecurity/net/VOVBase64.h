// VOVBase64 — the security SDK's Base64 coder: the standard alphabet with
// "=" padding, and the URL-safe alphabet ("-" and "_") with padding optional.
// No line breaks are ever written. Decoding skips blanks (tab, line feed,
// vertical tab, form feed, carriage return, space, and the bytes 160 and 255)
// anywhere and fails on every other byte outside the alphabet, on bad
// padding, on a lone final character and on non-zero spare bits.
//
// Every operation gives nothing (nullopt) where the coder produces no byte,
// empty input included. Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace vsec {

class VOVBase64 {
 public:
  VOVBase64() = delete;

  // Standard alphabet, padding written on encoding and required on decoding.
  static std::optional<pf::Data> encodeData(const pf::Data& data);
  static std::optional<pf::Data> decodeData(const pf::Data& data);
  static std::optional<pf::Data> encodeBytes(const void* bytes, std::size_t length);
  static std::optional<pf::Data> decodeBytes(const void* bytes, std::size_t length);
  static std::optional<std::string> stringByEncodingData(const pf::Data& data);
  static std::optional<std::string> stringByEncodingBytes(const void* bytes, std::size_t length);
  // Nothing for text that is not ASCII.
  static std::optional<pf::Data> decodeString(std::string_view string);

  // URL-safe alphabet, padding as asked on encoding and optional on decoding.
  static std::optional<pf::Data> webSafeEncodeData(const pf::Data& data, bool padded);
  static std::optional<pf::Data> webSafeDecodeData(const pf::Data& data);
  static std::optional<pf::Data> webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded);
  static std::optional<pf::Data> webSafeDecodeBytes(const void* bytes, std::size_t length);
  static std::optional<std::string> stringByWebSafeEncodingData(const pf::Data& data, bool padded);
  static std::optional<std::string> stringByWebSafeEncodingBytes(const void* bytes, std::size_t length,
                                                                 bool padded);
  // Nothing for text that is not ASCII.
  static std::optional<pf::Data> webSafeDecodeString(std::string_view string);
};

}  // namespace vsec
