// The empty-value test, the input validators, the code mappings and the JSON
// text conversions.
#include <gtest/gtest.h>

#include <functional>

#include "app/model/NSString+XSX.h"

using namespace app;

namespace {

using pf::Value;

// Runs the XSX text helpers against tables of inputs and expected answers: the blank test, the
// input validators, the mappings between codes and words, and the conversions between JSON text
// and values. The validators share one loop, checkValidator, which takes any function from text to
// bool. The JSON tests cover reading and writing apart and then join them in a round trip. No test
// leaves state behind for another.
TEST(XSX, IsEmply) {
  // Nil, null and text made only of spaces count as empty. One line break among the spaces is
  // enough to make the text non-empty, and the number 0 and an empty array are values, not blanks.
  const std::pair<Value, bool> cases[] = {
      {Value(), true},
      {Value::null(), true},
      {Value(""), true},
      {Value(" \t  \t"), true},
      {Value("\u3000\u00a0"), true},  // other Unicode spaces are white space too
      {Value("\n"), false},           // line breaks are not
      {Value(" \r "), false},
      {Value("0"), false},
      {Value(0), false},
      {Value(" a "), false},
      {Value::array(), false},
  };
  for (const auto& [value, empty] : cases) {
    EXPECT_EQ(XSX::isEmply(value), empty) << value.description();
  }
}

struct ValidatorCase {
  const char* text;
  bool valid;
};

// Many validators go through this one loop, so the failure message carries the validator's name
// and the quoted text. EXPECT_EQ lets the remaining cases run after a failure.
void checkValidator(const char* name, const std::function<bool(const std::string&)>& validator,
                    std::initializer_list<ValidatorCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(validator(c.text), c.valid) << name << "(\"" << c.text << "\")";
  }
}

TEST(XSX, Validators) {
  // An x may end the 15-character form as well as the 18-character one. Only length and characters
  // are looked at: the same 17 digits pass with X and with 1 at the end, though a check character
  // could match just one of them.
  checkValidator("validateIdentityCard", XSX::validateIdentityCard,
                 {{"", false},
                  {"110101800101001", true},     // 15 digits
                  {"11010119800101001X", true},  // 18, upper-case x
                  {"11010119800101001x", true},
                  {"110101198001010011", true},
                  {"11010180010100x", true},     // 14 digits and an x
                  {"1101011980010100", false},   // 16 digits
                  {"11010119800101001Y", false},
                  {" 110101800101001", false}});
  // The whole text must be eleven characters long. The comma case has eleven too: "18", the comma
  // standing as the third character, and eight digits.
  checkValidator("validateMobile", XSX::validateMobile,
                 {{"13812345678", true},
                  {"15512345678", true},
                  {"15412345678", false},  // 154 is excluded
                  {"18,12345678", true},   // the comma in the bracket is literal
                  {"18912345678", true},
                  {"17012345678", false},
                  {"1381234567", false},
                  {"138123456789", false},
                  {"", false}});
  // This list of prefixes is its own, not that of validateMobile: 182 passes here while 181 and
  // 184 do not.
  checkValidator("isMobileNumber", XSX::isMobileNumber,
                 {{"13012345678", true},
                  {"15012345678", true},
                  {"18212345678", true},
                  {"13412345678", true},
                  {"15412345678", false},
                  {"18112345678", false},
                  {"18412345678", false},
                  {"17012345678", false},
                  {"1301234567", false},
                  {"", false}});
  // Two and three letters after the last dot pass, one and five do not. The trailing space is
  // refused because the pattern has to cover the whole text.
  checkValidator("isValidateEmail", XSX::isValidateEmail,
                 {{"a.b_c%d+e-f@example.com", true},
                  {"user@mail.example.cn", true},
                  {"a@example.abcde", false},  // five letters after the last dot
                  {"a@example.c", false},
                  {"@example.com", false},
                  {"a@example", false},
                  {"a@example.com ", false},
                  {"", false}});
  // Only the characters are judged, so the empty text passes. A caller that needs a password must
  // test for emptiness itself.
  checkValidator("examinePassWord", XSX::examinePassWord,
                 {{"", true},
                  {"abcXYZ019", true},
                  {"abc|123", true},  // the bar is in the bracket
                  {"abc 123", false},
                  {"abc_123", false},
                  {"密码", false}});
  // Six ASCII digits exactly. A full-width zero is a digit in Unicode but does not count here.
  checkValidator("isValidZipcode", XSX::isValidZipcode,
                 {{"100000", true},
                  {"518057", true},
                  {"10000", false},
                  {"1000000", false},
                  {"10000\uff10", false},  // a full-width digit
                  {"10a000", false},
                  {"", false}});
}

TEST(XSX, CodeMappings) {
  // Each pair of functions is tested in both directions, so "女" gives "0" and "0" gives "女". An
  // unknown input yields "" and is not passed through.
  const std::tuple<std::function<std::string(const std::string&)>, const char*, const char*>
      cases[] = {
          {XSX::isSex, "女", "0"},        {XSX::isSex, "男", "1"},
          {XSX::isSex, "other", ""},      {XSX::isSexToH, "0", "女"},
          {XSX::isSexToH, "1", "男"},     {XSX::isSexToH, "2", ""},
          {XSX::isOperator, "移动", "1"}, {XSX::isOperator, "联通", "2"},
          {XSX::isOperator, "电信", "3"}, {XSX::isOperator, "广电", ""},
          {XSX::isOperatorToH, "1", "移动"}, {XSX::isOperatorToH, "2", "联通"},
          {XSX::isOperatorToH, "3", "电信"}, {XSX::isOperatorToH, "4", ""},
      };
  for (const auto& [mapping, in, out] : cases) {
    EXPECT_EQ(mapping(in), out) << in;
  }
}

TEST(XSX, JsonTextToObjects) {
  Value dict = XSX::stringToDictionaryJson(R"({"a":1,"b":[true,null]})");
  ASSERT_TRUE(dict.isDictionary());
  EXPECT_EQ(dict.get("a"), Value(1));
  // A null inside a container keeps its place as an element, so the indexes after it do not shift.
  EXPECT_TRUE(dict.get("b").at(1).isNull());
  dict.set("c", "added");  // containers are mutable
  EXPECT_EQ(dict.get("c"), Value("added"));
  // Despite its name the function also returns a top-level array. A bare text, valid JSON though
  // it is, gives nil.
  EXPECT_TRUE(XSX::stringToDictionaryJson("[1,2]").isArray());
  EXPECT_TRUE(XSX::stringToDictionaryJson(R"("word")").isNil());
  EXPECT_TRUE(XSX::stringToDictionaryJson("{broken").isNil());
  EXPECT_TRUE(XSX::stringToDictionaryJson("").isNil());

  // This reader takes what stringToDictionaryJson refuses: a bare text, number or null.
  EXPECT_EQ(XSX::toArrayOrNSDictionary(R"("word")"), Value("word"));
  EXPECT_EQ(XSX::toArrayOrNSDictionary("3"), Value(3));
  // The text "null" was read successfully and gives null, while broken text gives nil. Callers can
  // tell the two apart.
  EXPECT_TRUE(XSX::toArrayOrNSDictionary("null").isNull());
  EXPECT_TRUE(XSX::toArrayOrNSDictionary(R"({"k":"v"})").isDictionary());
  EXPECT_TRUE(XSX::toArrayOrNSDictionary("{broken").isNil());
  EXPECT_TRUE(XSX::toArrayOrNSDictionary("[1,").isNil());
}

TEST(XSX, ObjectsToJsonText) {
  Value dict = Value::dictionary({{"q", "say \"hi\""}, {"n", 1}, {"list", Value::array({Value::null(), "中"})}});
  EXPECT_EQ(XSX::dictToJsonString(dict), R"({"q":"say \"hi\"","n":1,"list":[null,"中"]})");
  EXPECT_EQ(XSX::dictToJsonString(Value::array({1, "a"})), R"([1,"a"])");
  // Nothing JSON cannot hold brings anything down: the answer is "".
  EXPECT_EQ(XSX::dictToJsonString(Value()), "");
  // A bare text is refused at top level, the counterpart of stringToDictionaryJson returning nil
  // for one.
  EXPECT_EQ(XSX::dictToJsonString(Value("fragment")), "");
  // Raw bytes have no JSON form, and one such value deep inside spoils the whole text, not just
  // its own entry.
  EXPECT_EQ(XSX::dictToJsonString(Value::dictionary({{"d", Value(pf::Data{1})}})), "");
  // Round trip.
  EXPECT_EQ(XSX::stringToDictionaryJson(XSX::dictToJsonString(dict)), dict);
}

}  // namespace
