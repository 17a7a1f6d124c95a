/*
 * Checks the text and URL helpers against exact expected results, mostly with literal input and no
 * setup. Some helpers depend on shared objects, so their tests first set the base address, the
 * text measurer or the device. The measurer is taken out again at the end of its test, while the
 * base address and the device values stay set. Marking a file as not backed up needs a real file,
 * which is made in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "auth/HUEGlobalConf.h"
#include "auth/NSString+Common.h"
#include "auth/NSURL+Common.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/Device.h"
#include "tests/support/TestSupport.h"

namespace auth::testing {
namespace {

using namespace auth::Common;

// Units change at powers of 1024: 1023 stays in bytes, 1536 / 1024 is 1.50 KB, and 3 x 1024 x 1024
// x 1024 is 3.00 G.
TEST(StringHelpers, ByteSizeDisplay) {
  EXPECT_EQ(sizeDisplayWithByte(1023), "1023.00 bytes");
  EXPECT_EQ(sizeDisplayWithByte(1536), "1.50 KB");
  EXPECT_EQ(sizeDisplayWithByte(1048576), "1.00 M");
  EXPECT_EQ(sizeDisplayWithByte(3221225472.0), "3.00 G");
}

TEST(StringHelpers, Digests) {
  EXPECT_EQ(md5Str(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Str("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Str("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // The explicit length keeps the zero byte and the text after it in the string; without it the
  // literal would already end at "abc" and the check would prove nothing.
  EXPECT_EQ(md5Str(std::string("abc\0def", 7)), md5Str("abc")) << "up to the first zero byte";
  EXPECT_EQ(sha1Str("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1Str("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1Str("中"), sha1Str(std::string("\xE4\xB8\xAD")));
  EXPECT_EQ(sha1Str(std::string("a\0b", 3)), "4a3dec2d1f8245280855c42db0ee4239f917fdb8")
      << "every byte, zero included";
}

// A blank is encoded as %20, but decoding accepts + for it as well. A real plus is encoded as %2B,
// so it survives a round trip. Bad hex digits and bytes that are not UTF-8, such as %FF, both give
// no value.
TEST(StringHelpers, PercentEncoding) {
  EXPECT_EQ(URLEncoding("a b&c=d"), "a%20b%26c%3Dd");
  EXPECT_EQ(URLEncoding("-._~!*'();:@+$,/?%#[]é"),
            "-._~%21%2A%27%28%29%3B%3A%40%2B%24%2C%2F%3F%25%23%5B%5D%C3%A9");
  EXPECT_EQ(URLDecoding("a+b%20c"), "a b c");
  EXPECT_EQ(URLDecoding("%E4%B8%AD"), "中");
  EXPECT_EQ(URLDecoding("%zz"), std::nullopt);
  EXPECT_EQ(URLDecoding("%FF"), std::nullopt);
}

// A relative path is appended to the base as it stands, so the base brings the slash. A text that
// already starts with http ignores the base, and an empty one gives no URL instead of the bare
// base.
TEST(StringHelpers, CodePathURLs) {
  HUEGlobalConf::sharedInstance().setKNetPath_Code_Base("https://auth.example/base/");
  EXPECT_EQ(urlWithCodePath("images/x.png")->string(), "https://auth.example/base/images/x.png");
  EXPECT_EQ(urlWithCodePath("http://other/x")->string(), "http://other/x");
  EXPECT_EQ(urlWithCodePath(""), std::nullopt);
  EXPECT_EQ(urlWithCodePath("a b"), std::nullopt) << "no valid URL";
}

// White space around a number is allowed, but not inside it, and at least one digit is needed.
// Whole numbers pass the float test as well.
TEST(StringHelpers, NumberTests) {
  struct Case {
    const char* text;
    bool pureInt;
    bool pureFloat;
  };
  for (const Case& c : std::vector<Case>{{"42", true, true},
                                         {"-7", true, true},
                                         {"42 ", true, true},
                                         {" +3\n", true, true},
                                         {"4.2", false, true},
                                         {".5", false, true},
                                         {"1e3", false, true},
                                         {"", false, false},
                                         {"  ", false, false},
                                         {"4x", false, false},
                                         {"-", false, false},
                                         {"1 2", false, false}}) {
    EXPECT_EQ(isPureInt(c.text), c.pureInt) << c.text;
    EXPECT_EQ(isPureFloat(c.text), c.pureFloat) << c.text;
  }
}

// A range is a start and a length: two leading blanks before "ab" give {2, 2}. Text made only of
// blanks, trimmed from the right, gives {0, 0}. The emoji takes two units, hence length 2.
TEST(StringHelpers, TrimmingAndRanges) {
  auto blanks = whitespaceCharacterSet();
  EXPECT_EQ(rangeByTrimmingLeftCharactersInSet("  ab", blanks), (Range{2, 2}));
  EXPECT_EQ(rangeByTrimmingRightCharactersInSet("ab  ", blanks), (Range{0, 2}));
  EXPECT_EQ(rangeByTrimmingRightCharactersInSet("   ", blanks), (Range{0, 0}));
  EXPECT_EQ(rangeByTrimmingRightCharactersInSet("", blanks), (Range{0, 0}));
  EXPECT_EQ(rangeByTrimmingLeftCharactersInSet(" 😀", blanks), (Range{1, 2})) << "UTF-16 units";
  EXPECT_EQ(stringByTrimmingLeftCharactersInSet("  ab ", blanks), "ab ");
  EXPECT_EQ(stringByTrimmingRightCharactersInSet(" 中 \t", blanks), " 中");
  // The ideographic space U+3000 is trimmed like a plain blank, while the blank between a and b
  // stays.
  EXPECT_EQ(trimWhitespace("\n\u3000 a b \r\n"), "a b");
  EXPECT_TRUE(isEmpty(" \n\t"));
  EXPECT_FALSE(isEmpty(" x "));
}

TEST(StringHelpers, Emoji) {
  EXPECT_TRUE(containsEmoji("a😀"));
  EXPECT_TRUE(containsEmoji("1\u20E3"));
  EXPECT_TRUE(containsEmoji("x\u00A9"));
  EXPECT_TRUE(containsEmoji("\u2B50"));
  EXPECT_FALSE(containsEmoji("中文"));
  EXPECT_FALSE(containsEmoji(""));
  EXPECT_FALSE(containsEmoji("\U0001F800")) << "beyond the table's range";
}

// Syllables are separated by blanks and written in capitals without tone marks; Latin letters are
// only capitalised.
TEST(StringHelpers, Pinyin) {
  EXPECT_EQ(transformToPinyin("中文"), "ZHONG WEN");
  EXPECT_EQ(transformToPinyin("abc"), "ABC");
  EXPECT_EQ(transformToPinyin(""), "");
}

TEST(StringHelpers, MeasuringStaysWithinTheMaximum) {
  // Fixed measures make the rounding visible: three characters are 3 x 7.5 = 22.5 wide and 10.25
  // high, and both are rounded up, to 23 and 11.
  pf::TextMeasurer::install(std::make_shared<pf::FixedWidthTextMeasurer>(7.5, 10.25));
  pf::Font font = pf::Font::systemFont(14);
  EXPECT_EQ(getSizeWithFont("abc", font, {100, 100}), (pf::Size{23, 11}));
  EXPECT_EQ(getSizeWithFont("", font, {100, 100}), (pf::Size{0, 0}));
  // Twenty characters need 150 points on one line, far beyond 40, and two lines of 10.25 are
  // already higher than 15, so both limits come into play.
  pf::Size capped = getSizeWithFont("a long line of words", font, {40, 15});
  EXPECT_LE(capped.width, 40);
  EXPECT_LE(capped.height, 15);
  EXPECT_LE(getWidthWithFont("abc", font, {10, 100}), 10);
  EXPECT_EQ(getWidthWithFont("abc", font, {100, 100}), 23);
  EXPECT_EQ(getHeightWithFont("abc", font, {100, 100}), 11);
  pf::TextMeasurer::install(nullptr);
}

TEST(StringHelpers, UserAgent) {
  pf::Device::current().setMachine("iPhone7,2");
  pf::Device::current().setSystemVersion("9.3.5");
  EXPECT_EQ(userAgentStr(), "brenoxa/1 (iPhone7,2; iOS 9.3.5; Scale/2.00)");
}

// The last of two equal names wins, a name without = is left out, and a value ends at a second =,
// so c is "x". Values stay encoded.
TEST(URLHelpers, QueryParams) {
  EXPECT_EQ(queryParams(*pf::URL::parse("http://h/p?a=1&b&a=2&c=x=y")),
            pf::Value::dictionary({{"a", "2"}, {"c", "x"}}));
  EXPECT_EQ(queryParams(*pf::URL::parse("http://h/p?q=%20+")).get("q"), pf::Value("%20+"));
  EXPECT_EQ(queryParams(*pf::URL::parse("http://h/p")), pf::Value::dictionary());
}

TEST(URLHelpers, SkipBackup) {
  pf::testing::TempDir dir;
  std::string path = dir.path() + "/file";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // attribute is set on it.
  std::ofstream(path) << "x";
  EXPECT_FALSE(addSkipBackupAttributeToItemAtURL(pf::URL::fileURL(dir.path() + "/missing")));
  EXPECT_TRUE(addSkipBackupAttributeToItemAtURL(pf::URL::fileURL(path)));
  EXPECT_TRUE(pf::FileManager::isExcludedFromBackup(path));
}

}  // namespace
}  // namespace auth::testing
