// The request signature: known answers computed with the openssl CLI
// (`printf %s TEXT | openssl dgst -sha1 -hmac 'secret&' -binary | base64`),
// the order of the signed keys, and the headers of a signed request. Time
// is virtual, so the signing time is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/net/internal/HMSignatureKeyOrder.h"
#include "platform/foundation/Clock.h"

namespace {

using vsec::HMHTTPSignatureRequest;
using D = pf::Dictionary;

constexpr double kT = 1'700'000'000.0;  // signs as "1700000000000"

TEST(HMHTTPSignatureRequestTest, KnownAnswersFromOpenssl) {
  const pf::Value params(D{{"a", 1}, {"B", "x y"}});
  // The pairs are sorted and joined first, as a=1&B=x y&x-hmac-auth-date=1700000000000, and the
  // whole text is then percent-encoded once: "=" becomes %3D, "&" becomes %26 and the space %20.
  EXPECT_EQ(HMHTTPSignatureRequest::generateSignature(params, "1700000000000"),
            "a%3D1%26B%3Dx%20y%26x-hmac-auth-date%3D1700000000000");
  auto signature = HMHTTPSignatureRequest::sign("id", "secret", "1700000000000", params);
  ASSERT_TRUE(signature);
  // The value is the id, a colon and the Base64 digest, just as it goes into the header.
  EXPECT_EQ(signature->signature, "id:w4slL792c+DDANWECiPktMw6CKQ=");
  EXPECT_EQ(signature->date, "1700000000000");

  // With no parameters the time is still signed, so the text is never empty.
  EXPECT_EQ(HMHTTPSignatureRequest::generateSignature(pf::Value(), "1700000000000"),
            "x-hmac-auth-date%3D1700000000000");
  EXPECT_EQ(HMHTTPSignatureRequest::sign("id", "secret", "1700000000000", pf::Value())->signature,
            "id:h7uNzdShxdnndug56QeZ6JC7ZSY=");
  // RFC 2202 test case 2 through the same digest path.
  EXPECT_EQ(HMHTTPSignatureRequest::hmac_sha1("Jefe", "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

TEST(HMHTTPSignatureRequestTest, SignedPostCarriesBothHeadersAndTheCallerParameters) {
  // Has to be in place before the request is made, because the signing time is read from the clock
  // at that point.
  pf::ScopedVirtualClock clock(kT);
  HMHTTPSignatureRequest::setDefaultAppId("id");
  HMHTTPSignatureRequest::setDefaultAppKey("secret");
  auto request = HMHTTPSignatureRequest::requestWithMethod("POST", "https://h.example/rest/device/status",
                                                           pf::Value(D{{"a", 1}, {"B", "x y"}}));
  ASSERT_TRUE(request);
  // Same parameters, id, key and time as in the known answers, so the same signature must come
  // out.
  EXPECT_EQ(request->valueForHTTPHeaderField("x-hmac-auth-signature"), "id:w4slL792c+DDANWECiPktMw6CKQ=");
  EXPECT_EQ(request->valueForHTTPHeaderField("x-hmac-auth-date"), "1700000000000");
  EXPECT_EQ(HMHTTPSignatureRequest::lastSigningTime(), "1700000000000");
  // The time is only in the header, never among the parameters.
  EXPECT_EQ(request->httpBody(), "a=1&B=x%20y");
  EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_FALSE(request->isIgnoreHttpsAuth());

  auto bare = HMHTTPSignatureRequest::requestWithMethod("POST", "https://h.example/x", pf::Value());
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->valueForHTTPHeaderField("x-hmac-auth-signature"), "id:h7uNzdShxdnndug56QeZ6JC7ZSY=");
  // Nil parameters give no body at all rather than an empty one, and the URL stays as it was
  // passed.
  EXPECT_FALSE(bare->httpBody());
  EXPECT_EQ(bare->url()->string(), "https://h.example/x");
}

TEST(HMHTTPSignatureRequestTest, EmptyOrMissingIdOrKeyGivesNoRequest) {
  const pf::Value params(D{{"a", 1}});
  // Needs a process in which no other test has set the class-level defaults.
  EXPECT_FALSE(HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params));  // no defaults yet
  EXPECT_FALSE(HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params, "", "k"));
  EXPECT_FALSE(HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params, "id", ""));
  EXPECT_FALSE(HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params, std::nullopt, "k"));
  EXPECT_FALSE(HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params, "id", std::nullopt));
  // sign() refuses an empty id on its own, not only through requestWithMethod.
  EXPECT_FALSE(HMHTTPSignatureRequest::sign("", "k", "1", params));
  HMHTTPSignatureRequest::setDefaultAppId("id");
  // An id without a key is still not enough.
  EXPECT_FALSE(HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params));
  HMHTTPSignatureRequest::setDefaultAppKey("k");
  EXPECT_TRUE(HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params));
}

TEST(HMHTTPSignatureRequestTest, CallersTimeParameterIsOverwrittenInTheSignedTextOnly) {
  pf::ScopedVirtualClock clock(kT);
  const pf::Value params(D{{"x-hmac-auth-date", "1"}, {"a", "2"}});
  auto request = HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", params, "id", "secret");
  ASSERT_TRUE(request);
  // The caller's own "1" is sent unchanged, while the header carries the real signing time.
  EXPECT_EQ(request->httpBody(), "a=2&x-hmac-auth-date=1");
  EXPECT_EQ(request->valueForHTTPHeaderField("x-hmac-auth-date"), "1700000000000");
  // Computed without the caller's time entry. The signatures can only be equal if signing put the
  // real time in its place instead of signing "1" or both.
  const std::string expected =
      HMHTTPSignatureRequest::sign("id", "secret", "1700000000000", pf::Value(D{{"a", "2"}}))->signature;
  EXPECT_EQ(request->valueForHTTPHeaderField("x-hmac-auth-signature"), expected);
  // The GET form carries the caller's value in the query instead.
  auto get = HMHTTPSignatureRequest::requestWithMethod("GET", "http://h/p", params, "id", "secret");
  EXPECT_EQ(get->url()->string(), "http://h/p?a=2&x-hmac-auth-date=1");
  // Equal to the POST signature, so neither the method nor the place of the parameters is part of
  // the signed text.
  EXPECT_EQ(get->valueForHTTPHeaderField("x-hmac-auth-signature"), expected);
}

TEST(HMHTTPSignatureRequestTest, SignedTextOrderAndEscaping) {
  const std::string t = "1";
  struct Case {
    pf::Value params;
    const char* expected;
  };
  // The time key is sorted in with the others and not simply appended: in the last case "é" comes
  // after it.
  const Case cases[] = {
      // Digit runs by value.
      {pf::Value(D{{"k10", 1}, {"k2", 2}}), "k2%3D2%26k10%3D1%26x-hmac-auth-date%3D1"},
      {pf::Value(D{{"p007", 1}, {"p7a", 2}, {"p8", 3}}), "p007%3D1%26p7a%3D2%26p8%3D3%26x-hmac-auth-date%3D1"},
      // Without regard to case, and a fixed order for names equal but for case.
      {pf::Value(D{{"b", 1}, {"A", 2}, {"a", 3}}), "A%3D2%26a%3D3%26b%3D1%26x-hmac-auth-date%3D1"},
      {pf::Value(D{{"a", 3}, {"A", 2}, {"b", 1}}), "A%3D2%26a%3D3%26b%3D1%26x-hmac-auth-date%3D1"},
      // "=", "&", " " and "%" of a value are escaped once, by the whole-text encoding.
      {pf::Value(D{{"v", "a=1&b 2%"}}), "v%3Da%3D1%26b%202%25%26x-hmac-auth-date%3D1"},
      {pf::Value(D{{"n", 5}, {"é", "时"}}), "n%3D5%26x-hmac-auth-date%3D1%26%C3%A9%3D%E6%97%B6"},
  };
  for (const Case& c : cases) EXPECT_EQ(HMHTTPSignatureRequest::generateSignature(c.params, t), c.expected);
}

TEST(HMHTTPSignatureRequestTest, KeyOrderRules) {
  using vsec::internal::compareSignatureKeys;
  EXPECT_LT(compareSignatureKeys("page2", "page10"), 0);
  // Byte order would put "B" (0x42) before "a" (0x61); ignoring case puts "a" first.
  EXPECT_LT(compareSignatureKeys("a", "B"), 0);
  EXPECT_GT(compareSignatureKeys("a", "A"), 0);  // tie-break on the exact text
  EXPECT_EQ(compareSignatureKeys("a", "a"), 0);
  // Full-width letters and digits sort with their half-width forms.
  EXPECT_LT(compareSignatureKeys("ｂ", "c"), 0);
  // With the line above this places the full-width letter between "a" and "c", where a plain "b"
  // would be.
  EXPECT_GT(compareSignatureKeys("ｂ", "a"), 0);
  EXPECT_LT(compareSignatureKeys("k２", "k10"), 0);
  // Distinct names must never compare equal, or their order in the signed text would depend on the
  // input order.
  EXPECT_NE(compareSignatureKeys("ｂ", "b"), 0);
  // A name that is a prefix of another sorts first.
  EXPECT_LT(compareSignatureKeys("x", "x0"), 0);

  // A total order: sorting any shuffle gives the same sequence.
  std::vector<std::string> keys = {"b", "B", "ｂ", "a10", "a9", "A9", "a09", "x", "x-hmac-auth-date", "_", "Z"};
  std::sort(keys.begin(), keys.end(), vsec::internal::signatureKeyLess);
  // Reversing gives the second sort a different starting order. Near-equal names such as "a9",
  // "A9" and "a09" would show up here if the comparison left them tied.
  std::vector<std::string> again(keys.rbegin(), keys.rend());
  std::sort(again.begin(), again.end(), vsec::internal::signatureKeyLess);
  EXPECT_EQ(keys, again);
}

TEST(HMHTTPSignatureRequestTest, SignatureHeaderShapeAndTimeFormat) {
  pf::ScopedVirtualClock clock(1'700'000'000.0004);  // 0.4 ms rounds down
  auto request = HMHTTPSignatureRequest::requestWithMethod("POST", "http://h/p", pf::Value(D{{"q", "r"}}),
                                                           "app-7", "k");
  ASSERT_TRUE(request);
  const std::string header = *request->valueForHTTPHeaderField("x-hmac-auth-signature");
  // An HMAC-SHA1 digest has 20 bytes, which Base64 writes as 28 characters. The last group holds
  // only two bytes, hence the single "=" at the end.
  ASSERT_EQ(header.size(), std::string("app-7:").size() + 28);
  EXPECT_EQ(header.substr(0, 6), "app-7:");
  EXPECT_EQ(header.back(), '=');
  // The search starts just past the colon at index 5, so this rules out a second one.
  EXPECT_EQ(header.find(':', 6), std::string::npos);
  EXPECT_EQ(request->valueForHTTPHeaderField("x-hmac-auth-date"), "1700000000000");
  // 0.4 ms plus 0.2 ms makes 0.6 ms, so the time rounds to the next millisecond, ending in 001.
  clock.advance(0.0002);  // 0.6 ms rounds up
  EXPECT_EQ(HMHTTPSignatureRequest::getCurrentTime(), "1700000000001");
}

}  // namespace
