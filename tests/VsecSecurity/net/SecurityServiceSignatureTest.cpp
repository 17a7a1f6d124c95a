// Signed requests of the SDK against the security service stand-in's own
// signature check, over loopback: what it accepts, and that a wrong key, an
// unknown app id, a stale time or a body changed after signing are refused.
#include <gtest/gtest.h>

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/net/URLConnection.h"
#include "sim/HttpServer.h"
#include "sim/security/SecuritySignatureChecker.h"

namespace {

using vsec::HMHTTPSignatureRequest;
using D = pf::Dictionary;

// Signs requests with the SDK, sends them over loopback and lets the checker decide the status.
// Only "app-1" with "key-1" is registered, and signing and checking happen under the same virtual
// clock.
class SecurityServiceSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checker_.setKey("app-1", "key-1");
    server_ = sim::HttpServer::start();
    for (const char* method : {"POST", "GET"}) {
      server_->route(method, "/rest/device/status", [this](const sim::RecordedRequest& request) {
        sim::SecuritySignatureChecker::Verdict verdict = checker_.check(request);
        // Stored before the reply goes out, so after send() returns it holds the reason for the
        // request just sent.
        lastReason_ = verdict.reason;
        return sim::Reply{verdict.accepted ? 200 : 403, verdict.accepted ? "ok" : "refused", "text/plain", {}};
      });
    }
  }

  // The status the service answers `request` with.
  int send(const pf::net::URLRequest& request) {
    std::optional<pf::net::URLResponse> response;
    pf::ErrorPtr error;
    pf::net::URLConnection::sendSynchronousRequest(request, &response, &error);
    // A refusal is an ordinary 403 response and not a transport error, so an error here means the
    // exchange itself broke. The -1 returned without a response matches neither expected status.
    EXPECT_FALSE(error) << (error ? error->description() : "");
    return response ? response->statusCode() : -1;
  }

  // The defaults are the registered pair, so a test that overrides one argument changes only that
  // part of the signature.
  std::optional<vsec::HMMutableURLRequest> signedRequest(const char* method, const pf::Value& params,
                                                         const char* appId = "app-1", const char* key = "key-1") {
    return HMHTTPSignatureRequest::requestWithMethod(method, server_->url("/rest/device/status"), params, appId, key);
  }

  // Declared first, so the fixed time is in force before the server and the checker exist. Time
  // moves only when a test moves it, which makes the exact window edges testable.
  pf::ScopedVirtualClock clock_{1'700'000'000.0};
  sim::SecuritySignatureChecker checker_;
  std::unique_ptr<sim::HttpServer> server_;
  std::string lastReason_;
};

// The values hold characters that could break the signed text if the sides escaped them
// differently, such as "&", "=", "+", "%" and non-ASCII letters. Empty and nil parameters must
// still be signed and accepted.
TEST_F(SecurityServiceSignatureTest, AcceptsWhatTheSdkSigns) {
  const pf::Value cases[] = {
      pf::Value(D{{"applicationId", "app"}, {"fp", "AB+/=="}, {"sessionId", 1700000000000LL}}),
      pf::Value(D{{"v", "a=1&b=2 %"}, {"k10", 1}, {"k2", 2}, {"Name", "时间"}}),
      pf::Value(D{{"x-hmac-auth-date", "1"}}),  // the header time replaces it on both sides
      pf::Value::dictionary(),
      pf::Value(),
  };
  for (const pf::Value& params : cases) {
    SCOPED_TRACE(params.description());
    for (const char* method : {"POST", "GET"}) {
      auto request = signedRequest(method, params);
      ASSERT_TRUE(request);
      EXPECT_EQ(send(*request), 200) << method << " " << lastReason_;
    }
  }
}

TEST_F(SecurityServiceSignatureTest, RefusesWrongKeyUnknownIdAndChangedBody) {
  const pf::Value params(D{{"deviceId", "d-1"}, {"qrCode", "q"}});
  EXPECT_EQ(send(*signedRequest("POST", params, "app-1", "other-key")), 403);
  EXPECT_EQ(lastReason_, "signature does not match");
  EXPECT_EQ(send(*signedRequest("POST", params, "app-2", "key-1")), 403);
  EXPECT_EQ(lastReason_, "unknown app id");

  auto changed = signedRequest("POST", params);
  // The signature headers were made for "d-1" and stay on the request, so the new body no longer
  // matches them.
  changed->setHTTPBody("deviceId=d-2&qrCode=q");
  EXPECT_EQ(send(*changed), 403);
  EXPECT_EQ(lastReason_, "signature does not match");

  auto added = signedRequest("POST", params);
  added->setHTTPBody(*added->httpBody() + "&extra=1");
  EXPECT_EQ(send(*added), 403);

  // Built by the plain request class with the same URL and parameters, so only the signature
  // headers are lacking.
  auto unsigned_ = vsec::HMMutableURLRequest::requestWithMethod("POST", server_->url("/rest/device/status"), params);
  EXPECT_EQ(send(unsigned_), 403);
  EXPECT_EQ(lastReason_, "signature headers missing");
}

TEST_F(SecurityServiceSignatureTest, FreshnessWindowOfFiveMinutes) {
  const pf::Value params(D{{"a", "1"}});
  // Signed once and sent twice: its time stays fixed while the clock moves, so it is 300 s old at
  // the first send and 301 s at the second.
  auto request = signedRequest("POST", params);
  clock_.advance(5 * 60);  // exactly at the edge: still fresh
  EXPECT_EQ(send(*request), 200) << lastReason_;
  clock_.advance(1);
  EXPECT_EQ(send(*request), 403);
  EXPECT_EQ(lastReason_, "time outside the window");

  // A device clock ahead of the service's by more than the window.
  auto ahead = signedRequest("POST", params);
  // Sets the service's time to 301 s before the signing time, so the request seems to come from
  // the future. The window applies in both directions.
  clock_.clock().setWall(pf::Clock::now() - 5 * 60 - 1);
  EXPECT_EQ(send(*ahead), 403);
}

TEST(SecuritySignatureCheckerTest, RebuildsTheSdksSignedText) {
  // The service's own rebuilding agrees with the SDK's text for the same fields.
  const std::string t = "1700000000000";
  auto fields = sim::SecuritySignatureChecker::decodeForm("a=1&B=x%20y");
  ASSERT_TRUE(fields);
  // The fields are decoded, joined with the time as "a=1&B=x y&x-hmac-auth-date=1700000000000",
  // and then escaped as a whole. The space is therefore escaped once, as %20 and not %2520.
  EXPECT_EQ(sim::SecuritySignatureChecker::textToSign(*fields, t),
            "a%3D1%26B%3Dx%20y%26x-hmac-auth-date%3D1700000000000");
  // Compared with a fixed text, so a change to the digest shows up even if the signing side
  // changed in the same way.
  EXPECT_EQ(sim::SecuritySignatureChecker::digest("secret&", sim::SecuritySignatureChecker::textToSign(*fields, t)),
            "w4slL792c+DDANWECiPktMw6CKQ=");
  // Key pairs whose order depends on the sorting rule: numbers inside keys, upper and lower case,
  // leading zeros, and a full-width letter. If the two sides sorted differently, valid requests
  // would be refused.
  const char* orders[] = {"k2=1&k10=2", "A=1&a=2&b=3", "p007=1&p7a=2", "%EF%BD%82=1&c=2"};  // ｂ before c
  for (const char* body : orders) {
    auto f = sim::SecuritySignatureChecker::decodeForm(body);
    ASSERT_TRUE(f);
    pf::Dictionary d;
    // Filling the dictionary backwards means a match cannot come from the SDK merely keeping the
    // order in which keys were added.
    for (auto it = f->rbegin(); it != f->rend(); ++it) d.set(it->first, it->second);  // reversed on purpose
    EXPECT_EQ(sim::SecuritySignatureChecker::textToSign(*f, t), HMHTTPSignatureRequest::generateSignature(pf::Value(d), t))
        << body;
  }
  // A broken escape, with non-hex digits or cut short, makes the whole form undecodable instead of
  // being passed through as text.
  EXPECT_FALSE(sim::SecuritySignatureChecker::decodeForm("a=%zz"));
  EXPECT_FALSE(sim::SecuritySignatureChecker::decodeForm("a=%4"));
  // "+" is read as a space, in keys as well as values, so a literal plus has to be sent as %2B.
  EXPECT_EQ(sim::SecuritySignatureChecker::decodeForm("a+b=c+d")->front().first, "a b");
}

}  // namespace
