// Request building and query texts of the security SDK: where parameters go
// (URL query or form body), their order and escaping, and the text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VsecSecurity/net/HMMutableURLRequest.h"
#include "VsecSecurity/net/HMQueryStringPair.h"
#include "VsecSecurity/net/NSDictionary+JSON.h"
#include "VsecSecurity/net/NSDictionary+PGSURL.h"
#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"
#include "VsecSecurity/net/NSString+PGSURL.h"

namespace {

using vsec::HMMutableURLRequest;
using D = pf::Dictionary;

// Shortens the calls below; the result is the complete query text, with pairs joined by "&" and no
// leading "?".
std::string query(const pf::Value& parameters) {
  return vsec::HMQueryStringFromParametersWithEncoding(parameters, vsec::kHMUTF8StringEncoding);
}

constexpr const char* kForm = "application/x-www-form-urlencoded; charset=utf-8";

// Parameters given as b, a come out as a, b. The "&" inside the value "1&2" becomes %26, so it
// cannot be taken for a separator, and the space becomes %20, not "+".
TEST(HMMutableURLRequestTest, PostPutsSortedEscapedParametersInAFormBody) {
  HMMutableURLRequest r = HMMutableURLRequest::requestWithMethod(
      "POST", "https://h.example/rest/x", pf::Value(D{{"b", "x y"}, {"a", "1&2"}}));
  EXPECT_EQ(r.httpMethod(), "POST");
  EXPECT_EQ(r.httpBody(), "a=1%262&b=x%20y");
  EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type"), kForm);
  ASSERT_TRUE(r.url());
  EXPECT_EQ(r.url()->string(), "https://h.example/rest/x");
  EXPECT_EQ(r.timeoutInterval(), std::chrono::duration<double>(20.0));
  // The sound default: certificates are checked unless a caller opts out.
  EXPECT_FALSE(r.isIgnoreHttpsAuth());
}

// GET, HEAD and DELETE put the parameters in the URL; the other methods tested put them in the
// body. A URL that already has a query is continued with "&", so "p?x=1" becomes "p?x=1&a=1".
TEST(HMMutableURLRequestTest, WhereTheParametersGoByMethod) {
  const pf::Value a = pf::Value(D{{"a", 1}});
  struct Case {
    const char* method;
    const char* url;
    const char* expectedURL;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"GET", "http://h/p?x=1", "http://h/p?x=1&a=1", std::nullopt},
      {"GET", "http://h/p", "http://h/p?a=1", std::nullopt},
      {"HEAD", "http://h/p", "http://h/p?a=1", std::nullopt},
      {"DELETE", "http://h/p", "http://h/p?a=1", std::nullopt},
      {"get", "http://h/p", "http://h/p", "a=1"},  // compared exactly: lower case is a body method
      {"PUT", "http://h/p", "http://h/p", "a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    HMMutableURLRequest r = HMMutableURLRequest::requestWithMethod(c.method, c.url, a);
    ASSERT_TRUE(r.url());
    EXPECT_EQ(r.url()->string(), c.expectedURL);
    EXPECT_EQ(r.httpBody(), c.body);
    // The form content type goes with the body: a request whose parameters are in the URL must not
    // carry it.
    EXPECT_EQ(r.headers().contains("Content-Type"), c.body.has_value());
    EXPECT_EQ(r.httpMethod(), c.method);
    EXPECT_EQ(r.timeoutInterval(), std::chrono::duration<double>(20.0));
  }
}

// An empty dictionary is not the same as nil. Empty still counts as parameters, giving a bare "?"
// or an empty form body, while nil leaves URL, body and headers alone.
TEST(HMMutableURLRequestTest, EmptyAndNilParameters) {
  const pf::Value empty = pf::Value::dictionary();
  HMMutableURLRequest get = HMMutableURLRequest::requestWithMethod("GET", "http://h/p", empty);
  EXPECT_EQ(get.url()->string(), "http://h/p?");
  HMMutableURLRequest post = HMMutableURLRequest::requestWithMethod("POST", "http://h/p", empty);
  // The body is present but empty here, unlike the nil case below, where there is no body at all.
  EXPECT_EQ(post.httpBody(), "");
  EXPECT_EQ(post.valueForHTTPHeaderField("Content-Type"), kForm);

  for (const char* method : {"GET", "POST"}) {
    HMMutableURLRequest none = HMMutableURLRequest::requestWithMethod(method, "http://h/p", pf::Value());
    EXPECT_EQ(none.url()->string(), "http://h/p");
    EXPECT_FALSE(none.httpBody());
    EXPECT_FALSE(none.headers().contains("Content-Type"));
    EXPECT_EQ(none.timeoutInterval(), std::chrono::duration<double>(20.0));
  }
}

// Pairs are sorted by key, a null value leaves the key alone, array items repeat the key with
// "[]", and true is written as 1. A nested dictionary's own key is dropped: {"outer": {"inner":
// 1}} gives "inner=1".
TEST(HMQueryStringTest, FlatteningAndEscaping) {
  struct Case {
    pf::Value parameters;
    const char* expected;
  };
  const Case cases[] = {
      {pf::Value(D{{"b", 1}, {"A", 2}}), "A=2&b=1"},
      {pf::Value(D{{"k", "v"}, {"flag", pf::Value::null()}}), "flag&k=v"},
      {pf::Value(D{{"ids", pf::Value::array({1, 2})}}), "ids[]=1&ids[]=2"},
      {pf::Value(D{{"outer", pf::Value(D{{"inner", 1}})}}), "inner=1"},
      {pf::Value(D{{"n", 5}}), "n=5"},
      {pf::Value(D{{"d", 2.5}, {"t", true}}), "d=2.5&t=1"},
      // Keys keep "[", "]" and "."; values keep only unreserved characters.
      {pf::Value(D{{"a.b[c]", "x.y[z]~-_"}}), "a.b[c]=x.y%5Bz%5D~-_"},
      {pf::Value(D{{"k:/?&=", ":/?&=;+!@#$()',*"}}),
       "k%3A%2F%3F%26%3D=%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A"},
      {pf::Value(D{{"é", "时 %"}}), "%C3%A9=%E6%97%B6%20%25"},
      // A nested array keeps its own key; nested dictionaries sort too.
      {pf::Value(D{{"o", pf::Value(D{{"z", 1}, {"l", pf::Value::array({"p", "q"})}})}}), "l[]=p&l[]=q&z=1"},
      {pf::Value::dictionary(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(query(c.parameters), c.expected) << c.expected;
}

// Unlike an array, a set adds no "[]" to the key, and its items are not sorted: x, 2, y stay in
// the order given.
TEST(HMQueryStringTest, SetsRepeatTheKeyInTheirOwnOrder) {
  pf::Value set = vsec::HMQueryValueSet::make({"x", 2, "y"});
  EXPECT_EQ(query(pf::Value(D{{"s", set}})), "s=x&s=2&s=y");

  auto pairs = vsec::HMQueryStringPairsFromKeyAndValue(pf::Value("s"), set);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].field(), pf::Value("s"));
  // A pair keeps the original value, here still a number; text and escaping come only when the
  // pair is written out.
  EXPECT_EQ(pairs[1].value(), pf::Value(2));
  // A pair without a value writes the escaped key alone.
  EXPECT_EQ(vsec::HMQueryStringPair(pf::Value("a b"), pf::Value()).URLEncodedStringValueWithEncoding(4), "a%20b");
  EXPECT_EQ(vsec::HMPercentEscapedQueryKey("[x].y z", 4), "[x].y%20z");
}

// Only letters, digits and "-_.~" pass through. Everything else is escaped byte by byte in UTF-8,
// so the single letter é becomes %C3%A9.
TEST(PGSURLTest, ComponentEncoding) {
  EXPECT_EQ(vsec::PGSURL::stringByURLComponentEncoding("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(vsec::PGSURL::stringByURLComponentEncoding("-_.~AZaz09"), "-_.~AZaz09");
  EXPECT_EQ(vsec::PGSURL::stringByURLComponentEncoding("!*'();:@&=+$,/?%#[]\"<>"),
            "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%22%3C%3E");
  EXPECT_EQ(vsec::PGSURL::stringByURLComponentEncoding(""), "");

  pf::Value d(D{{"b", "x y"}, {"a", 1}});
  // This conversion neither sorts nor escapes: b stays before a and the space stays a space. The
  // query builder above would turn the same dictionary into "a=1&b=x%20y".
  EXPECT_EQ(vsec::PGSURL::convertToURLParamString(d), "b=x y&a=1");
  EXPECT_EQ(vsec::PGSURL::convertToURLParamString(pf::Value::dictionary()), "");
}

TEST(JSONStringTest, CompactTextWithoutAnySpace) {
  // Spaces are removed from inside string values as well, so "v w" arrives as "vw". Callers cannot
  // get the original value back from this text.
  EXPECT_EQ(vsec::JSON::JSONString(pf::Value(D{{"k", "v w"}})), "{\"k\":\"vw\"}");
  // The line break survives because it is written as an escape, a backslash and an n, and not as a
  // space character. Slashes are escaped too.
  EXPECT_EQ(vsec::JSON::JSONString(pf::Value(D{{"a", pf::Value::array({1, "x\ny"})}, {"u", "a/b"}})),
            "{\"a\":[1,\"x\\ny\"],\"u\":\"a\\/b\"}");
  EXPECT_EQ(vsec::JSON::JSONString(pf::Value::dictionary()), "{}");
  // What JSON cannot express, a date or a NaN, gives no text at all. An array at the top level is
  // refused as well, although it is fine as a value inside a dictionary.
  EXPECT_EQ(vsec::JSON::JSONString(pf::Value(D{{"d", pf::Date{1}}})), std::nullopt);
  EXPECT_EQ(vsec::JSON::JSONString(pf::Value(D{{"n", std::numeric_limits<double>::quiet_NaN()}})), std::nullopt);
  EXPECT_EQ(vsec::JSON::JSONString(pf::Value::array({1})), std::nullopt);
}

// An empty pf::Value() means nil and is skipped, but pf::Value::null() is a real value and gets
// stored. An existing key is overwritten, so "a" goes from 1 to 2.
TEST(VOVAdditionalTest, SetNonnilObjectSkipsNilObjectOrKey) {
  pf::Value d = pf::Value::dictionary({{"a", 1}});
  vsec::VOVAdditional::setNonnilObject(d, pf::Value(), "b");
  vsec::VOVAdditional::setNonnilObject(d, pf::Value(2), std::nullopt);
  EXPECT_EQ(d, pf::Value::dictionary({{"a", 1}}));
  vsec::VOVAdditional::setNonnilObject(d, pf::Value(2), "a");
  vsec::VOVAdditional::setNonnilObject(d, pf::Value::null(), "n");
  EXPECT_EQ(d, pf::Value::dictionary({{"a", 2}, {"n", pf::Value::null()}}));
}

}  // namespace
