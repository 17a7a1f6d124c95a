// The security SDK's Base64 coder and MD5 convenience: known answers from
// RFC 1321 and the system's base64/basenc tools, and the decoder's rules on
// padding, blanks, spare bits and stray bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "VsecSecurity/net/VOVBase64.h"
#include "VsecSecurity/net/VOVUtils.h"
#include "platform/crypto/Crypto.h"
#include "tests/support/TestSupport.h"

namespace {

using vsec::VOVBase64;
using vsec::VOVUtils;

pf::Data bytes(std::string_view s) { return pf::Data(s.begin(), s.end()); }

std::optional<std::string> text(const std::optional<pf::Data>& d) {
  if (!d) return std::nullopt;
  return std::string(d->begin(), d->end());
}

// The standard output of `command` run on the contents of `input`.
std::string runTool(const std::string& command, const std::string& input) {
  pf::testing::TempDir dir;
  pf::testing::writeFile(dir.file("in"), input);
  std::string out;
  FILE* p = ::popen((command + " < '" + dir.file("in") + "'").c_str(), "r");
  if (!p) return "";
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(VOVBase64Test, AgreesWithTheSystemToolsOnRandomData) {
  for (std::size_t length : {1, 2, 3, 4, 5, 31, 32, 33, 200, 1001}) {
    SCOPED_TRACE(length);
    const pf::Data data = pf::crypto::randomBytes(length);
    const std::string input(data.begin(), data.end());
    const std::string standard = runTool("base64 -w0", input);
    const std::string webSafe = runTool("basenc --base64url -w0", input);
    ASSERT_FALSE(standard.empty());

    EXPECT_EQ(VOVBase64::stringByEncodingData(data), standard);
    EXPECT_EQ(VOVBase64::decodeString(standard), data);
    EXPECT_EQ(VOVBase64::stringByWebSafeEncodingData(data, true), webSafe);
    EXPECT_EQ(VOVBase64::webSafeDecodeString(webSafe), data);
    // Unpadded URL-safe text decodes as well.
    std::string unpadded = webSafe.substr(0, webSafe.find('='));
    EXPECT_EQ(VOVBase64::stringByWebSafeEncodingData(data, false), unpadded);
    EXPECT_EQ(VOVBase64::webSafeDecodeString(unpadded), data);
  }
}

TEST(VOVBase64Test, SingleByteAndEmptyInput) {
  const pf::Data zero{0};
  EXPECT_EQ(VOVBase64::stringByEncodingData(zero), "AA==");
  EXPECT_EQ(VOVBase64::stringByWebSafeEncodingData(zero, false), "AA");
  EXPECT_EQ(text(VOVBase64::encodeBytes(zero.data(), 1)), "AA==");
  EXPECT_EQ(text(VOVBase64::webSafeEncodeBytes(zero.data(), 1, true)), "AA==");

  EXPECT_EQ(VOVBase64::stringByEncodingData({}), std::nullopt);
  EXPECT_EQ(VOVBase64::encodeBytes(nullptr, 3), std::nullopt);
  EXPECT_EQ(VOVBase64::webSafeEncodeData({}, true), std::nullopt);
  EXPECT_EQ(VOVBase64::decodeString(""), std::nullopt);
  EXPECT_EQ(VOVBase64::webSafeDecodeData({}), std::nullopt);
  // Only blanks: nothing produced.
  EXPECT_EQ(VOVBase64::decodeString(" \n\t"), std::nullopt);
}

TEST(VOVBase64Test, DecodingRules) {
  struct Case {
    const char* input;
    std::optional<std::string> standard;  // decodeString
    std::optional<std::string> webSafe;   // webSafeDecodeString
  };
  const std::optional<std::string> fail;
  const Case cases[] = {
      {"AA", fail, std::string(1, '\0')},           // padding required only by the standard coder
      {"AA==", std::string(1, '\0'), std::string(1, '\0')},
      {"AA=", fail, fail},                          // one "=" after a two-character group
      {"AB==", fail, fail},                         // spare bits not zero
      {"AB", fail, fail},
      {"AAB=", fail, fail},                         // spare bits of a three-character group
      {"AAA=", std::string(2, '\0'), std::string(2, '\0')},
      {"A", fail, fail},                            // a lone final character
      {"AAAAA", fail, fail},
      {"AAAA=", fail, fail},                        // "=" after a whole group
      {"QUJD", "ABC", "ABC"},
      {"QU JD\n", "ABC", "ABC"},                    // blanks skipped anywhere
      {"\tQ\rU\x0bJ\x0c" "D ", "ABC", "ABC"},
      {"QQ= =", "A", "A"},                          // blanks between the two "="
      {"QQ== \n", "A", "A"},
      {"QQ==QQ==", fail, fail},                     // text after the padding
      {"QU*JD", fail, fail},                        // an asterisk anywhere
      {"QUJD*", fail, fail},
      {"QQ==*", fail, fail},
      {"+/+/", "\xfb\xff\xbf", fail},               // each coder keeps to its alphabet
      {"-_-_", fail, "\xfb\xff\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text(VOVBase64::decodeString(c.input)), c.standard);
    EXPECT_EQ(text(VOVBase64::webSafeDecodeString(c.input)), c.webSafe);
    EXPECT_EQ(text(VOVBase64::decodeData(bytes(c.input))), c.standard);
    EXPECT_EQ(text(VOVBase64::webSafeDecodeData(bytes(c.input))), c.webSafe);
  }
}

TEST(VOVBase64Test, RawBytesStopAtZeroAndSkipTheHighBlanks) {
  // Bytes 160 and 255 are blanks; any other byte above 127 fails.
  const pf::Data withHighBlanks{'Q', 0xA0, 'U', 0xFF, 'J', 'D'};
  EXPECT_EQ(text(VOVBase64::decodeData(withHighBlanks)), "ABC");
  const pf::Data withHighByte{'Q', 0x80, 'U', 'J', 'D'};
  EXPECT_EQ(VOVBase64::decodeData(withHighByte), std::nullopt);
  // Decoding ends at a zero byte: what follows it is not read.
  const pf::Data withZero{'Q', 'U', 'J', 'D', 0, '*'};
  EXPECT_EQ(text(VOVBase64::decodeBytes(withZero.data(), withZero.size())), "ABC");
  // Text that is not ASCII is refused before decoding.
  EXPECT_EQ(VOVBase64::decodeString("QUJD\xc2\xa0"), std::nullopt);
  EXPECT_EQ(VOVBase64::webSafeDecodeString("QUJD\xc2\xa0"), std::nullopt);
}

TEST(VOVUtilsTest, Md5KnownAnswersOfRfc1321) {
  const std::pair<const char*, const char*> suite[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : suite) EXPECT_EQ(VOVUtils::md5(input), digest) << input;
  EXPECT_EQ(VOVUtils::md5(""), std::nullopt);
  // Hashed as a C string: up to the first zero byte.
  EXPECT_EQ(VOVUtils::md5(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(VOVUtilsTest, Base64TextConveniences) {
  EXPECT_EQ(VOVUtils::encodeBase64("时间"), "5pe26Ze0");
  EXPECT_EQ(VOVUtils::decodeBase64("5pe26Ze0"), "时间");
  EXPECT_EQ(VOVUtils::encodeBase64(""), std::nullopt);
  EXPECT_EQ(VOVUtils::decodeBase64("5pe2"), "时");
  EXPECT_EQ(VOVUtils::decodeBase64("/w=="), std::nullopt);  // 0xFF is not UTF-8
  EXPECT_EQ(VOVUtils::decodeBase64("5pe"), std::nullopt);   // padding required
  EXPECT_EQ(VOVUtils::encodeBase64Data(pf::Data{0xfb, 0xff}), "+/8=");
  EXPECT_EQ(VOVUtils::decodeBase64String("+/8="), (pf::Data{0xfb, 0xff}));
}

}  // namespace
