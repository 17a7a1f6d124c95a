/*
 * Pins down the requests that the serializers build: query text, form, JSON and property list
 * bodies, default headers and request properties, as well as copies and archives of the
 * serializers themselves. A typical test makes a serializer, sets options on it, passes a method,
 * a URL and a Value of parameters through build(), and reads the result off the returned request.
 * The method decides where the parameters go: GET, HEAD and DELETE put them in the query by
 * default, other methods in the body. One test needs a child process to control the order of exit,
 * and another sends its requests to a test server.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "http/HTHTTPRequestSerializer.h"
#include "http/HTJSONRequestSerializer.h"
#include "http/HTParameterSet.h"
#include "http/HTPropertyListRequestSerializer.h"
#include "http/HTQueryStringPair.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "sim/HttpServer.h"

namespace http {
namespace {

using pf::Value;

// For requests that are expected to succeed. A failure is recorded and a default request returned,
// so the caller's later checks fail instead of reading an empty optional. Tests that expect no
// request call requestWithMethod() themselves.
pf::net::URLRequest build(const HTHTTPRequestSerializer& s, const std::string& method, const std::string& url,
                          const Value& params, pf::ErrorPtr* error = nullptr) {
  auto r = s.requestWithMethod(method, url, params, error);
  EXPECT_TRUE(r.has_value()) << method << " " << url;
  return r.value_or(pf::net::URLRequest());
}

// A default request from a failed build() may have no URL; the empty text then simply fails the
// comparison.
std::string urlOf(const pf::net::URLRequest& r) { return r.url() ? r.url()->string() : ""; }

// {"k19": 19, ..., "k00": 0}, and the URL it gives: "http://h/?k00=0&...&k19=19".
Value manyKeysReversed(int count) {
  Value d = Value::dictionary();
  // Two digits make text order equal number order (k09 before k10). That holds for up to 100 keys,
  // since "k100" would sort before "k11".
  for (int i = count - 1; i >= 0; --i) d.set(pf::text::format("k%02d", i), i);
  return d;
}
std::string manyKeysQuery(int count) {
  std::string text = "http://h/?";
  for (int i = 0; i < count; ++i) text += pf::text::format("%sk%02d=%d", i ? "&" : "", i, i);
  return text;
}

// Keys are sorted at each level. A dictionary adds [key] to the name and an array repeats its
// name, so {"a": {"c": [2, 3], "b": 1}} becomes a[b]=1&a[c]=2&a[c]=3. A null gives the bare key
// without "=", an empty string keeps the "=", and empty containers vanish. An empty top-level
// dictionary still adds the "?" or "&", unlike absent parameters, which leave the URL untouched.
TEST(QueryString, ParametersRenderIntoTheURLByTheLibrarysOwnRules) {
  struct Case {
    const char* method;
    const char* url;
    Value params;
    std::string expected;
  } cases[] = {
      {"GET", "http://h.example/p", Value::dictionary({{"b", 2}, {"a", 1}}), "http://h.example/p?a=1&b=2"},
      {"GET", "http://h.example/p?x=0", Value::dictionary({{"b", 2}, {"a", 1}}), "http://h.example/p?x=0&a=1&b=2"},
      // Case-sensitive order: upper case first.
      {"GET", "http://h/", Value::dictionary({{"b", 1}, {"B", 1}, {"a", 1}}), "http://h/?B=1&a=1&b=1"},
      // Keys order by UTF-16 code units, not by their UTF-8 bytes: U+1F600 (a surrogate pair) before U+FF01.
      {"GET", "http://h/", Value::dictionary({{"\xEF\xBC\x81", 1}, {"\xF0\x9F\x98\x80", 2}, {"z", 3}}),
       "http://h/?z=3&%F0%9F%98%80=2&%EF%BC%81=1"},
      // Many keys, given in reverse order.
      {"GET", "http://h/", manyKeysReversed(20), manyKeysQuery(20)},
      {"GET", "http://h/", Value::dictionary({{"flag", Value::null()}}), "http://h/?flag"},
      {"GET", "http://h/", Value::dictionary(), "http://h/?"},
      {"GET", "http://h/?x=0", Value::dictionary(), "http://h/?x=0&"},
      {"GET", "http://h/", Value::dictionary({{"v", "a b&c/d"}}), "http://h/?v=a%20b%26c%2Fd"},
      {"GET", "http://h/", Value::dictionary({{"list[0].x", 1}}), "http://h/?list[0].x=1"},
      {"GET", "http://h/", Value::dictionary({{"a b", 1}}), "http://h/?a%20b=1"},
      {"GET", "http://h/", Value::dictionary({{"k", "\xC3\xA9~-_.!*'()+"}}), "http://h/?k=%C3%A9~-_.%21%2A%27%28%29%2B"},
      {"GET", "http://h/",
       Value::dictionary({{"a", Value::dictionary({{"c", Value::array({2, 3})}, {"b", 1}})}}),
       "http://h/?a[b]=1&a[c]=2&a[c]=3"},
      {"GET", "http://h/", Value::dictionary({{"t", Value::array({1, 2})}}), "http://h/?t=1&t=2"},
      {"GET", "http://h/", Value::dictionary({{"e", Value::dictionary()}, {"f", Value::array()}, {"g", 1}}),
       "http://h/?g=1"},
      {"GET", "http://h/", Value::dictionary({{"d", 1.5}, {"n", -3}, {"s", ""}, {"t", true}}),
       "http://h/?d=1.5&n=-3&s=&t=1"},
      {"get", "http://h/", Value::dictionary({{"a", 1}}), "http://h/?a=1"},
      {"HEAD", "http://h/", Value::dictionary({{"a", 1}}), "http://h/?a=1"},
      {"DELETE", "http://h/", Value::dictionary({{"a", 1}}), "http://h/?a=1"},
      // A set: elements sorted by text form (case-sensitive, "10" before "9"), each under the key itself,
      // duplicates once; a set inside a set or a dictionary inside a set keeps nesting by the same rules.
      {"GET", "http://h/", Value::dictionary({{"s", HTParameterSet::value({"b", 9, "B", 10, "b"})}}),
       "http://h/?s=10&s=9&s=B&s=b"},
      {"GET", "http://h/",
       Value::dictionary({{"s", HTParameterSet::value({Value::dictionary({{"y", 2}}), HTParameterSet::value({"x"})})}}),
       "http://h/?s=x&s[y]=2"},
      {"GET", "http://h/", Value::dictionary({{"s", HTParameterSet::value({})}, {"t", 1}}), "http://h/?t=1"},
  };
  // One serializer handles all the cases, so a case that left state behind would upset those after
  // it.
  auto s = HTHTTPRequestSerializer::serializer();
  for (const auto& c : cases) {
    auto r = build(*s, c.method, c.url, c.params);
    EXPECT_EQ(urlOf(r), c.expected) << c.params.description();
    EXPECT_FALSE(r.httpBody().has_value());
    EXPECT_EQ(r.httpMethod(), c.method);  // the method text is kept as given
  }
  // Absent parameters leave the URL alone.
  EXPECT_EQ(urlOf(build(*s, "GET", "http://h/p", Value())), "http://h/p");
}

// The same character escapes differently per encoding: U+00E9 is the single byte E9 in Latin-1,
// hence %E9, where UTF-8 would give %C3%A9. Keys and values both follow the setting.
TEST(QueryString, EscapingFollowsTheSerializersEncoding) {
  auto s = HTHTTPRequestSerializer::serializer();
  s->setStringEncoding(5);  // ISO Latin-1
  EXPECT_EQ(urlOf(build(*s, "GET", "http://h/", Value::dictionary({{"k\xC3\xA9", "\xC3\xA9"}}))),
            "http://h/?k%E9=%E9");
  // An explicit null and an absent value render alike, as the key with no "=".
  EXPECT_EQ(HTQueryStringPair("k", Value::null()).URLEncodedStringValueWithEncoding(4), "k");
  EXPECT_EQ(HTQueryStringPair("k", Value()).URLEncodedStringValueWithEncoding(4), "k");
  // Keys keep their brackets because nesting is written with them; in a value they are plain data
  // and get escaped. The dot survives in both.
  EXPECT_EQ(HTPercentEscapedQueryKey("a[b].c d", 4), "a[b].c%20d");
  EXPECT_EQ(HTPercentEscapedQueryValue("a[b].c:/?#@", 4), "a%5Bb%5D.c%3A%2F%3F%23%40");
}

// Takes the text that a GET would put in its query and expects it as the body, with the URL
// unchanged.
TEST(FormBody, OtherMethodsCarryTheParametersAsAForm) {
  auto s = HTHTTPRequestSerializer::serializer();
  auto r = build(*s, "POST", "http://h/p", Value::dictionary({{"b", 2}, {"a", 1}}));
  EXPECT_EQ(urlOf(r), "http://h/p");
  EXPECT_EQ(r.httpBody().value_or("<none>"), "a=1&b=2");
  EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type").value_or(""), "application/x-www-form-urlencoded");

  r = build(*s, "POST", "http://h/p", Value::dictionary());
  EXPECT_EQ(r.httpBody().value_or("<none>"), "");
  EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type").value_or(""), "application/x-www-form-urlencoded");

  // Absent parameters make neither a body nor a Content-Type, even for a method that normally has
  // both.
  r = build(*s, "PUT", "http://h/p", Value());
  EXPECT_FALSE(r.httpBody().has_value());
  EXPECT_FALSE(r.valueForHTTPHeaderField("Content-Type").has_value());

  // A Content-Type set on the serialiser, or already on the request, stays.
  s->setValue("text/plain", "Content-Type");
  r = build(*s, "POST", "http://h/p", Value::dictionary({{"a", 1}}));
  EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type").value_or(""), "text/plain");
  // Passing nullopt removes the field, so the next check sees the request's own Content-Type with
  // no serializer value competing.
  s->setValue(std::nullopt, "Content-Type");
  pf::net::URLRequest given = pf::net::URLRequest::withString("http://h/p");
  given.setHTTPMethod("POST");
  given.setValue("application/custom", "Content-Type");
  given.setValue("mine/1.0", "User-Agent");
  // Fields already on the request win over the serializer's defaults, User-Agent included. The
  // result is a separate request.
  auto out = s->requestBySerializingRequest(given, Value::dictionary({{"a", 1}}), nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->valueForHTTPHeaderField("Content-Type").value_or(""), "application/custom");
  EXPECT_EQ(out->valueForHTTPHeaderField("User-Agent").value_or(""), "mine/1.0");
  EXPECT_FALSE(given.httpBody().has_value());  // the given request is left alone

  // The URI set decides, compared upper-cased.
  s->setHTTPMethodsEncodingParametersInURI({"POST"});
  EXPECT_EQ(urlOf(build(*s, "post", "http://h/p", Value::dictionary({{"a", 1}}))), "http://h/p?a=1");
  // Setting the methods replaces the whole set, so GET is no longer in it and now carries a body.
  EXPECT_TRUE(build(*s, "GET", "http://h/p", Value::dictionary({{"a", 1}})).httpBody().has_value());
}

// The block replaces the built-in rendering wherever the text ends up, in the body for POST and in
// the query for GET.
TEST(FormBody, ACustomQueryBlockWinsAndItsErrorFailsTheRequest) {
  auto s = HTHTTPRequestSerializer::serializer();
  s->setQueryStringSerializationWithBlock([](const pf::net::URLRequest&, const Value& p, pf::ErrorPtr*) {
    // The size shows that the block gets the parameters as they were given: one key makes
    // "custom=1".
    return "custom=" + std::to_string(p.size());
  });
  EXPECT_EQ(build(*s, "POST", "http://h/", Value::dictionary({{"a", 1}})).httpBody().value_or(""), "custom=1");
  // The error outranks the returned text, which is thrown away. This block writes through `error`
  // without a check, so the serializer has to pass a valid pointer even when its own caller gave
  // none, as the call without an out-parameter below relies on.
  s->setQueryStringSerializationWithBlock([](const pf::net::URLRequest&, const Value&, pf::ErrorPtr* error) {
    *error = pf::Error::withMessage("test", 7, "no");
    return std::string("ignored");
  });
  pf::ErrorPtr error;
  EXPECT_FALSE(s->requestWithMethod("GET", "http://h/", Value::dictionary({{"a", 1}}), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 7);
  EXPECT_FALSE(s->requestWithMethod("GET", "http://h/", Value::dictionary({{"a", 1}})));  // no out-parameter
  // Setting a style drops the block.
  s->setQueryStringSerializationWithStyle(0);
  EXPECT_EQ(urlOf(build(*s, "GET", "http://h/", Value::dictionary({{"a", 1}}))), "http://h/?a=1");
  // A URL text that does not parse is an error, not a request without a URL.
  error = nullptr;
  // The raw space keeps the text from parsing. The error was cleared first, so the check cannot
  // pass on the block's error from before.
  EXPECT_FALSE(s->requestWithMethod("GET", "http://h/a b", Value(), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1000);
}

// Each place takes 0.1 off the weight: the second language gets 0.9 and the sixth 0.5. The seventh
// and eighth are dropped.
TEST(DefaultHeaders, AcceptLanguageTakesSixLanguagesInSinglePrecision) {
  std::vector<std::string> eight = {"en", "fr", "de", "ja", "nl", "it", "es", "pt"};
  EXPECT_EQ(HTAcceptLanguageForLanguages(eight), "en;q=1, fr;q=0.9, de;q=0.8, ja;q=0.7, nl;q=0.6, it;q=0.5");
  EXPECT_EQ(HTAcceptLanguageForLanguages({"zh-Hans", "en"}), "zh-Hans;q=1, en;q=0.9");
  EXPECT_EQ(HTAcceptLanguageForLanguages({}), "");

  // The preferred languages are shared by the process, so they are set before the serializer that
  // should show them is made. The empty list set further down stays in force for whatever runs
  // next.
  pf::Locale::setPreferredLanguages(eight);
  auto s = HTHTTPRequestSerializer::serializer();
  EXPECT_EQ(s->valueForHTTPHeaderField("Accept-Language").value_or(""),
            "en;q=1, fr;q=0.9, de;q=0.8, ja;q=0.7, nl;q=0.6, it;q=0.5");
  pf::Locale::setPreferredLanguages(std::vector<std::string>{});
  EXPECT_EQ(HTHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language").value_or("<none>"), "");
}

// The parts are name/version, machine, system version and the scale with two decimals. A name
// outside ASCII is transliterated: an accented e loses its accent, and the two Chinese characters
// become "bei jing", with a space.
TEST(DefaultHeaders, UserAgentNamesTheAppTheMachineAndIsPlainASCII) {
  EXPECT_EQ(HTUserAgentForFacts("brenoxa", "1", "x86_64", "9.3.5", 2.0), "brenoxa/1 (x86_64; iOS 9.3.5; Scale/2.00)");
  EXPECT_EQ(HTUserAgentForFacts("Caf\xC3\xA9", "2", "arm64", "9.3.5", 3.0), "Cafe/2 (arm64; iOS 9.3.5; Scale/3.00)");
  EXPECT_EQ(HTUserAgentForFacts("\xE5\x8C\x97\xE4\xBA\xAC", "1", "m", "9", 1.0), "bei jing/1 (m; iOS 9; Scale/1.00)");

  // The machine name depends on where the test runs, so the expected text takes it from uname();
  // the other parts are fixed.
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  auto s = HTHTTPRequestSerializer::serializer();
  EXPECT_EQ(s->valueForHTTPHeaderField("User-Agent").value_or(""),
            std::string("brenoxa/1 (") + u.machine + "; iOS 9.3.5; Scale/2.00)");
  // Default fields reach every request; names are matched exactly.
  s->setValue("v", "X-Sig");
  // HTTP treats field names as case-insensitive, but this table does not, so both spellings are
  // kept with their own values.
  s->setValue("w", "x-sig");
  auto r = build(*s, "GET", "http://h/", Value());
  EXPECT_EQ(r.valueForHTTPHeaderField("User-Agent"), s->valueForHTTPHeaderField("User-Agent"));
  EXPECT_EQ(s->valueForHTTPHeaderField("X-Sig").value_or(""), "v");
  EXPECT_EQ(s->valueForHTTPHeaderField("x-sig").value_or(""), "w");
  // The four are Accept-Language, User-Agent and the two spellings set above. An empty
  // Accept-Language still counts.
  EXPECT_EQ(s->HTTPRequestHeaders().size(), 4u);
}

// Basic credentials are the base64 form of user:password. The colon stays when the password is
// empty, so "user" encodes "user:", and text outside ASCII goes in as its UTF-8 bytes.
TEST(DefaultHeaders, AuthorizationFields) {
  auto s = HTHTTPRequestSerializer::serializer();
  struct Case {
    const char* user;
    const char* password;
    const char* expected;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"user", "", "Basic dXNlcjo="},
      {"ab", "c", "Basic YWI6Yw=="},
      {"\xC3\xA9", "x", "Basic w6k6eA=="},
  };
  for (const auto& c : cases) {
    s->setAuthorizationHeaderFieldWithUsername(c.user, c.password);
    EXPECT_EQ(s->valueForHTTPHeaderField("Authorization").value_or(""), c.expected);
  }
  // The token uses the same Authorization field, so it replaces the last Basic value.
  s->setAuthorizationHeaderFieldWithToken("abc");
  EXPECT_EQ(s->valueForHTTPHeaderField("Authorization").value_or(""), "Token token=\"abc\"");
  // Clearing removes the field; it does not leave an empty one behind.
  s->clearAuthorizationHeader();
  EXPECT_FALSE(s->valueForHTTPHeaderField("Authorization"));
}

// The serializer records which setters were called and copies just those properties. Its own
// timeout reads 0 at first, yet the request keeps the default timeout, so an unset value must not
// be copied across.
TEST(RequestProperties, OnlyPropertiesThatWereSetReachTheRequest) {
  auto s = HTHTTPRequestSerializer::serializer();
  EXPECT_EQ(s->timeoutInterval(), 0);
  auto r = build(*s, "GET", "http://h/", Value());
  EXPECT_EQ(r.timeoutInterval(), pf::net::URLRequest::kDefaultTimeout);
  EXPECT_TRUE(r.HTTPShouldHandleCookies());
  EXPECT_TRUE(r.allowsCellularAccess());

  s->setTimeoutInterval(30);
  s->setHTTPShouldHandleCookies(false);
  s->setCachePolicy(1);
  s->setAllowsCellularAccess(true);  // set back to its start value: still recorded
  EXPECT_EQ(s->mutableObservedChangedKeyPaths(),
            (std::set<std::string>{"timeoutInterval", "HTTPShouldHandleCookies", "cachePolicy", "allowsCellularAccess"}));
  // Building twice shows that a build does not use up the record of changed properties.
  for (int i = 0; i < 2; ++i) {
    r = build(*s, "POST", "http://h/", Value::dictionary({{"a", 1}}));
    EXPECT_EQ(r.timeoutInterval().count(), 30);
    EXPECT_FALSE(r.HTTPShouldHandleCookies());
    // The serializer takes the policy as a number; 1 has to arrive as this enumerator.
    EXPECT_EQ(r.cachePolicy(), pf::net::CachePolicy::ReloadIgnoringLocalCacheData);
  }
  EXPECT_EQ(HTRequestSerializerObservedKeyPaths().front(), "allowsCellularAccess");
  EXPECT_EQ(HTRequestSerializerObservedKeyPaths().back(), "timeoutInterval");
}

// Builds a request once the process has begun to exit, after the static
// destructors of what was made after this was registered; ends the process
// with 3 when it comes out wrong.
void buildAfterStaticDestructors() {
  pf::ErrorPtr error;
  auto request = HTHTTPRequestSerializer::serializer()->requestWithMethod("GET", "http://127.0.0.1/late",
                                                                         Value(), &error);
  const auto& paths = HTRequestSerializerObservedKeyPaths();
  // Runs inside an exit handler, where calling exit() again would be undefined behaviour; _exit()
  // ends the process at once with a status the parent can see.
  if (!request || error || paths.size() != 6 || paths.front() != "allowsCellularAccess") _exit(3);
}

// Another thread may build a request while the process exits: the tables
// the serializer reads must still be there.
TEST(RequestSerializerExit, RequestsBuiltWhileExitingFindTheirTables) {
  // The threadsafe style starts the test program afresh for the child. A plain fork would inherit
  // tables that earlier tests had already made; those would be older than the exit handler, so
  // their destructors would run after it and the test would prove nothing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit handlers and static destructors run in reverse order of registration, so the handler
  // registered first runs last, after the destructors of anything the first request made. Status 4
  // means the first request failed, 3 that the late one did, and 0 that both worked.
  EXPECT_EXIT(
      {
        // Registered before the first request makes the tables.
        std::atexit(buildAfterStaticDestructors);
        pf::ErrorPtr error;
        auto request =
            HTHTTPRequestSerializer::serializer()->requestWithMethod("GET", "http://127.0.0.1/first", Value(), &error);
        std::exit(request && !error ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BodySerializers, JSONAndPropertyListBodies) {
  auto json = HTJSONRequestSerializer::serializer();
  auto r = build(*json, "POST", "http://h/", Value::dictionary({{"b", Value::array({1, "x"})}, {"a", Value::null()}}));
  // Without the sorting option the members keep the order they were given in, b before a, and a
  // null is written out.
  EXPECT_EQ(r.httpBody().value_or(""), "{\"b\":[1,\"x\"],\"a\":null}");
  EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type").value_or(""), "application/json; charset=utf-8");
  json->setStringEncoding(5);  // the charset is UTF-8 whatever the encoding says
  EXPECT_EQ(build(*json, "PUT", "http://h/", Value::dictionary({{"a", 1}})).valueForHTTPHeaderField("Content-Type"),
            "application/json; charset=utf-8");
  // The URI methods still use the query.
  r = build(*json, "GET", "http://h/", Value::dictionary({{"a", 1}}));
  EXPECT_EQ(urlOf(r), "http://h/?a=1");
  EXPECT_FALSE(r.httpBody().has_value());
  // A writer failure leaves the request without a body and reports the error.
  pf::ErrorPtr error;
  // Raw bytes have no JSON form. Unlike a failing query block, a failing writer still returns a
  // request, so callers have to look at the error and not just at whether a request came back.
  auto failed = json->requestWithMethod("POST", "http://h/", Value::dictionary({{"d", pf::Data{1, 2}}}), &error);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->httpBody().has_value());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");

  auto plist = HTPropertyListRequestSerializer::serializer();
  r = build(*plist, "POST", "http://h/", Value::dictionary({{"k", "v"}, {"n", 3}}));
  EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type").value_or(""), "application/x-plist; charset=utf-8");
  std::string body = r.httpBody().value_or("");
  EXPECT_NE(body.find("<plist"), std::string::npos);
  // Reading the body back checks its content without tying the test to the exact XML layout.
  Value back = pf::PropertyList::read(pf::Data(body.begin(), body.end()));
  EXPECT_EQ(back.get("k").stringValue(), "v");
  EXPECT_EQ(back.get("n").integerValue(), 3);
  plist->setFormat(HTPropertyListBinaryFormat);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test for
  // the binary format's signature.
  EXPECT_EQ(build(*plist, "POST", "http://h/", Value::dictionary({{"k", "v"}})).httpBody()->rfind("bplist00", 0), 0u);
  plist->setFormat(HTPropertyListOpenStepFormat);
  error = nullptr;
  // This format cannot be written, so the outcome is the same as for JSON: a request without a
  // body, plus an error. The error was cleared first because it still held the JSON failure.
  failed = plist->requestWithMethod("POST", "http://h/", Value::dictionary({{"k", "v"}}), &error);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->httpBody().has_value());
  EXPECT_TRUE(error);
}

// A copy keeps the headers and the writing options but starts over with the default encoding, URI
// methods and record of changed properties. The original is given a non-default value for each, so
// that a wrongly carried one would show.
TEST(SerializerCopies, CopiesAndArchivesKeepHeadersStyleAndOptions) {
  auto json = HTJSONRequestSerializer::serializerWithWritingOptions(HTJSONRequestSerializer::kWritingSortedKeys);
  json->setValue("sig", "X-Sig");
  json->setStringEncoding(5);
  json->setTimeoutInterval(9);
  json->setHTTPMethodsEncodingParametersInURI({"POST"});
  // copy() returns a base-class pointer; the cast shows that the copy is still a JSON serializer.
  auto copy = std::dynamic_pointer_cast<HTJSONRequestSerializer>(json->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->writingOptions(), HTJSONRequestSerializer::kWritingSortedKeys);
  EXPECT_EQ(copy->valueForHTTPHeaderField("X-Sig").value_or(""), "sig");
  EXPECT_EQ(copy->stringEncoding(), 4u);
  EXPECT_TRUE(copy->mutableObservedChangedKeyPaths().empty());
  EXPECT_EQ(copy->HTTPMethodsEncodingParametersInURI(), (std::set<std::string>{"GET", "HEAD", "DELETE"}));
  // Checks two things at once: POST has a body, because the copy does not treat it as a URI
  // method, and the members are sorted although b was given first.
  EXPECT_EQ(build(*copy, "POST", "http://h/", Value::dictionary({{"b", 1}, {"a", 2}})).httpBody().value_or(""),
            "{\"a\":2,\"b\":1}");

  // Through a real keyed archive and back.
  pf::ErrorPtr error;
  // encodeWithCoder() gives a plain Value, which goes through archive bytes and back before
  // initWithCoder() sees it, so the entries must also survive archiving.
  pf::Data archived = pf::KeyedArchiver::archive(json->encodeWithCoder(), &error);
  ASSERT_FALSE(error);
  Value coded = pf::KeyedArchiver::unarchive(archived, &error);
  EXPECT_EQ(coded.get("writingOptions").integerValue(), 2);
  EXPECT_EQ(coded.get("queryStringSerializationStyle").integerValue(), 0);
  auto decoded = HTJSONRequestSerializer::initWithCoder(coded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->writingOptions(), 2u);
  EXPECT_EQ(decoded->valueForHTTPHeaderField("X-Sig").value_or(""), "sig");

  auto plist = HTPropertyListRequestSerializer::serializerWithFormat(HTPropertyListBinaryFormat, 3);
  auto plistBack = HTPropertyListRequestSerializer::initWithCoder(plist->encodeWithCoder());
  EXPECT_EQ(plistBack->format(), HTPropertyListBinaryFormat);
  EXPECT_EQ(plistBack->writeOptions(), 3u);
  // Something that is not a coded dictionary gives null, not a serializer with default settings.
  EXPECT_FALSE(HTHTTPRequestSerializer::initWithCoder(Value("not an archive")));
}

// Compares what goes over the wire, so a change made by the connection layer would be caught as
// well.
TEST(FormBody, AServerReceivesExactlyTheSerialisedForm) {
  auto server = sim::HttpServer::start();
  server->route("POST", "/v1/login", sim::Reply{200, "{}", "application/json", {}});
  auto s = HTHTTPRequestSerializer::serializer();
  s->setValue("application/json", "Accept");
  auto r = build(*s, "POST", server->url("/v1/login"),
                 Value::dictionary({{"user", "a b"}, {"pass", "p&q=r"}, {"tags", Value::array({"x", "y"})}}));
  std::optional<pf::net::URLResponse> response;
  pf::ErrorPtr error;
  auto body = pf::net::URLConnection::sendSynchronousRequest(r, &response, &error);
  ASSERT_TRUE(body) << (error ? error->description() : "");
  auto got = server->requests();
  ASSERT_EQ(got.size(), 1u);
  // The keys arrive sorted although user was given first. Escaping the & and = inside the password
  // turns "p&q=r" into p%26q%3Dr, so a receiver cannot mistake it for a further field.
  EXPECT_EQ(got[0].body, "pass=p%26q%3Dr&tags=x&tags=y&user=a%20b");
  EXPECT_EQ(got[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
  EXPECT_EQ(got[0].header("Accept").value_or(""), "application/json");
  EXPECT_EQ(got[0].header("User-Agent"), s->valueForHTTPHeaderField("User-Agent"));

  // Nested keys travel in the query with their brackets as they stand.
  server->route("GET", "/v1/list", sim::Reply{200, "[]", "application/json", {}});
  r = build(*s, "GET", server->url("/v1/list"), Value::dictionary({{"f", Value::dictionary({{"a", 1}})}}));
  ASSERT_TRUE(pf::net::URLConnection::sendSynchronousRequest(r, &response, &error))
      << (error ? error->description() : "");
  // The server's list grows with each request, so it is fetched again and the new entry is at
  // index 1.
  got = server->requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].query, "f[a]=1");
}

}  // namespace
}  // namespace http
