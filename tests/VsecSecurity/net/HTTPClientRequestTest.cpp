// SGDHTTPClient's requests: base URL slash rule, default headers, the three
// parameter encodings and the query-string flattener, multipart requests,
// archiving and copying.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "VsecSecurity/net/SGDHTTPClient.h"
#include "VsecSecurity/net/VSECQueryStringPair.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringEncoding.h"

namespace vsec {
namespace {

std::shared_ptr<SGDHTTPClient> client(const std::string& base = "http://127.0.0.1:8080/api/") {
  return SGDHTTPClient::clientWithBaseURL(pf::URL::parse(base));
}

std::string bodyText(const pf::net::URLRequest& request) { return request.httpBody().value_or("<none>"); }

std::string readBody(const pf::net::URLRequest& request) {
  auto stream = request.httpBodyStream();
  if (!stream) return "<none>";
  stream->open();
  std::string out;
  std::uint8_t buffer[512];
  for (long n; (n = stream->read(buffer, sizeof buffer)) > 0;) out.append(reinterpret_cast<char*>(buffer), n);
  return out;
}

TEST(HTTPClientRequest, BaseURLsGainATrailingSlashOnlyWhenTheyHaveAPath) {
  struct Case {
    std::string given;
    std::string stored;
  } cases[] = {{"http://h.test/api", "http://h.test/api/"},
               {"http://h.test", "http://h.test"},
               {"http://h.test/", "http://h.test/"},
               {"http://h.test/api/", "http://h.test/api/"},
               {"http://h.test/a/b?x=1", "http://h.test/a/b/?x=1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto cl = client(c.given);
    ASSERT_TRUE(cl->baseURL().has_value());
    EXPECT_EQ(cl->baseURL()->string(), c.stored);
  }
  EXPECT_FALSE(SGDHTTPClient::clientWithBaseURL(std::nullopt)->baseURL().has_value());
  // Paths resolve beneath the slashed base.
  EXPECT_EQ(client("http://h.test/api")->requestWithMethod("GET", "users", pf::Value()).url()->string(),
            "http://h.test/api/users");
  EXPECT_EQ(client()->requestWithMethod("GET", std::nullopt, pf::Value()).url()->string(), "http://127.0.0.1:8080/api/");
}

TEST(HTTPClientRequest, AcceptLanguageListsAtMostSixLanguages) {
  EXPECT_EQ(SGDAcceptLanguageForLanguages({"A", "B", "C"}), "A;q=1, B;q=0.9, C;q=0.8");
  EXPECT_EQ(SGDAcceptLanguageForLanguages({"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7"}),
            "l0;q=1, l1;q=0.9, l2;q=0.8, l3;q=0.7, l4;q=0.6, l5;q=0.5");
  EXPECT_EQ(SGDAcceptLanguageForLanguages({}), "");
  pf::Locale::setPreferredLanguages(std::vector<std::string>{"zh-Hans", "en"});
  EXPECT_EQ(client()->defaultValueForHeader("Accept-Language"), "zh-Hans;q=1, en;q=0.9");
  pf::Locale::setPreferredLanguages(std::nullopt);
}

TEST(HTTPClientRequest, UserAgentIsTransliteratedToLatin) {
  EXPECT_EQ(SGDUserAgentForFacts("App", "1.2", "iPhone", "9.3.5", 2.0), "App/1.2 (iPhone; iOS 9.3.5; Scale/2.00)");
  EXPECT_EQ(SGDUserAgentForFacts("Привет", "1", "iPhone", "9.3.5", 1.0), "Privet/1 (iPhone; iOS 9.3.5; Scale/1.00)");
  // Latin letters with marks stay as they are: only the script changes.
  std::string chinese = SGDUserAgentForFacts("你好", "1", "iPhone", "9.3.5", 1.0);
  EXPECT_EQ(chinese.find("你"), std::string::npos);
  EXPECT_NE(chinese.find("n\xC7\x90 h\xC7\x8Eo/1"), std::string::npos) << chinese;
  auto agent = client()->defaultValueForHeader("User-Agent");
  ASSERT_TRUE(agent.has_value());
  EXPECT_NE(agent->find("; iOS "), std::string::npos);
}

TEST(HTTPClientRequest, DefaultAndAuthorizationHeaders) {
  auto cl = client();
  cl->setDefaultHeader("X-Token", "t");
  cl->setAuthorizationHeaderWithUsername("Aladdin", "open sesame");
  EXPECT_EQ(cl->defaultValueForHeader("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  pf::net::URLRequest request = cl->requestWithMethod("GET", "p", pf::Value());
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Token"), "t");
  EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_FALSE(request.httpBody().has_value());
  EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type").has_value());
  cl->setAuthorizationHeaderWithToken("abc");
  EXPECT_EQ(cl->defaultValueForHeader("Authorization"), "Token token=\"abc\"");
  cl->clearAuthorizationHeader();
  EXPECT_FALSE(cl->defaultValueForHeader("Authorization").has_value());
  cl->setDefaultHeader("X-Token", std::nullopt);
  EXPECT_FALSE(cl->defaultValueForHeader("X-Token").has_value());
  // Names are matched exactly.
  EXPECT_FALSE(cl->defaultValueForHeader("user-agent").has_value());
  // Headers are read when a request is built: later changes leave it alone.
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Token"), "t");
}

TEST(HTTPClientRequest, GETParametersGoIntoTheQuery) {
  auto cl = client();
  pf::Value params = pf::Value::dictionary(
      {{"b", 1}, {"a", pf::Value::array({"x", "y"})}, {"c", pf::Value::dictionary({{"d", 2}})}});
  EXPECT_EQ(cl->requestWithMethod("GET", "list", params).url()->string(),
            "http://127.0.0.1:8080/api/list?a[]=x&a[]=y&b=1&c[d]=2");
  // A path holding a query gets the parameters with "&".
  EXPECT_EQ(cl->requestWithMethod("GET", "list?page=2", pf::Value::dictionary({{"n", 5}})).url()->string(),
            "http://127.0.0.1:8080/api/list?page=2&n=5");
  for (const char* method : {"HEAD", "DELETE"}) {
    pf::net::URLRequest r = cl->requestWithMethod(method, "x", pf::Value::dictionary({{"k", "v"}}));
    EXPECT_EQ(r.url()->string(), "http://127.0.0.1:8080/api/x?k=v");
    EXPECT_FALSE(r.httpBody().has_value());
  }
  // The comparison is case-sensitive: "get" has a body.
  EXPECT_EQ(bodyText(cl->requestWithMethod("get", "x", pf::Value::dictionary({{"k", "v"}}))), "k=v");
}

TEST(HTTPClientRequest, QueryStringFlattening) {
  struct Case {
    pf::Value params;
    std::string query;
  } cases[] = {
      {pf::Value::dictionary({{"B", 1}, {"a", 2}}), "a=2&B=1"},
      {pf::Value::dictionary({{"k", pf::Value::null()}, {"m", ""}}), "k&m="},
      {pf::Value::dictionary({{"q", "a b&c"}}), "q=a%20b%26c"},
      {pf::Value::dictionary({{"f[x]", "[v]"}}), "f[x]=%5Bv%5D"},
      {pf::Value::dictionary({{"s", ":/?&=;+!@#$()',*"}}), "s=%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A"},
      {pf::Value::dictionary({{"u", "\xC3\xA9"}}), "u=%C3%A9"},
      {pf::Value::dictionary({{"o", pf::Value::dictionary({{"p", pf::Value::array({1, pf::Value::dictionary({{"r", true}})})}})}}),
       "o[p][]=1&o[p][][r]=1"},
      {pf::Value::dictionary({}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(VSECQueryStringFromParametersWithEncoding(c.params, pf::encoding::kUTF8StringEncoding), c.query);
  }
  // Escaping happens on the bytes of the chosen encoding.
  EXPECT_EQ(VSECQueryStringFromParametersWithEncoding(pf::Value::dictionary({{"u", "\xC3\xA9"}}),
                                                      pf::encoding::kISOLatin1StringEncoding),
            "u=%E9");
  auto pairs = VSECQueryStringPairsFromKeyAndValue(pf::Value("top"), pf::Value::array({"x"}));
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].field().description(), "top[]");
}

TEST(HTTPClientRequest, BodiesInTheThreeParameterEncodings) {
  auto cl = client();
  pf::Value params = pf::Value::dictionary({{"name", "a b&c"}, {"n", 1}});
  pf::net::URLRequest form = cl->requestWithMethod("POST", "f", params);
  EXPECT_EQ(form.url()->string(), "http://127.0.0.1:8080/api/f");
  EXPECT_EQ(form.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(bodyText(form), "n=1&name=a%20b%26c");

  cl->setParameterEncoding(SGDJSONParameterEncoding);
  pf::net::URLRequest json = cl->requestWithMethod("PUT", "f", params);
  EXPECT_EQ(json.valueForHTTPHeaderField("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(bodyText(json), "{\"name\":\"a b&c\",\"n\":1}");

  cl->setParameterEncoding(SGDPropertyListParameterEncoding);
  pf::net::URLRequest plist = cl->requestWithMethod("PATCH", "f", params);
  EXPECT_EQ(plist.valueForHTTPHeaderField("Content-Type"), "application/x-plist; charset=utf-8");
  std::string xml = bodyText(plist);
  EXPECT_NE(xml.find("<?xml"), std::string::npos);
  pf::Value back = pf::PropertyList::read(pf::Data(xml.begin(), xml.end()));
  EXPECT_EQ(back.get("name").stringValue(), "a b&c");

  // JSON that cannot be written: the Content-Type stays, no body.
  cl->setParameterEncoding(SGDJSONParameterEncoding);
  pf::net::URLRequest bad = cl->requestWithMethod("POST", "f", pf::Value::dictionary({{"x", std::nan("")}}));
  EXPECT_TRUE(bad.valueForHTTPHeaderField("Content-Type").has_value());
  EXPECT_FALSE(bad.httpBody().has_value());

  cl->setParameterEncoding(7);
  pf::net::URLRequest none = cl->requestWithMethod("POST", "f", params);
  EXPECT_FALSE(none.valueForHTTPHeaderField("Content-Type").has_value());
  EXPECT_FALSE(none.httpBody().has_value());

  cl->setParameterEncoding(SGDFormURLParameterEncoding);
  cl->setStringEncoding(pf::encoding::kISOLatin1StringEncoding);
  pf::net::URLRequest latin = cl->requestWithMethod("POST", "f", pf::Value::dictionary({{"v", "\xC3\xA9"}}));
  EXPECT_EQ(latin.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=iso-8859-1");
  EXPECT_EQ(bodyText(latin), "v=%E9");
}

TEST(HTTPClientRequest, MultipartRequestsHoldEachParameterAsAPart) {
  auto cl = client();
  cl->setDefaultHeader("X-Kept", "1");
  pf::Value params = pf::Value::dictionary(
      {{"b", pf::Value::null()}, {"a", "x"}, {"d", pf::Data{'\x00', 'z'}}, {"l", pf::Value::array({1, 2})}});
  pf::net::URLRequest request =
      cl->multipartFormRequestWithMethod("POST", "up", params, [](HTMultipartFormData& form) {
        form.appendPartWithFileData("F", "file", "f.txt", "text/plain");
      });
  EXPECT_EQ(request.url()->string(), "http://127.0.0.1:8080/api/up");
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Kept"), "1");
  const std::string B = "Boundary+0xAbCdEfGbOuNdArY";
  auto part = [&](const std::string& first, const std::string& name, const std::string& value) {
    return first + "--" + B + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
  };
  std::string expected = part("", "a", "x") + part("\r\n", "b", "") + part("\r\n", "d", std::string("\0z", 2)) +
                         part("\r\n", "l[]", "1") + part("\r\n", "l[]", "2") + "\r\n--" + B +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.txt\"\r\nContent-Type: "
                         "text/plain\r\n\r\nF\r\n--" + B + "--\r\n";
  std::string body = readBody(request);
  EXPECT_EQ(body, expected);
  EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));

  // Without parameters and without a block: a plain request.
  pf::net::URLRequest plain = cl->multipartFormRequestWithMethod("POST", "up", pf::Value(), nullptr);
  EXPECT_EQ(plain.httpBodyStream(), nullptr);
  EXPECT_FALSE(plain.valueForHTTPHeaderField("Content-Type").has_value());
}

TEST(HTTPClientRequest, ArchivesAndCopiesKeepTheirSettings) {
  auto cl = client("http://h.test/api");
  cl->setStringEncoding(pf::encoding::kISOLatin1StringEncoding);
  cl->setParameterEncoding(SGDJSONParameterEncoding);
  cl->setDefaultHeader("X-A", "1");
  cl->setDefaultCredential(pf::net::URLCredential::withUser("u", "p"));
  cl->setDefaultSSLPinningMode(2);
  cl->setAllowsInvalidSSLCertificate(true);
  ASSERT_TRUE(cl->registerHTTPOperationClass(SGDHTTPRequestOperation::operationClass()));

  pf::ErrorPtr error;
  pf::Data bytes = pf::KeyedArchiver::archive(cl->encodeWithCoder(), &error);
  ASSERT_EQ(error, nullptr);
  auto decoded = SGDHTTPClient::initWithCoder(pf::KeyedArchiver::unarchive(bytes, &error));
  auto copied = cl->copy();
  for (const auto& other : {decoded, copied}) {
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->baseURL()->string(), "http://h.test/api/");
    EXPECT_EQ(other->stringEncoding(), pf::encoding::kISOLatin1StringEncoding);
    EXPECT_EQ(other->parameterEncoding(), SGDJSONParameterEncoding);
    EXPECT_EQ(other->defaultHeaders(), cl->defaultHeaders());
    EXPECT_EQ(other->registeredHTTPOperationClassNames(), cl->registeredHTTPOperationClassNames());
    // Not carried: credential, certificate settings, queue.
    EXPECT_FALSE(other->defaultCredential().has_value());
    EXPECT_EQ(other->defaultSSLPinningMode(), 0);
    EXPECT_FALSE(other->allowsInvalidSSLCertificate());
    EXPECT_NE(other->operationQueue(), cl->operationQueue());
  }
  // The copy's lists are its own.
  copied->setDefaultHeader("X-B", "2");
  EXPECT_FALSE(cl->defaultValueForHeader("X-B").has_value());
  EXPECT_EQ(SGDHTTPClient::initWithCoder(pf::Value("junk")), nullptr);
}

TEST(HTTPClientRequest, DescriptionNamesItsParts) {
  auto cl = client();
  std::string d = cl->description();
  EXPECT_EQ(d.rfind("<SGDHTTPClient: 0x", 0), 0u) << d;
  EXPECT_NE(d.find(", baseURL: http://127.0.0.1:8080/api/, defaultHeaders: {"), std::string::npos) << d;
  EXPECT_NE(d.find("registeredOperationClasses: ("), std::string::npos) << d;
  EXPECT_NE(d.find("operationQueue: <"), std::string::npos) << d;
}

}  // namespace
}  // namespace vsec
