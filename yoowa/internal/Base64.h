// The SDK's own Base64 routines. Encoding pads to a multiple of four and
// never breaks lines. Decoding is lenient by design: no alphabet check, no
// white space skipped (a line break decodes as value 0), characters past the
// last whole group of four ignored, one byte dropped per trailing "=". Every
// byte outside the alphabet, including bytes of 128 and above, has value 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yoowa::base64 {

// Writes 4 * ceil(n / 3) characters and a NUL to `out` (room for that many
// plus one); returns the number of characters, 0 for n of 0.
std::ptrdiff_t ywBase64EncodeBytes(const std::uint8_t* in, char* out, std::size_t n);
// Writes 3 * (n / 4) bytes and a NUL at that position to `out` (room for
// that many plus one); returns the decoded length, which may be 0 or
// negative for input made only of "=".
std::ptrdiff_t ywBase64DecodeBytes(const char* in, std::uint8_t* out, std::size_t n);

}  // namespace yoowa::base64
