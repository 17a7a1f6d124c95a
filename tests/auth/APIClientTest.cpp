// The authorisation API client against the service stand-in: the signed
// form POST and its headers, the reply status rules, library failures,
// calls that are never sent, the spinner, the image upload's quality rule,
// the report paths, the cookie operations, masked logs and TLS checks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/HUEAPIClient.h"
#include "auth/NSObject+Common.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "tests/auth/AuthServiceFixture.h"

namespace auth {
namespace {

using testing::Outcome;
using testing::settle;
using testing::waitFor;
using testing::waitOnMain;

// Gives the application a window of known size, which the spinner tests need: they look at its
// subviews and its centre.
class WindowDelegate : public pf::ApplicationDelegate {
 public:
  WindowDelegate() : window_(std::make_shared<pf::Window>(pf::Rect(0, 0, 320, 480))) {}
  std::shared_ptr<pf::Window> window() const override { return window_; }

 private:
  std::shared_ptr<pf::Window> window_;
};

class APIClientTest : public testing::AuthServiceTest {
 protected:
  void SetUp() override {
    AuthServiceTest::SetUp();
    client = HUEAPIClient::sharedJsonClient();
  }
  // Sends `params` to the getPush route answering `body`.
  Outcome answered(const std::string& body) {
    sim::AuthService::RouteFault fault;
    fault.body = body;
    service->setFault("v1/getPush", fault);
    Outcome outcome;
    client->requestJsonDataWithPath("v1/getPush", pf::Value::dictionary({{"deviceId", "d1"}}), 1, outcome.block());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns an Outcome.
    EXPECT_TRUE(waitFor(outcome));
    return outcome;
  }
  std::shared_ptr<HUEAPIClient> client;
};

TEST_F(APIClientTest, SignedPostCarriesTheFormAcceptAndBothSignatureHeaders) {
  Outcome outcome;
  // The field `a` is one the service does not know, so the call gets past the signature check and
  // is refused afterwards. One request thus shows both an accepted signature and a service error.
  client->requestJsonDataWithPath("v1/getPush", pf::Value::dictionary({{"a", 1}}), 1, outcome.block());
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_TRUE(outcome.onMain);
  auto requests = service->server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/hue/v1/getPush");
  EXPECT_EQ(requests[0].body, "a=1");
  EXPECT_EQ(requests[0].header("Accept").value_or(""), "application/json");
  EXPECT_TRUE(requests[0].header("x-hmac-auth-date"));
  // rfind(prefix, 0) == 0 is a starts-with test: the header's value is the app id, a colon, then
  // the signature. A missing header becomes an empty string and fails the check.
  EXPECT_EQ(requests[0].header("x-hmac-auth-signature").value_or("").rfind(appId + ":", 0), 0u);
  // The service accepted the signature and refused only the foreign field.
  auto received = service->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].reason, "unexpected field a");
  ASSERT_TRUE(outcome.error);
  // The service's own refusal hands over both an error and the reply, unlike the library failures
  // further down, where the result is nil.
  EXPECT_EQ(outcome.error->code(), 4002);
  EXPECT_TRUE(outcome.result.isDictionary());
}

TEST_F(APIClientTest, ReplyStatusDecidesTheServiceError) {
  struct Case {
    const char* body;
    bool error;
    std::int64_t code;
  };
  // A status of zero, as number or numeric string, or no status at all is success; another whole
  // number becomes the error code, and anything else gives -1. 4294967296 is 2^32, which cut to 32
  // bits would be 0 and pass as success; 0.5 truncated would do the same. A null status is not
  // treated as a missing one.
  const Case cases[] = {
      {R"({"status":0,"message":"ok"})", false, 0},
      {R"({"status":"0"})", false, 0},
      {R"({"message":"no status"})", false, 0},
      {R"({"status":"3","message":"refused"})", true, 3},
      {R"({"status":7})", true, 7},
      {R"({"status":4294967296})", true, 4294967296},
      {R"({"status":0.5})", true, -1},
      {R"({"status":"abc"})", true, -1},
      {R"({"status":null})", true, -1},
      {R"({"status":true})", true, -1},
      {R"([0,1])", true, -1},
  };
  for (const Case& c : cases) {
    Outcome outcome = answered(c.body);
    EXPECT_EQ(outcome.calls, 1) << c.body;
    EXPECT_FALSE(outcome.result.isNil()) << c.body;  // the reply is handed on in every case
    // ASSERT, since the lines below dereference the error when one is expected.
    ASSERT_EQ(static_cast<bool>(outcome.error), c.error) << c.body;
    if (c.error) {
      EXPECT_EQ(outcome.error->code(), c.code) << c.body;
      EXPECT_EQ(outcome.error->domain(), service->baseURL()) << c.body;
      // The reply becomes the error's userInfo only when it is a dictionary, so the array case is
      // left out here.
      if (outcome.result.isDictionary()) {
        EXPECT_TRUE(outcome.error->userInfo().isEqual(outcome.result)) << c.body;
      }
    }
  }
}

TEST_F(APIClientTest, LibraryFailuresGiveNilAndTheError) {
  struct Case {
    const char* name;
    sim::AuthService::RouteFault fault;
  };
  // Builds a fault from a lambda that sets one field, so each case differs from a normal reply in
  // that field alone.
  auto make = [](auto set) {
    sim::AuthService::RouteFault f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"not JSON", make([](auto& f) { f.notJSON = true; })},
      {"foreign content type", make([](auto& f) { f.contentType = "text/html"; })},
      {"HTTP 500", make([](auto& f) { f.http500 = true; })},
      {"dropped connection", make([](auto& f) { f.dropConnection = true; })},
  };
  for (const Case& c : cases) {
    service->setFault("v1/getPush", c.fault);
    Outcome outcome;
    client->requestJsonDataWithPath("v1/getPush", pf::Value::dictionary({{"deviceId", "d1"}}), 1, outcome.block());
    ASSERT_TRUE(waitFor(outcome)) << c.name;
    // Here no usable reply exists, so the result is nil, whereas a well-formed reply with a bad
    // status is still handed on.
    EXPECT_TRUE(outcome.result.isNil()) << c.name;
    EXPECT_TRUE(outcome.error) << c.name;
  }
  // "text/plain" is among the accepted types.
  sim::AuthService::RouteFault plain;
  plain.contentType = "text/plain";
  service->setFault("v1/getPush", plain);
  Outcome outcome;
  client->requestJsonDataWithPath("v1/getPush", pf::Value::dictionary({{"deviceId", "d1"}}), 1, outcome.block());
  ASSERT_TRUE(waitFor(outcome));
  // The streamed text is evaluated only when the check fails, which is when there is an error to
  // dereference.
  EXPECT_FALSE(outcome.error) << outcome.error->description();
}

TEST_F(APIClientTest, UnansweredRequestWaitsUntilTheServiceGoesAway) {
  sim::AuthService::RouteFault silent;
  silent.noAnswer = true;
  service->setFault("v1/getPush", silent);
  Outcome outcome;
  client->requestJsonDataWithPath("v1/getPush", pf::Value::dictionary({{"deviceId", "d1"}}), 1, outcome.block());
  // Waits for the request to arrive first, so that zero calls afterwards means an open request and
  // not one that was never sent.
  ASSERT_TRUE(service->server().waitForRequests(1));
  settle();
  EXPECT_EQ(outcome.calls, 0);
  // Stopping the service ends the open connection, and only then does the block run, with nil and
  // an error.
  service->stop();
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_TRUE(outcome.result.isNil());
  EXPECT_TRUE(outcome.error);
}

TEST_F(APIClientTest, UnanswerableCallsFailOnceSendNothingAndShowNoSpinner) {
  // With a window in place a spinner would have somewhere to appear; without one, the empty
  // subviews at the end would prove nothing.
  auto delegate = std::make_shared<WindowDelegate>();
  pf::Application::shared().setDelegate(delegate);
  struct Case {
    const char* name;
    std::string path;
    std::int32_t type;
    bool emptyKey;
    std::int64_t code;
  };
  const Case cases[] = {
      {"empty path", "", 1, false, kHUEClientErrorEmptyPath},
      {"type 7", "v1/getPush", 7, false, kHUEClientErrorMethodType},
      {"type -1", "v1/getPush", -1, false, kHUEClientErrorMethodType},
      {"empty key", "v1/getPush", 1, true, kHUEClientErrorNoSignature},
  };
  for (const Case& c : cases) {
    // The key is shared state that outlives a round, so every round sets it, either to empty or
    // back to the real one.
    HUESDK::setDefaultAppKey(c.emptyKey ? "" : key);
    Outcome outcome;
    client->requestJsonDataWithPath(c.path, pf::Value::dictionary({{"deviceId", "d1"}}), c.type, outcome.block());
    ASSERT_TRUE(waitFor(outcome)) << c.name;
    // Leaves time for a second callback after the first, so that the count of 1 below means
    // exactly once.
    settle();
    EXPECT_EQ(outcome.calls, 1) << c.name;
    EXPECT_TRUE(outcome.onMain) << c.name;
    EXPECT_TRUE(outcome.result.isNil()) << c.name;
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(outcome.error->domain(), kHUEClientErrorDomain) << c.name;
    EXPECT_EQ(outcome.error->code(), c.code) << c.name;
  }
  // Checked after all four cases: none of them reached the service. The null activity() below
  // means that a spinner was never made, since one that has merely stopped is still there.
  EXPECT_EQ(service->server().requestCount(), 0u);
  EXPECT_FALSE(client->activity());
  EXPECT_TRUE(delegate->window()->subviews().empty());
}

TEST_F(APIClientTest, SignatureHeadersBelongToTheSignedRequestOnly) {
  // The report's path starts with a slash and leaves out the base URL's /hue, so it needs a route
  // of its own.
  service->server().route("POST", "/api/inform/tweet", sim::Reply{200, R"({"status":0})", "application/json", {}});
  Outcome outcome;
  client->requestJsonDataWithPath("v1/getPush", pf::Value::dictionary({{"deviceId", "d1"}}), 1, outcome.block());
  ASSERT_TRUE(waitFor(outcome));
  // Runs on the same client right after a signed request, so signature headers left behind in the
  // client would show up here. The call takes no block, hence the wait on the server's request
  // count. Type 4 has no path of its own and falls back to the tweet path.
  client->reportIllegalContentWithType(4, pf::Value::dictionary({{"reason", "spam"}}));
  ASSERT_TRUE(service->server().waitForRequests(2));
  auto requests = service->server().requests();
  EXPECT_TRUE(requests[0].header("x-hmac-auth-signature"));
  EXPECT_EQ(requests[1].path, "/api/inform/tweet");
  EXPECT_FALSE(requests[1].header("x-hmac-auth-signature"));
  EXPECT_FALSE(requests[1].header("x-hmac-auth-date"));
  EXPECT_EQ(requests[1].header("Accept").value_or(""), "application/json");
}

// Needs no service, as the path is worked out by a static function. Types 1 to 3 have their own
// paths; 0 and the values outside that range share the tweet path.
TEST(APIClientReport, TypesPickTheirPaths) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "/api/inform/tweet"}, {1, "/api/inform/topic"},   {2, "/api/inform/project"},
      {3, "/api/inform/website"}, {4, "/api/inform/tweet"}, {-1, "/api/inform/tweet"},
  };
  for (const auto& [type, path] : cases) EXPECT_EQ(HUEAPIClient::reportPathForType(type), path) << type;
}

TEST_F(APIClientTest, OneSpinnerOnTheMainQueueStopsWhenTheLastRequestEnds) {
  auto delegate = std::make_shared<WindowDelegate>();
  pf::Application::shared().setDelegate(delegate);
  sim::AuthService::RouteFault slow;
  slow.delay = std::chrono::milliseconds(1500);
  // Only getPush is delayed, so listByDevice finishes first and leaves a moment when one request
  // has ended and the other still runs.
  service->setFault("v1/getPush", slow);
  Outcome first, second;
  // Issued from another thread: the spinner is still made on the main queue.
  std::thread([&] {
    // The join right after this keeps the main thread blocked, so the call must return without
    // waiting for the main queue.
    client->requestJsonDataWithPath("v1/getPush", pf::Value::dictionary({{"deviceId", "d1"}}), 1, first.block());
  }).join();
  client->requestJsonDataWithPath("v1/listByDevice", pf::Value::dictionary({{"deviceId", "d1"}}), 1,
                                  second.block());
  ASSERT_TRUE(waitFor(second));
  // Guards the test's own premise: had the slow request already ended, the checks on a running
  // spinner would say nothing.
  ASSERT_EQ(first.calls, 0) << "the slow request must still run";
  ASSERT_TRUE(client->activity());
  EXPECT_TRUE(client->activity()->isAnimating());
  // Two requests were started but there is one subview, so they share a spinner. It is 100 by 100
  // and centred in the 320 by 480 window, at (160, 240).
  EXPECT_EQ(delegate->window()->subviews().size(), 1u);
  EXPECT_EQ(client->activity()->frame().size, pf::Size(100, 100));
  EXPECT_EQ(client->activity()->center(), delegate->window()->center());
  ASSERT_TRUE(waitFor(first));
  // The spinner object stays with the client after the last request and just stops animating.
  EXPECT_FALSE(client->activity()->isAnimating());
}

TEST_F(APIClientTest, UploadReencodesLargeImagesOnceAndSendsTheResult) {
  service->server().route("POST", "/hue/upload", sim::Reply{200, R"({"status":0})", "application/json", {}});
  auto image = pf::Image::withBitmap(pf::Bitmap::filled(4, 4, pf::Color(1, 0, 0)));
  struct Case {
    std::size_t firstSize;
    std::vector<double> qualities;
    std::size_t sent;
  };
  // The first encoding is at quality 1.0. If it exceeds 1,024,000 bytes, the image is encoded once
  // more at limit / size, so 3,000,000 bytes gives 1,024,000 / 3,000,000, about 0.341. Exactly
  // 1,024,000 bytes is not over the limit and goes out as it is.
  const Case cases[] = {
      {3000000, {1.0, 1024000.0 / 3000000.0}, 10},
      {1024000, {1.0}, 1024000},
  };
  for (const Case& c : cases) {
    // Shared with the encoder, which the client keeps after this round.
    auto asked = std::make_shared<std::vector<double>>();
    const std::vector<double>& qualities = *asked;
    client->setJPEGEncoder([asked, firstSize = c.firstSize](const pf::Image&, double quality) {
      asked->push_back(quality);
      // The length tells the encodings apart: firstSize bytes at quality 1.0 and 10 bytes at any
      // other, so the size the server receives shows which one was sent.
      return pf::Data(quality == 1.0 ? firstSize : 10, 0xFF);
    });
    Outcome outcome;
    client->requestJsonDataWithPath("upload", HUEAPIClient::FileDescription{image, "photo", "p.jpg"},
                                    pf::Value::dictionary({{"k", "v"}}), 1, outcome.block());
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    ASSERT_EQ(qualities.size(), c.qualities.size());
    for (std::size_t i = 0; i < qualities.size(); ++i) EXPECT_NEAR(qualities[i], c.qualities[i], 1e-12);
    // Each round sends one request, so the last one belongs to this round.
    const auto request = service->server().requests().back();
    // The form field comes first and the image second, which is why the checks below look at
    // parts[1].
    ASSERT_EQ(request.parts.size(), 2u);
    EXPECT_EQ(request.parts[1].name, "photo");
    EXPECT_EQ(request.parts[1].filename, "p.jpg");
    EXPECT_EQ(request.parts[1].contentType, "image/jpeg");
    EXPECT_EQ(request.parts[1].bytes.size(), c.sent);
    // Uploads go unsigned even though the app key is set.
    EXPECT_FALSE(request.header("x-hmac-auth-signature"));
  }
  EXPECT_NEAR(1024000.0 / 3000000.0, 0.341, 0.001);

  // Only POST sends; a refused upload gives no reply.
  Outcome get;
  // Type 0 fails without sending anything, which the request count at the end confirms.
  client->requestJsonDataWithPath("upload", std::nullopt, pf::Value(), 0, get.block());
  ASSERT_TRUE(waitFor(get));
  EXPECT_TRUE(get.error);
  // Replaces the reply of the same route, so the next upload is refused by its status.
  service->server().route("POST", "/hue/upload", sim::Reply{200, R"({"status":3})", "application/json", {}});
  Outcome refused;
  client->requestJsonDataWithPath("upload", std::nullopt, pf::Value(), 1, refused.block());
  ASSERT_TRUE(waitFor(refused));
  // Differs from requestJsonDataWithPath without a file argument, which hands the reply on
  // together with the status error.
  EXPECT_TRUE(refused.result.isNil());
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code(), 3);
  // Two image uploads and the refused one make 3; the call of type 0 added none.
  EXPECT_EQ(service->server().requestCount(), 3u);
}

TEST_F(APIClientTest, CookiesAreArchivedAndTheServiceOnesDropped) {
  auto& storage = pf::net::HTTPCookieStorage::sharedHTTPCookieStorage();
  // This cookie has the service's host and the next one a foreign host, so removal by host can be
  // told from clearing the whole storage.
  pf::net::HTTPCookie mine{"127.0.0.1", false, "/", false, false, 0, "session", "s3cr3t"};
  pf::net::HTTPCookie other{"other.example", false, "/", false, false, 0, "keep", "v"};
  storage.setCookie(mine);
  storage.setCookie(other);
  // Started before the save, so the check for the cookie's value covers saving as well as
  // removing.
  pf::LogCapture log;
  HUEAPIClient::saveCookieData();
  pf::Value archived = pf::UserDefaults::standard().objectForKey("sessionCookies");
  ASSERT_TRUE(archived.isData());
  // Saving does not filter by host: both cookies are in the archive.
  EXPECT_EQ(pf::KeyedArchiver::unarchive(archived.data()).count(), 2u);

  HUEAPIClient::removeCookieData();
  auto left = storage.cookies();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "keep");
  // The archive is dropped whole, including its copy of the foreign cookie that stays in the
  // storage.
  EXPECT_TRUE(pf::UserDefaults::standard().objectForKey("sessionCookies").isNil());
  EXPECT_TRUE(log.containsFragment("Delete cookie"));
  EXPECT_FALSE(log.containsFragment("s3cr3t"));

  // An unusable base URL still drops the archive.
  pf::UserDefaults::standard().setObject("sessionCookies", pf::Value(pf::Data{1, 2}));
  // This base URL gives no host to match, so the remaining cookie has to survive while the archive
  // still goes. The two bytes stored above are no real archive, as removal only has to delete the
  // key.
  HUEGlobalConf::sharedInstance().setKNetPath_Code_Base("::not a url::");
  HUEAPIClient::removeCookieData();
  EXPECT_TRUE(pf::UserDefaults::standard().objectForKey("sessionCookies").isNil());
  EXPECT_EQ(storage.cookies().size(), 1u);
}

TEST_F(APIClientTest, LogsHideEveryValueButStatusAndMessage) {
  pf::LogCapture log;
  sim::AuthService::RouteFault fault;
  // The value to hide sits inside a nested dictionary, so masking that covered only the top level
  // would let it through.
  fault.body = R"({"status":0,"message":"fine","data":{"externalId":"c2VjcmV0"}})";
  service->setFault("v1/getPush", fault);
  Outcome outcome;
  client->requestJsonDataWithPath("v1/getPush", pf::Value::dictionary({{"deviceId", "device-777"}, {"otp", "918273"}}),
                                  1, outcome.block());
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_TRUE(log.containsFragment("===========request==========="));
  EXPECT_TRUE(log.containsFragment("===========response==========="));
  EXPECT_TRUE(log.containsFragment("paramString===="));
  EXPECT_TRUE(log.containsFragment("fine"));
  // Covers the request's parameters, the reply's nested value and the signing key itself.
  for (const char* secret : {"device-777", "918273", "c2VjcmV0", key.c_str()}) {
    EXPECT_FALSE(log.containsFragment(secret)) << secret;
  }
  // The signature header's value begins with the app id and a colon, so finding that prefix in a
  // line would mean the header had been logged.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find(appId + ":"), std::string::npos) << line;
}

TEST(APIClientTLS, SelfSignedAndOtherHostCertificatesFail) {
  for (auto kind : {sim::AuthService::Certificate::SelfSigned, sim::AuthService::Certificate::OtherHost}) {
    // Each round starts a service of its own, so the shared runtime is reset and the id, key and
    // URL are set again before the client is fetched.
    HUERuntime::reset();
    sim::AuthService::Options options;
    options.certificate = kind;
    auto service = sim::AuthService::start(options);
    testing::trust(*service);  // the other-host certificate chains to a trusted CA
    const std::string key = testing::randomHexKey();
    // The service and the SDK get the same key, which leaves the certificate as the reason for the
    // failure.
    service->setKey("2016", key);
    HUESDK::setDefaultAppId("2016");
    HUESDK::setDefaultAppKey(key);
    HUESDK::setAppURL(service->baseURL());
    Outcome outcome;
    HUEAPIClient::sharedJsonClient()->requestJsonDataWithPath("v1/config", pf::Value(), 1, outcome.block());
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_TRUE(outcome.result.isNil());
    EXPECT_TRUE(outcome.error);
    // The TLS handshake fails before any HTTP is sent, so the service never sees the signed
    // request.
    EXPECT_EQ(service->server().requestCount(), 0u);
  }
}

}  // namespace
}  // namespace auth
