/*
 * Pins the Base64 encoder and its two decoders against literal texts. Cases run through encode(),
 * decode() and decodeLenient(), and asText() turns the optional results into strings that can be
 * compared. Strict decoding refuses malformed text with a kind and an offset, while lenient
 * decoding drops what it cannot use. The tests share only constants, so their order does not
 * matter.
 */
#include "platform/foundation/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace pf::base64 {
namespace {

std::string asText(const std::optional<pf::Data>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

const DecodeOptions kUnpadded{.paddingRequired = false};

// RFC 4648, section 10.
TEST(Base64, TheStandardVectorsEncodeAndDecodeBothWays) {
  struct Case {
    const char* bytes;
    const char* padded;
    const char* unpadded;
  };
  const Case cases[] = {
      {"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.padded, encode(std::string_view(c.bytes)));
    EXPECT_EQ(c.unpadded, encode(std::string_view(c.bytes), {.padded = false}));
    EXPECT_EQ(c.bytes, asText(decode(c.padded)));
    EXPECT_EQ(c.bytes, asText(decode(c.padded, kUnpadded)));
    EXPECT_EQ(c.bytes, asText(decode(c.unpadded, kUnpadded)));
    EXPECT_EQ(c.bytes, asText(decodeLenient(c.padded)));
    EXPECT_EQ(c.bytes, asText(decodeLenient(c.unpadded)));
  }
}

TEST(Base64, EveryByteValueRoundTripsInBothAlphabets) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Groups take three bytes, so 256 leaves one byte over (85 * 3 + 1), 255 leaves none and 254
  // leaves two (84 * 3 + 2).
  for (std::size_t cut : {256u, 255u, 254u}) {  // each length of the last group
    const std::string bytes = all.substr(0, cut);
    const std::string standard = encode(bytes);
    const std::string urlSafe = encode(bytes, {.alphabet = Alphabet::kUrlSafe, .padded = false});
    EXPECT_EQ(std::string::npos, standard.find_first_of("-_"));
    EXPECT_EQ(std::string::npos, urlSafe.find_first_of("+/="));
    EXPECT_EQ(bytes, asText(decode(standard)));
    EXPECT_EQ(bytes, asText(decode(urlSafe, {.alphabet = Alphabet::kUrlSafe, .paddingRequired = false})));
  }
}

TEST(Base64, TheAlphabetsDifferOnlyInTheirLastTwoCharacters) {
  // The bits 11111011 11111111 split into 111110, 111111 and 1111, filled up to 111100: the values
  // 62, 63 and 60. Only 62 and 63 are spelled differently in the two alphabets; 60 is "8" in both.
  const std::string bytes = "\xFB\xFF";
  EXPECT_EQ("+/8=", encode(bytes));
  EXPECT_EQ("-_8=", encode(bytes, {.alphabet = Alphabet::kUrlSafe}));
  EXPECT_EQ(bytes, asText(decode("-_8=", {.alphabet = Alphabet::kUrlSafe})));
  EXPECT_FALSE(decode("-_8="));
  EXPECT_FALSE(decode("+/8=", {.alphabet = Alphabet::kUrlSafe}));
  // The byte 0x80 is negative where char is signed, so a lookup by character has to cope with it.
  for (char c : std::string("=!. \n\x80")) EXPECT_FALSE(isAlphabetCharacter(c)) << int(c);
  EXPECT_TRUE(isAlphabetCharacter('+'));
  EXPECT_TRUE(isAlphabetCharacter('_', Alphabet::kUrlSafe));
}

TEST(Base64, MalformedTextIsRefusedWithWhatAndWhere) {
  using Kind = DecodeError::Kind;
  struct Case {
    const char* text;
    DecodeOptions options;
    Kind kind;
    std::size_t offset;
  };
  const DecodeOptions blanks{.skipped = kAsciiBlanks};
  // Offsets count in the text as given, skipped bytes included, so the "9" in "Zm 9= " is at 3.
  // Where something is lacking, the offset is the text's length, as 2 for "Zg". Spare bits are the
  // low bits of the last character that fill no byte: "h" is 33 (100001), and its low four bits
  // 0001 would have to be zero, as they are in "g" (100000).
  const Case cases[] = {
      {"Zm9v!mFy", {}, Kind::kInvalidCharacter, 4},
      {"Zm9v\nYmFy", {}, Kind::kInvalidCharacter, 4},  // blanks only when asked
      {"Zm9v\xC3\xA9", {}, Kind::kInvalidCharacter, 4},
      {"Zm9vY", kUnpadded, Kind::kLoneCharacter, 5},
      {"Zm9vY===", {}, Kind::kBadPadding, 5},
      {"=", {}, Kind::kBadPadding, 0},
      {"Zg=", {}, Kind::kBadPadding, 3},
      {"Zg=", kUnpadded, Kind::kBadPadding, 3},  // padding, once begun, must be whole
      {"Zg", {}, Kind::kMissingPadding, 2},
      {"Zm8", {}, Kind::kMissingPadding, 3},
      {"Zg==Zg==", {}, Kind::kTextAfterPadding, 4},
      {"Zm8==", {}, Kind::kTextAfterPadding, 4},
      {"Zh==", {}, Kind::kNonZeroSpareBits, 1},
      {"Zm9=", {}, Kind::kNonZeroSpareBits, 2},
      {"Zm 9= ", blanks, Kind::kNonZeroSpareBits, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DecodeError error;
    EXPECT_FALSE(decode(c.text, c.options, &error));
    EXPECT_EQ(c.kind, error.kind);
    EXPECT_EQ(c.offset, error.offset);
  }
  DecodeError error;
  EXPECT_FALSE(decode("Zm9v!", {}, &error));
  EXPECT_EQ("invalid character at offset 4", error.message());
}

TEST(Base64, SkippedBytesMayStandAnywhereEvenWithinThePadding) {
  const DecodeOptions blanks{.skipped = kAsciiBlanks};
  EXPECT_EQ("foob", asText(decode(" Zm9v\r\nYg = =\t", blanks)));
  EXPECT_EQ("", asText(decode(" \n", blanks)));
}

TEST(Base64, LenientDecodingSkipsWhatIsNotInTheAlphabet) {
  struct Case {
    const char* text;
    const char* bytes;
  };
  const Case cases[] = {
      {"Zm9v\nYmFy", "foobar"},   // line breaks
      {"Zm9v!*Ym Fy", "foobar"},  // stray text
      {"Zm9v==YmFy", "foobar"},   // "=" does not end the run
      {"Zm9vY", "foo"},           // a lone last character holds no byte
      {"Zh", "f"},                // spare bits are dropped
      {"\xC3\xA9Zg", "f"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, asText(decodeLenient(c.text))) << c.text;
  // Under the standard alphabet "-" and "_" would be skipped, and the "8" left alone would hold no
  // byte.
  EXPECT_EQ("\xFB\xFF", asText(decodeLenient("-_8", Alphabet::kUrlSafe)));
}

}  // namespace
}  // namespace pf::base64
