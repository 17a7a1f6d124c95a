/*
 * Pins the exact text JSONSerialization writes and the Value trees it reads. Round trips show
 * which number kinds survive, and literal texts fix the compact, pretty, sorted and escaped forms.
 * Failures come back as a nil Value or an empty string, with the details in an ErrorPtr that
 * debugText() opens up for the tests. fixture() supplies the tree shared by the layout tests, so
 * its contents and their expected texts must change together.
 */
#include "platform/foundation/JSONSerialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/foundation/Object.h"

namespace pf {
namespace {

using Kind = Value::Kind;

// No error gives "", so a check for non-empty text fails both for a missing error and for one
// without a description.
std::string debugText(const ErrorPtr& e) {
  return e ? e->userInfo().get("NSDebugDescription").string() : "";
}

TEST(Json, NumberKindsAndTextSurviveARoundTrip) {
  struct Case {
    Value in;
    std::string text;  // element text inside "[...]"
    // The kind after reading, which can differ from the kind written, since JSON text does not
    // record a number's width or signedness.
    Kind kindBack;
  };
  // A point or an exponent in the text makes a Double, so 1.0 must be written as "1.0" and not as
  // "1", which would come back as Int64. A whole number becomes Int64 if it fits, so the unsigned
  // 7 changes kind; UInt64 appears only for values above the Int64 maximum. A float returns as a
  // Double.
  const Case cases[] = {
      {Value(1), "1", Kind::Int64},
      {Value(1.0), "1.0", Kind::Double},
      {Value(true), "true", Kind::Bool},
      {Value(false), "false", Kind::Bool},
      {Value("1"), "\"1\"", Kind::String},
      {Value(1.5f), "1.5", Kind::Double},
      {Value(2.0f), "2.0", Kind::Double},
      {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807", Kind::Int64},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", Kind::Int64},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615", Kind::UInt64},
      {Value(std::uint64_t{7}), "7", Kind::Int64},
      {Value(-0.0), "-0.0", Kind::Double},
      {Value(1e300), "1e+300", Kind::Double},
      {Value(1e16), "1e+16", Kind::Double},
      {Value(1e-7), "1e-07", Kind::Double},
      {Value(0.1), "0.1", Kind::Double},
      {Value(123456789.0), "123456789.0", Kind::Double},
      {Value(-2.5), "-2.5", Kind::Double},
      {Value::null(), "null", Kind::Null},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ErrorPtr error;
    std::string text = JSONSerialization::write(Value::array({c.in}), &error);
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(text, "[" + c.text + "]");
    Value back = JSONSerialization::read(text, &error);
    ASSERT_EQ(error, nullptr);
    ASSERT_EQ(back.count(), 1u);
    EXPECT_EQ(back.at(0).kind(), c.kindBack);
    // Equality has to hold across kinds here: the unsigned 7 is compared with an Int64 7, and the
    // float 1.5 with a Double 1.5.
    EXPECT_TRUE(back.at(0).isEqual(c.in));
    // As doubles, -0.0 and 0.0 compare equal, so a lost minus sign shows only in the sign bit.
    if (c.in.isFloating()) {
      EXPECT_EQ(std::signbit(back.at(0).doubleValue()), std::signbit(c.in.doubleValue()));
    }
  }
}

TEST(Json, ReadMapsNumbersByTheirText) {
  // "-0" has neither point nor exponent and is therefore an integer, while "1E2" is a Double
  // although its value is whole. The two long numbers lie just outside the integer kinds: one
  // above the UInt64 maximum and one below the Int64 minimum.
  Value v = JSONSerialization::read(
      "[-0, 1E2, 18446744073709551616, -9223372036854775809, 2.50, 0]");
  ASSERT_EQ(v.count(), 6u);
  EXPECT_EQ(v.at(0).kind(), Kind::Int64);
  EXPECT_EQ(v.at(1).kind(), Kind::Double);
  EXPECT_EQ(v.at(1).doubleValue(), 100.0);
  // Beyond every integer kind: a Double.
  EXPECT_EQ(v.at(2).kind(), Kind::Double);
  // This value is 2 to the power 64, which a double holds exactly, so an exact comparison is
  // right.
  EXPECT_EQ(v.at(2).doubleValue(), 18446744073709551616.0);
  EXPECT_EQ(v.at(3).kind(), Kind::Double);
  EXPECT_EQ(v.at(4).kind(), Kind::Double);
  EXPECT_EQ(v.at(5).kind(), Kind::Int64);
}

TEST(Json, ReadsNestedContainersMutableAndInOrder) {
  Value v = JSONSerialization::read(
      R"({"z":1,"a":{"y":[true,null,"s\u00e9\ud83d\ude00"],"b":{}},"m":[]})");
  ASSERT_TRUE(v.isDictionary());
  EXPECT_EQ(v.keys(), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(v.get("a").keys(), (std::vector<std::string>{"y", "b"}));
  Value list = v.get("a").get("y");
  EXPECT_EQ(list.at(0).kind(), Kind::Bool);
  EXPECT_TRUE(list.at(1).isNull());
  EXPECT_EQ(list.at(2).string(), "s\xC3\xA9\xF0\x9F\x98\x80");
  // Containers are shared and mutable: a change through one handle shows in the tree.
  list.push(Value(5));
  v.get("a").get("b").set("new", Value("x"));
  EXPECT_EQ(v.get("a").get("y").count(), 4u);
  EXPECT_EQ(v.get("a").get("b").get("new").string(), "x");
  // And the tree writes back as it was read, plus the changes.
  EXPECT_EQ(JSONSerialization::write(v, nullptr, {.escapeSlashes = false}),
            "{\"z\":1,\"a\":{\"y\":[true,null,\"s\xC3\xA9\xF0\x9F\x98\x80\",5],"
            "\"b\":{\"new\":\"x\"}},\"m\":[]}");
}

TEST(Json, DuplicateKeyLaterValueWinsInTheFirstPlace) {
  // The second "a" replaces the value 1 with 3 but does not move the key behind "b".
  Value v = JSONSerialization::read(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(v.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v.get("a").integerValue(), 3);
}

TEST(Json, ReadsBytesToo) {
  const std::string text = R"({"k":[1]})";
  Value v = JSONSerialization::read(Data(text.begin(), text.end()));
  EXPECT_EQ(v.get("k").at(0).integerValue(), 1);
}

TEST(Json, BrokenTextIsAnErrorNeverAThrow) {
  // The brackets balance, so this is well-formed JSON and only the depth limit can refuse it.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  // Deep enough to exhaust the stack of a parser that recursed without a bound; the brackets are
  // never closed, so the text is also incomplete.
  const std::string veryDeep = std::string(200000, '[');
  const std::string cases[] = {
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{1:2}",
      "tru",
      "\"\\u12\"",
      "[\"\\ud800\"]",        // lone surrogate
      "[\"a\xff\"]",          // not UTF-8
      "[\"tab\there\"]",      // raw control character
      "[1] x",                // trailing garbage
      "[1][2]",
      "[01]",
      "[1e400]",              // beyond double
      "[NaN]",
      "// c\n[1]",            // comments are not JSON
      "3",                    // bare values need allowFragments
      "\"x\"",
      "null",
      deep,
      veryDeep,
  };
  for (const auto& text : cases) {
    // Cut to 40 characters so that the deep cases do not flood the log.
    SCOPED_TRACE(text.substr(0, 40));
    ErrorPtr error;
    Value v;
    // A throw would leave v nil as well, so the nil check below could not reveal it.
    EXPECT_NO_THROW(v = JSONSerialization::read(text, &error));
    EXPECT_TRUE(v.isNil());
    ASSERT_NE(error, nullptr);
    // UnwritableValuesAreErrors expects the same domain and code from write(), so callers cannot
    // tell the direction of a failure from these two.
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 3840);
    EXPECT_FALSE(error->localizedDescription().empty());
    EXPECT_FALSE(debugText(error).empty());
  }
  // Without an error pointer it still just fails.
  EXPECT_TRUE(JSONSerialization::read("{").isNil());
}

TEST(Json, DepthLimitIsExact) {
  const std::size_t limit = JSONSerialization::kMaxDepth;
  // nested(2) is "[[]]": n opening brackets and then n closing ones, so the depth is exactly n.
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  ErrorPtr error;
  Value v = JSONSerialization::read(nested(limit), &error);
  EXPECT_EQ(error, nullptr);
  EXPECT_TRUE(v.isArray());
  v = JSONSerialization::read(nested(limit + 1), &error);
  EXPECT_TRUE(v.isNil());
  ASSERT_NE(error, nullptr);
  // Looks for the word in the message to make sure the refusal came from the depth and not from
  // some other fault.
  EXPECT_NE(debugText(error).find("nested"), std::string::npos) << debugText(error);
}

TEST(Json, FragmentsOnlyWhenAllowed) {
  struct Case {
    std::string text;
    Value expected;
    Kind kind;
  };
  const Case cases[] = {
      {"3", Value(std::int64_t{3}), Kind::Int64},
      {" \"x\" ", Value("x"), Kind::String},
      {"null", Value::null(), Kind::Null},
      {"-1.5", Value(-1.5), Kind::Double},
      {"false", Value(false), Kind::Bool},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ErrorPtr error;
    EXPECT_TRUE(JSONSerialization::read(c.text, &error).isNil());
    EXPECT_NE(error, nullptr);
    // The same error pointer still holds the failure from the call above, so the null check that
    // follows also pins that a successful read clears it.
    Value v = JSONSerialization::read(c.text, &error, {.allowFragments = true});
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v, c.expected);
  }
  // Writing mirrors it.
  ErrorPtr error;
  EXPECT_EQ(JSONSerialization::write(Value(3), &error), "");
  EXPECT_NE(error, nullptr);
  // Unlike reading, writing has no text to complain about: the option decides only whether a
  // scalar may stand at the top level.
  EXPECT_EQ(JSONSerialization::write(Value(3), &error, {.allowFragments = true}), "3");
  EXPECT_EQ(JSONSerialization::write(Value("a/b"), &error, {.allowFragments = true}),
            "\"a\\/b\"");
}

// Mixes what the layouts treat differently: empty and filled containers, an array inside an array,
// a whole Double (1.0) next to an integer (42), and text beyond ASCII. The keys are not in
// alphabetical order, so the expected texts also show that insertion order is kept.
Value fixture() {
  return Value::dictionary({
      {"name", "Caf\xC3\xA9"},
      {"id", 42},
      {"price", 9.5},
      {"tags", Value::array({"a", Value::array({1, 2}), Value::dictionary()})},
      {"empty", Value::array()},
      {"ok", true},
      {"none", Value::null()},
      {"child", Value::dictionary({{"x", 1.0}})},
  });
}

TEST(Json, CompactTextIsExact) {
  EXPECT_EQ(JSONSerialization::write(fixture()),
            "{\"name\":\"Caf\xC3\xA9\",\"id\":42,\"price\":9.5,\"tags\":[\"a\",[1,2],{}],"
            "\"empty\":[],\"ok\":true,\"none\":null,\"child\":{\"x\":1.0}}");
  EXPECT_EQ(JSONSerialization::write(Value::dictionary({{"a", 1}, {"b", Value::array({1, 2})}})),
            "{\"a\":1,\"b\":[1,2]}");
}

// Each level indents by two spaces and the colon has a space on both sides. Empty containers stay
// on one line as {} or [], at the top level as well as nested.
TEST(Json, PrettyTextIsExact) {
  EXPECT_EQ(JSONSerialization::write(fixture(), nullptr, {.pretty = true}),
            "{\n"
            "  \"name\" : \"Caf\xC3\xA9\",\n"
            "  \"id\" : 42,\n"
            "  \"price\" : 9.5,\n"
            "  \"tags\" : [\n"
            "    \"a\",\n"
            "    [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\" : [],\n"
            "  \"ok\" : true,\n"
            "  \"none\" : null,\n"
            "  \"child\" : {\n"
            "    \"x\" : 1.0\n"
            "  }\n"
            "}");
  EXPECT_EQ(JSONSerialization::write(Value::dictionary(), nullptr, {.pretty = true}), "{}");
  EXPECT_EQ(JSONSerialization::write(Value::array(), nullptr, {.pretty = true}), "[]");
}

TEST(Json, SortedKeysSortsEveryLevel) {
  Value v = Value::dictionary(
      {{"b", 1}, {"a", Value::dictionary({{"z", 1}, {"Z", 2}, {"m", 3}})}, {"B", 0}});
  // The order is by character code, not by a dictionary's rules: "B" (0x42) comes before "a"
  // (0x61), and "Z" before "m".
  EXPECT_EQ(JSONSerialization::write(v, nullptr, {.sortedKeys = true}),
            "{\"B\":0,\"a\":{\"Z\":2,\"m\":3,\"z\":1},\"b\":1}");
  // The value itself keeps its order.
  EXPECT_EQ(v.keys(), (std::vector<std::string>{"b", "a", "B"}));
}

TEST(Json, Escaping) {
  struct Case {
    std::string in;
    std::string out;            // with escapeSlashes (the default)
    std::string outNoSlashes;   // without
  };
  const Case cases[] = {
      {"plain", "\"plain\"", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
      {"http://x/y", "\"http:\\/\\/x\\/y\"", "\"http://x/y\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"",
       "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      {"", "\"\"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // The same text serves as key and as value, so both must go through the same escaping.
    Value v = Value::dictionary({{c.in, c.in}});
    EXPECT_EQ(JSONSerialization::write(v), "{" + c.out + ":" + c.out + "}");
    EXPECT_EQ(JSONSerialization::write(v, nullptr, {.escapeSlashes = false}),
              "{" + c.outNoSlashes + ":" + c.outNoSlashes + "}");
    // Whatever was escaped reads back as the original.
    EXPECT_EQ(JSONSerialization::read(JSONSerialization::write(v)).get(c.in).string(), c.in);
  }
}

// A plain Object subclass, used as a value that has no JSON form.
struct Thing : Object {};

TEST(Json, UnwritableValuesAreErrors) {
  Value cyclic = Value::array({1});
  // Value handles share their container, so this puts the array inside itself, at index 1 behind
  // the number. A writer that followed it blindly would never finish.
  cyclic.push(cyclic);
  struct Case {
    const char* name;
    Value v;
  };
  // The byte cases break UTF-8 in different ways: 0xFF can never occur, C0 AF spells "/" in two
  // bytes where one is required, ED A0 80 encodes the surrogate U+D800, and E2 82 lacks its third
  // byte. The last of these is a key, so keys must be checked like values.
  const Case cases[] = {
      {"nil top level", Value()},
      {"scalar top level", Value(1)},
      {"data", Value::array({Value(Data{1})})},
      {"date", Value::array({Value(Date{0})})},
      {"object", Value::dictionary({{"o", Value(std::shared_ptr<Object>(std::make_shared<Thing>()))}})},
      {"nil in array", Value::array({Value()})},
      {"NaN", Value::array({std::nan("")})},
      {"infinity", Value::array({std::numeric_limits<double>::infinity()})},
      {"float infinity", Value::array({-std::numeric_limits<float>::infinity()})},
      {"invalid UTF-8 value", Value::array({"a\xff"})},
      {"overlong UTF-8", Value::array({"\xC0\xAF"})},
      {"UTF-8 surrogate", Value::array({"\xED\xA0\x80"})},
      {"invalid UTF-8 key", Value::dictionary({{"\xE2\x82", 1}})},
      {"cycle", cyclic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorPtr error;
    // An empty string can mark failure because no JSON text is empty; even an empty string value
    // is written as two quotes.
    EXPECT_EQ(JSONSerialization::write(c.v, &error), "");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 3840);
    EXPECT_FALSE(error->localizedDescription().empty());
    // The validity check must agree with write(), or a caller who asks first would still run into
    // an error.
    EXPECT_FALSE(JSONSerialization::isValidJSONObject(c.v));
  }
  cyclic.removeAt(1);  // break the cycle so the test does not leak it
  // nil cannot even get into a dictionary: setting it removes the key.
  Value d = Value::dictionary({{"k", 1}});
  d.set("k", Value());
  EXPECT_EQ(JSONSerialization::write(d), "{}");
  EXPECT_TRUE(JSONSerialization::isValidJSONObject(fixture()));
  EXPECT_TRUE(JSONSerialization::isValidJSONObject(Value::array({Value::null()})));
}

TEST(Json, NilAndNullStayApart) {
  Value in = Value::dictionary({{"n", Value::null()}, {"list", Value::array({Value::null()})}});
  Value back = JSONSerialization::read(JSONSerialization::write(in));
  EXPECT_TRUE(back.get("n").isNull());
  EXPECT_TRUE(back.get("list").at(0).isNull());
  // A missing key reads as nil, while a stored null stays a value of its own; mixing them up would
  // make absent and null keys look alike.
  EXPECT_TRUE(back.get("absent").isNil());
  ErrorPtr error;
  // allowFragments admits null but not nil, because nil has no JSON text at all.
  EXPECT_EQ(JSONSerialization::write(Value(), &error, {.allowFragments = true}), "");
  EXPECT_NE(error, nullptr);
}

}  // namespace
}  // namespace pf
