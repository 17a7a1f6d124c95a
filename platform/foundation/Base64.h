// Base64 (RFC 4648): the one coder behind every SDK's Base64 helpers.
//
// Encoding never breaks lines. Strict decoding accepts only canonical text
// and says what is wrong with anything else; the SDKs whose decoders are
// deliberately forgiving build on decodeLenient() and isAlphabetCharacter().
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace pf::base64 {

enum class Alphabet {
  kStandard,  // "A"-"Z", "a"-"z", "0"-"9", "+", "/"
  kUrlSafe,   // the same with "-" and "_" for "+" and "/"
};

// Whether `c` is one of the 64 characters of `alphabet` ("=" is not).
bool isAlphabetCharacter(char c, Alphabet alphabet = Alphabet::kStandard);

struct EncodeOptions {
  Alphabet alphabet = Alphabet::kStandard;
  // "=" up to a multiple of four characters.
  bool padded = true;
};

std::string encode(std::string_view bytes, EncodeOptions options = {});
std::string encode(const void* bytes, std::size_t length, EncodeOptions options = {});
inline std::string encode(const pf::Data& data, EncodeOptions options = {}) {
  return encode(data.data(), data.size(), options);
}

// Blanks as the platform's text services know them: tab, line feed,
// vertical tab, form feed, carriage return and space.
inline constexpr std::string_view kAsciiBlanks = "\t\n\v\f\r ";

struct DecodeOptions {
  Alphabet alphabet = Alphabet::kStandard;
  // When false, the "=" padding may be left out (it must still be right
  // where it is written).
  bool paddingRequired = true;
  // Bytes skipped wherever they stand, between the padding characters too.
  std::string_view skipped = {};
};

// Why a text is not Base64, and at which byte offset of the input.
struct DecodeError {
  enum class Kind {
    kInvalidCharacter,  // a byte neither in the alphabet, "=" nor skipped
    kLoneCharacter,     // a last group of one character, which holds no byte
    kMissingPadding,    // padding required but the last group is short
    kBadPadding,        // "=" after fewer than two characters of a group, or one "=" too few
    kTextAfterPadding,  // anything but skipped bytes after the padding
    kNonZeroSpareBits,  // the unused bits of the last group are not zero
  };
  Kind kind = Kind::kInvalidCharacter;
  std::size_t offset = 0;

  // "invalid character at offset 3" and the like.
  std::string message() const;
};

// Canonical Base64 to bytes (an empty text gives empty data). Nothing, and
// `*error` set, for any text that is not the one encoding of its bytes.
std::optional<pf::Data> decode(std::string_view text, DecodeOptions options = {},
                               DecodeError* error = nullptr);

// The forgiving reading of hand-made text (PEM bodies and the like): every
// byte outside the alphabet is skipped, "=" included, the characters decode
// as one unpadded run, and bits that do not fill a last byte are dropped.
pf::Data decodeLenient(std::string_view text, Alphabet alphabet = Alphabet::kStandard);

}  // namespace pf::base64
