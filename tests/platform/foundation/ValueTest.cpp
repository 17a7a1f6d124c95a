/*
 * Checks how pf::Value is built, shared, compared, converted and described, then the text
 * functions that read numbers out of loose text and count UTF-16 units, and last the Error and Log
 * helpers. Rules with many inputs are written as tables run through one loop. Each test builds its
 * own values, so the tests do not depend on their order.
 */
#include "platform/foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Text.h"

namespace pf {
namespace {

TEST(Value, ConstructorsPickTheKind) {
  struct Case {
    Value v;
    Value::Kind kind;
  };
  // The argument's C++ type picks the kind, so a literal's suffix matters: 1 is Int32 but 1u is
  // UInt64, and an int16 widens to Int32. The "1" row matters because a character pointer converts
  // to bool more readily than to a std::string.
  const Case cases[] = {
      {Value(), Value::Kind::Nil},
      {Value::null(), Value::Kind::Null},
      {Value(true), Value::Kind::Bool},
      {Value(1), Value::Kind::Int32},
      {Value(std::int16_t{1}), Value::Kind::Int32},
      {Value(std::int64_t{1}), Value::Kind::Int64},
      {Value(1u), Value::Kind::UInt64},
      {Value(1.0f), Value::Kind::Float},
      {Value(1.0), Value::Kind::Double},
      {Value("1"), Value::Kind::String},
      {Value(Data{1, 2}), Value::Kind::Data},
      {Value(Date{5}), Value::Kind::Date},
      {Value::array(), Value::Kind::Array},
      {Value::dictionary(), Value::Kind::Dictionary},
      {Value(std::make_shared<Object>()), Value::Kind::Object},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.kind(), c.kind) << Value::kindName(c.kind);
  }
  // A null shared pointer is nil, not an object.
  EXPECT_TRUE(Value(std::shared_ptr<Object>()).isNil());
}

TEST(Value, ContainersAreSharedUntilCopied) {
  Value dict = Value::dictionary({{"a", 1}});
  Value alias = dict;  // same container
  Value holder = Value::array({dict});
  alias.set("b", "two");
  holder.at(0).set("c", 3.5);
  // One key from the literal, b through the alias and c through the array's element: the three
  // writes reached one dictionary.
  EXPECT_EQ(dict.size(), 3u);
  EXPECT_EQ(dict.get("b"), Value("two"));
  EXPECT_EQ(dict.get("c"), Value(3.5));

  // copy() also duplicates the nested dictionary, so the write to d stays in the copy.
  Value deep = holder.copy();
  deep.at(0).set("d", 4);
  EXPECT_FALSE(dict.has("d"));
  Value shallow = holder.shallowCopy();
  // The shallow copy has an array of its own, so this push leaves holder with one element.
  shallow.push(5);
  shallow.at(0).set("e", 5);  // elements are shared by a shallow copy
  EXPECT_EQ(holder.count(), 1u);
  EXPECT_TRUE(dict.has("e"));
}

TEST(Value, DictionaryKeepsInsertionOrderAndNilRemoves) {
  Value d = Value::dictionary();
  d.set("z", 1);
  d.set("a", 2);
  d.set("m", 3);
  d.set("z", 9);  // keeps its place
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"z", "a", "m"}));
  // Setting nil erases the entry, and the order of the others is unchanged.
  d.set("a", Value());
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"z", "m"}));
  EXPECT_EQ(d.get("z"), Value(9));
  d.set("null", Value::null());  // null is a value, kept
  EXPECT_TRUE(d.get("null").isNull());
  // A missing key reads as nil, so a stored nil would look the same as no entry.
  EXPECT_TRUE(d.get("missing").isNil());
}

// Here == puts signed and unsigned integers of different widths in one family and float and double
// in another, with bool and strings apart from both.
TEST(Value, EqualityKeepsNumberFamiliesApart) {
  EXPECT_EQ(Value(1), Value(std::int64_t{1}));
  EXPECT_EQ(Value(1u), Value(1));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_NE(Value(), Value::null());
  EXPECT_EQ(Value(0.5f), Value(0.5));
  // Both sides hold the same 64 set bits, so comparing them after a cast to one type would wrongly
  // make them equal.
  EXPECT_NE(Value(std::uint64_t{UINT64_MAX}), Value(std::int64_t{-1}));
  // The platform's isEqual: compares all numbers by value.
  EXPECT_TRUE(Value(1).isEqual(Value(1.0)));
  EXPECT_TRUE(Value(1).isEqual(Value(true)));
  EXPECT_FALSE(Value(1).isEqual(Value("1")));
  // Arrays compare their elements by the same loose rule, so integers match doubles inside them
  // too.
  EXPECT_TRUE(Value::array({1, 2}).isEqual(Value::array({1.0, 2.0})));
}

TEST(Value, AccessorsConvertLikeThePlatform) {
  // Leading blanks are skipped and reading stops at the first character that is not a digit.
  EXPECT_EQ(Value("  42abc").integerValue(), 42);
  EXPECT_EQ(Value("x").intValue(), 0);
  EXPECT_DOUBLE_EQ(Value("3.5").doubleValue(), 3.5);
  EXPECT_EQ(Value(3.9).intValue(), 3);
  EXPECT_EQ(Value(-3.9).integerValue(), -3);
  // A plain C++ cast of a double this large to int is undefined, so the conversion has to clamp
  // first. NaN has no nearer limit and gives 0.
  EXPECT_EQ(Value(1e300).intValue(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(Value(std::nan("")).integerValue(), 0);
  EXPECT_TRUE(Value("yes").boolValue());
  EXPECT_FALSE(Value::null().boolValue());
  EXPECT_EQ(Value(7).stringValue(), "7");
  EXPECT_EQ(Value(0.1).stringValue(), "0.1");
  // Widened to double, 0.1f is about 0.10000000149, so the text must come from the float's own
  // precision.
  EXPECT_EQ(Value(0.1f).stringValue(), "0.1");
  EXPECT_EQ(Value::null().stringValue(), "");
  EXPECT_EQ(Value(2).string(), "");  // direct access never converts
}

TEST(Value, DescriptionUsesThePlatformTextForms) {
  EXPECT_EQ(Value().description(), "(null)");
  EXPECT_EQ(Value::null().description(), "<null>");
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value(2.50).description(), "2.5");
  // Bytes are grouped by four, so the fifth follows a blank.
  EXPECT_EQ(Value(Data{0xde, 0xad, 0xbe, 0xef, 0x01}).description(), "<deadbeef 01>");
  EXPECT_EQ(Value(Date{0}).description(), "1970-01-01 00:00:00 +0000");
  Value d = Value::dictionary(
      {{"name", "a b"}, {"id", 7}, {"list", Value::array({"x", Value::null()})}, {"plain", "ok"}});
  // Entries follow insertion order. The five blanks after "list =" are one separator plus the
  // nested list's own indent of four. Text with a blank or angle brackets is quoted, while x and
  // ok stand bare.
  EXPECT_EQ(d.description(),
            "{\n"
            "    name = \"a b\";\n"
            "    id = 7;\n"
            "    list =     (\n"
            "        x,\n"
            "        \"<null>\"\n"
            "    );\n"
            "    plain = ok;\n"
            "}");
}

// A date past what the calendar takes (a binary property list can hold any
// double) is described by its seconds rather than by undefined behaviour.
TEST(Value, DescriptionOfDatesBeyondTheCalendar) {
  EXPECT_EQ(Value(Date{0}).description(), "1970-01-01 00:00:00 +0000");
  EXPECT_EQ(Value(Date{5e285}).description(), "5e+285 seconds since 1970");
  EXPECT_EQ(Value(Date{-std::numeric_limits<double>::infinity()}).description(),
            "-inf seconds since 1970");
  // NaN may print with or without a sign, so only the tail of the text is checked.
  EXPECT_NE(Value(Date{std::nan("")}).description().find("seconds since 1970"), std::string::npos);
}

TEST(Text, LenientNumbersTable) {
  struct Case {
    const char* text;
    std::int64_t integer;
    double dbl;
    bool boolean;
  };
  // The same text goes through three readers that stop at different places. For "+3.75e1z" the
  // integer ends at the point and gives 3, while the double takes the exponent and gives 37.5. In
  // "1e" the exponent has no digits and is dropped. ".5" is false as a boolean although its double
  // is not zero.
  const Case cases[] = {
      {"", 0, 0, false},
      {"x", 0, 0, false},
      {"12", 12, 12, true},
      {"  -7 apples", -7, -7, true},
      {"+3.75e1z", 3, 37.5, true},
      {".5", 0, 0.5, false},
      {"0009", 9, 9, true},
      {"1e", 1, 1, true},
      {"99999999999999999999", INT64_MAX, 1e20, true},
      {"-99999999999999999999", INT64_MIN, -1e20, true},
      {"Yes", 0, 0, true},
      {"true", 0, 0, true},
      {"no", 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::integerValue(c.text), c.integer) << c.text;
    EXPECT_DOUBLE_EQ(text::doubleValue(c.text), c.dbl) << c.text;
    EXPECT_EQ(text::boolValue(c.text), c.boolean) << c.text;
  }
  EXPECT_EQ(text::intValue("99999999999"), INT32_MAX);
  EXPECT_EQ(text::intValue("-2147483648"), INT32_MIN);
}

// Twenty digits at or above 2^64 clamp to the type's limit: the digits must
// not wrap in the accumulator before the clamp sees them.
TEST(Text, IntegersPastTwoToTheSixtyFourClamp) {
  // Wrapped modulo 2^64 this would be 884289630358674545, a believable positive number that no
  // later clamp could catch.
  EXPECT_EQ(text::integerValue("37777777777777777777"), INT64_MAX);
  // Exactly 2^64, which would wrap to 0.
  EXPECT_EQ(text::integerValue("18446744073709551616"), INT64_MAX);
  EXPECT_EQ(text::integerValue("-37777777777777777777"), INT64_MIN);
  EXPECT_EQ(text::integerValue("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(text::integerValue("-9223372036854775808"), INT64_MIN);
  // One below the limit must come through unclamped.
  EXPECT_EQ(text::integerValue("9223372036854775806"), INT64_MAX - 1);
  EXPECT_EQ(text::intValue("37777777777777777777"), INT32_MAX);
  // This is 2^32, whose low 32 bits are zero, so cutting it to 32 bits would give 0 instead of the
  // limit.
  EXPECT_EQ(text::intValue("4294967296"), INT32_MAX);
}

// Out of the double range, the result follows the value's real magnitude:
// digits before and after the point count, not only the exponent's sign.
TEST(Text, DoublesOutOfRangeFollowTheirMagnitude) {
  const std::string zeros400(400, '0');
  const std::string zeros310(310, '0');
  // The value is 1e-401, too small for any double, so it becomes zero but keeps its sign.
  EXPECT_EQ(text::doubleValue("0." + zeros400 + "1"), 0.0);
  EXPECT_FALSE(std::signbit(text::doubleValue("0." + zeros400 + "1")));
  EXPECT_TRUE(std::signbit(text::doubleValue("-0." + zeros400 + "1")));
  // 1e-311 is below the smallest normal double, about 2.2e-308, yet still representable as a
  // subnormal, so it must not be flushed to zero.
  const double tiny = text::doubleValue("0." + zeros310 + "1");
  EXPECT_GT(tiny, 0.0);
  EXPECT_NEAR(tiny / 1e-311, 1.0, 1e-3);
  // The exponent is negative, but the value is 1e395 and overflows.
  EXPECT_EQ(text::doubleValue("1" + zeros400 + "e-5"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(text::doubleValue("-1" + zeros400 + "e-5"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(text::doubleValue("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(text::doubleValue("1e-400"), 0.0);
  // 1e-401 times 1e500 is 1e99, in range although neither part is on its own.
  EXPECT_EQ(text::doubleValue("0." + zeros400 + "1e500"), 1e99);
}

TEST(Text, Utf16CountsCodeUnits) {
  const std::string s = "a\u00e9\u4e2d\U0001F600z";  // a é 中 😀 z
  // The emoji takes two units, 3 and 4, and the other four characters one each, which puts z at 5.
  EXPECT_EQ(text::utf16Length(s), 6u);
  EXPECT_EQ(text::utf16Substring(s, 1, 2), "\u00e9\u4e2d");
  EXPECT_EQ(text::utf16Substring(s, 3, 2), "\U0001F600");
  // Unit 4 is the second half of the pair, so the start moves back to 3. The length runs past the
  // end and is cut there.
  EXPECT_EQ(text::utf16Substring(s, 4, 5), "\U0001F600z");  // a pair is never split
  EXPECT_EQ(text::utf16Substring(s, 10, 1), "");
  EXPECT_EQ(text::utf16IndexOf(s, "z"), 5u);
  EXPECT_EQ(text::utf16IndexOf(s, "q"), text::kNotFound);
  EXPECT_EQ(text::fromUtf16(text::toUtf16(s)), s);
  EXPECT_EQ(text::utf16Length("\xff"), 1u);  // invalid byte counts as one U+FFFD
  // The double nearest 1.005 lies slightly below it, so two decimals give 1.00.
  EXPECT_EQ(text::format("%d-%s-%.2f", 3, "x", 1.005), "3-x-1.00");
  std::string longText(1000, 'q');
  EXPECT_EQ(text::format("%s!", longText.c_str()).size(), 1001u);
}

TEST(Error, CarriesDomainCodeAndDescription) {
  auto e = Error::withMessage("SQLiteErrorDomain", 5, "database is locked");
  EXPECT_EQ(e->domain(), "SQLiteErrorDomain");
  EXPECT_EQ(e->code(), 5);
  EXPECT_EQ(e->localizedDescription(), "database is locked");
  auto bare = Error::make("D", 2);
  // With no message given, the description is built from the domain and the code.
  EXPECT_EQ(bare->localizedDescription(), "The operation couldn\u2019t be completed. (D error 2.)");
  EXPECT_TRUE(bare->userInfo().isDictionary());
}

TEST(Log, CaptureSeesExactLines) {
  // The capture must exist before the lines are logged. It holds one entry per call, with no
  // prefix or newline added.
  LogCapture capture;
  log("plain line");
  logf("%s=%d", "n", 4);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"plain line", "n=4"}));
  EXPECT_TRUE(capture.containsFragment("=4"));
}

}  // namespace
}  // namespace pf
