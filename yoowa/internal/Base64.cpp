#include "yoowa/internal/Base64.h"

#include <cstring>
#include <string>

#include "platform/foundation/Base64.h"

namespace yoowa::base64 {

std::ptrdiff_t ywBase64EncodeBytes(const std::uint8_t* in, char* out, std::size_t n) {
  if (n == 0) return 0;
  const std::string text = pf::base64::encode(in, n);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return static_cast<std::ptrdiff_t>(text.size());
}

std::ptrdiff_t ywBase64DecodeBytes(const char* in, std::uint8_t* out, std::size_t n) {
  if (n == 0) return 0;
  // Whole groups of four only; a character outside the alphabet ("=" and
  // bytes of 128 and above included) counts as value 0, the value of "A".
  const std::size_t groups = n / 4;
  std::string letters(in, groups * 4);
  for (char& c : letters) {
    if (!pf::base64::isAlphabetCharacter(c)) c = 'A';
  }
  const pf::Data bytes = pf::base64::decodeLenient(letters);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  out[groups * 3] = 0;
  auto length = static_cast<std::ptrdiff_t>(groups * 3);
  for (std::size_t i = n; i > 0 && in[i - 1] == '='; --i) --length;
  return length;
}

}  // namespace yoowa::base64
