// The digit code's pieces: MD5 written after RFC 1321 (OpenSSL as the
// oracle, and the RFC's own test suite), the hex-to-digits rule and the
// six-digit code of time, device id and token.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "VsecSecurity/tsc/codes/DIVIZAlgorithmKit.h"
#include "VsecSecurity/tsc/codes/PGSMD5.h"
#include "VsecSecurity/tsc/codes/internal/AlgorithmPackage.h"

namespace vsec {
namespace {

// Independent reference for the digests. Each byte is written high half first in lower case, so
// 0xd4 becomes "d4", and length holds the digest's real size because the buffer is sized for the
// largest digest.
std::string opensslMD5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string ours(const std::string& bytes) {
  std::uint8_t digest[kPGSMD5DigestLength];
  PGSMD5Digest(bytes.data(), bytes.size(), digest);
  return PGSMD5HexString(digest);
}

// Every input is checked twice, against the fixed text and against OpenSSL. The fixed texts also
// prove the helper above, which later tests use as their only reference.
TEST(PGSMD5, Rfc1321SuiteMatchesTheRfcAndOpenSSL) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, expected] : suite) {
    EXPECT_EQ(ours(input), expected) << '"' << input << '"';
    EXPECT_EQ(ours(input), opensslMD5(input)) << '"' << input << '"';
  }
}

// Every length around the 56- and 64-byte boundaries of padding, fed whole
// and in two pieces split at every point, with bytes of every value.
TEST(PGSMD5, PiecesAndPaddingBoundariesMatchOpenSSL) {
  // A fixed seed gives the same bytes on each run, so a failing length and split can be
  // reproduced.
  std::mt19937 random(1321);
  // Padding adds one byte and an 8-byte length, so 55 bytes still fit a single 64-byte block while
  // 56 need a second. Going up to 200 passes this edge in several blocks.
  for (std::size_t length = 0; length <= 200; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    const std::string expected = opensslMD5(bytes);
    ASSERT_EQ(ours(bytes), expected) << length;
    // Up to 70 bytes each split point is tried, both ends included, so either piece may be empty.
    // Longer inputs step by 7 to save time: 200 bytes are split at 0, 7 and so on up to 196.
    for (std::size_t split = 0; split <= length; split += (length > 70 ? 7 : 1)) {
      PGSMD5Context context;
      PGSMD5Init(&context);
      PGSMD5Update(&context, reinterpret_cast<const std::uint8_t*>(bytes.data()), split);
      PGSMD5Update(&context, reinterpret_cast<const std::uint8_t*>(bytes.data()) + split, length - split);
      std::uint8_t digest[kPGSMD5DigestLength];
      PGSMD5Final(digest, &context);
      ASSERT_EQ(PGSMD5HexString(digest), expected) << length << " split at " << split;
    }
  }
}

// Letters are skipped and the first six decimal digits are kept: "3fa90b27c1..." gives 3, 9, 0, 2,
// 7, 1. With only 1 and 2 present the code is filled on the right to "120000", with no digits it
// is all zeros, and ten digits are cut to six.
TEST(DigitCode, HexDigitsInOrderFilledWithZeros) {
  const std::pair<std::string, std::string> cases[] = {
      {"3fa90b27c1d2e3f4a5b6c7d8e9f0a1b2", "390271"},
      {"abcdefabcdefabcdefabcdefabcde1f2", "120000"},
      {"abcdefabcdefabcdefabcdefabcdefab", "000000"},
      {"0123456789", "012345"},
  };
  for (const auto& [hex, digits] : cases) EXPECT_EQ(algorithm_internal::digitCodeFromHex(hex), digits) << hex;
}

TEST(DigitCode, SixDigitsOfTheDigestOfTimeDeviceAndToken) {
  auto kit = DIVIZAlgorithmKit::sharedInstance();
  // The arguments come as device, time, token, but the digested text is time, device, token with
  // nothing in between: "1700000000dev-1tok". Changing that order changes every code.
  const auto code = kit->genTokenWithDeviceId(std::string("dev-1"), std::string("1700000000"), std::string("tok"));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, algorithm_internal::digitCodeFromHex(opensslMD5("1700000000dev-1tok")));

  // Past the 255 bytes the phone's buffer held, the whole text still counts.
  const std::string longToken(300, 't');
  // The digested text is 302 bytes here, the two characters of "1d" and 300 of token. Cutting it
  // short would give another digest.
  const auto longCode = kit->genTokenWithDeviceId(std::string("d"), std::string("1"), longToken);
  ASSERT_TRUE(longCode);
  EXPECT_EQ(*longCode, algorithm_internal::digitCodeFromHex(opensslMD5("1d" + longToken)));

  // Each of the three texts is left out in turn, and one missing is enough to get no code instead
  // of a code made from the rest.
  EXPECT_FALSE(kit->genTokenWithDeviceId(std::nullopt, std::string("1"), std::string("t")));
  EXPECT_FALSE(kit->genTokenWithDeviceId(std::string("d"), std::nullopt, std::string("t")));
  EXPECT_FALSE(kit->genTokenWithDeviceId(std::string("d"), std::string("1"), std::nullopt));
  // Empty texts are texts.
  EXPECT_EQ(kit->genTokenWithDeviceId(std::string(), std::string(), std::string()),
            algorithm_internal::digitCodeFromHex(opensslMD5("")));
}

TEST(DigitCode, PackageVersionTexts) {
  EXPECT_EQ(algorithm_internal::versionText(pf::Value(1)), "1");
  EXPECT_EQ(algorithm_internal::versionText(pf::Value(2.5)), "2.5");
  EXPECT_EQ(algorithm_internal::versionText(pf::Value("12")), "12");
  // Refused are texts with a slash, an empty text, a negative number, a boolean (not read as 1),
  // nil and null. A dot must have digits after it and may occur once, so "1." and "1.2.3" fail
  // where 2.5 passes.
  for (const pf::Value& bad : {pf::Value("../x"), pf::Value("1/2"), pf::Value(""), pf::Value(-1), pf::Value(true),
                               pf::Value(), pf::Value::null(), pf::Value("1."), pf::Value("1.2.3")}) {
    EXPECT_FALSE(algorithm_internal::versionText(bad)) << bad.description();
  }
}

}  // namespace
}  // namespace vsec
