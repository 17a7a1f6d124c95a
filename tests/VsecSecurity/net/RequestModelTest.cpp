// The request model base over loopback: what the delegate hears for each
// outcome and the status while it hears it, the error messages, cancelling
// and replacing a request, progress, server trust, and a delegate that sends
// again (the retry road).
#include <gtest/gtest.h>

#include <functional>

#include "NetTestSupport.h"
#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "VsecSecurity/net/NSError+VOVError.h"
#include "VsecSecurity/net/VOVRetryPolicy.h"
#include "platform/foundation/Clock.h"
#include "platform/net/Trust.h"
#include "platform/net/URLError.h"
#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/TestSupport.h"

namespace {

using vsec::HMHTTPRequestModel;
using vsec::HMMutableURLRequest;
using vsec::testing::pumpFor;
using vsec::testing::pumpUntil;
using vsec::testing::reply;

// Answers the model's question for a request with whatever the test has put in `make`. `asked`
// counts the questions, so a test can tell a model that got no request from one that never asked.
class Source : public vsec::HMHTTPRequestModelDataSource {
 public:
  std::function<std::optional<HMMutableURLRequest>()> make;
  int asked = 0;
  std::optional<HMMutableURLRequest> requestForModel(HMHTTPRequestModel&) override {
    ++asked;
    // Calling an empty std::function throws, so an unset `make` is answered with no request
    // instead.
    return make ? make() : std::nullopt;
  }
};

// Passes each reply text to the test's `check`, which returns the result and may set an error.
// `check` has to be set before a reply arrives, because calling an empty std::function throws.
class Policy : public vsec::HMResponseCheckPolicy {
 public:
  std::function<pf::Value(const std::string&, pf::ErrorPtr*)> check;
  pf::Value objectWithResponseString(const std::string& text, pf::ErrorPtr* error) override {
    return check(text, error);
  }
};

// Stores what the delegate hears, in order, so tests can check it after the loop has been pumped.
// The model's state has to be read inside the callbacks, since it has moved on by the time a test
// looks.
class Recorder : public vsec::HMHTTPRequestModelDelegate {
 public:
  struct Event {
    bool finished;
    pf::Value result;
    pf::ErrorPtr error;
    // Status as seen from inside the callback: the tests expect 2 for a finished request and 3 for
    // a failed one, while modelStatus() is back at 0 afterwards.
    int statusDuring;
    bool doneDuring;
  };
  std::vector<Event> events;
  std::vector<std::pair<std::int64_t, std::int64_t>> sent, downloaded;
  std::function<void(HMHTTPRequestModel&)> onFailed;

  void modelDidRequestFinished(HMHTTPRequestModel& m, const pf::Value& result) override {
    events.push_back({true, result, nullptr, m.modelStatus(), m.isDone()});
  }
  void modelDidRequestFailed(HMHTTPRequestModel& m, const pf::ErrorPtr& error) override {
    events.push_back({false, pf::Value(), error, m.modelStatus(), m.isDone()});
    // Runs after the event is stored, so a hook that sends again cannot alter the status recorded
    // for this failure.
    if (onFailed) onFailed(m);
  }
  void modelDidSentBytes(HMHTTPRequestModel&, std::int64_t s, std::int64_t t) override { sent.emplace_back(s, t); }
  void modelDidDownloadBytes(HMHTTPRequestModel&, std::int64_t d, std::int64_t t) override {
    downloaded.emplace_back(d, t);
  }
};

// Wires one model to a loopback server, a swappable source and a recorder. The response policy is
// not installed here; tests that want one call setResponseCheckPolicy themselves.
class RequestModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = sim::HttpServer::start();
    server_->route("GET", "/text", reply(200, "plain reply", "text/plain; charset=utf-8"));
    // The header claims UTF-8, but 0xff never occurs in valid UTF-8, so decoding this body as text
    // must fail.
    server_->route("GET", "/bytes", reply(200, std::string("\xff\xfe\x01", 3), "text/plain; charset=utf-8"));
    // Numbers its replies "reply 1", "reply 2" and so on, which shows which request a result
    // belongs to. The counter is atomic, so it stays right whichever thread runs the handler.
    server_->route("GET", "/counted", [this](const sim::RecordedRequest&) {
      return reply(200, "reply " + std::to_string(++served_), "text/plain");
    });
    model_->setDataSource(source_);
    model_->setDelegate(delegate_);
  }

  // Only prepares the source; nothing is sent until sendRequest(). The URL is captured by value
  // because the lambda outlives this call, and each send builds a new request from it.
  void get(const std::string& path) {
    std::string url = server_->url(path);
    source_->make = [url] { return HMMutableURLRequest::requestWithMethod("GET", url, pf::Value()); };
  }
  // `n` counts all events since the test began, so a second send waits for 2. It returns as soon
  // as there are enough; a test that must rule out extra events pumps on and checks the size
  // itself.
  bool waitForEvents(std::size_t n) { return pumpUntil([&] { return delegate_->events.size() >= n; }); }

  std::unique_ptr<sim::HttpServer> server_;
  std::atomic<int> served_{0};
  std::shared_ptr<HMHTTPRequestModel> model_ = std::make_shared<HMHTTPRequestModel>();
  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  std::shared_ptr<Policy> policy_ = std::make_shared<Policy>();
  std::shared_ptr<Recorder> delegate_ = std::make_shared<Recorder>();
};

TEST_F(RequestModelTest, NoRequestSendsNothingAndTellsNobody) {
  model_->sendRequest();
  EXPECT_EQ(source_->asked, 1);
  EXPECT_EQ(model_->modelStatus(), 0);
  EXPECT_FALSE(model_->httpRequestOperation());
  // A late callback could only show up while the loop runs, so the checks for "nothing happened"
  // come after some pumping.
  pumpFor(0.2);
  EXPECT_TRUE(delegate_->events.empty());
  EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(RequestModelTest, WithoutPolicyTheTextOrElseTheData) {
  get("/text");
  model_->sendRequest();
  // The loop has not been pumped since the send, so the request still counts as loading here.
  EXPECT_TRUE(model_->isLoading());
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_TRUE(delegate_->events[0].finished);
  EXPECT_EQ(delegate_->events[0].result, pf::Value("plain reply"));
  EXPECT_EQ(delegate_->events[0].statusDuring, 2);
  EXPECT_EQ(model_->modelStatus(), 0);
  EXPECT_FALSE(model_->httpRequestOperation());

  // Bytes that are no UTF-8 text: the data itself.
  get("/bytes");
  model_->sendRequest();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->events[1].result, pf::Value(pf::Data{0xff, 0xfe, 0x01}));
}

// Sends three requests through the same model, one for each answer a policy can give: a result,
// nothing at all, or an error.
TEST_F(RequestModelTest, PolicyResultNilResultAndRejection) {
  model_->setResponseCheckPolicy(policy_);
  get("/text");
  struct Case {
    pf::Value result;
    pf::ErrorPtr error;
  } cases[] = {
      {pf::Value::dictionary({{"ok", 1}}), nullptr},
      {pf::Value(), nullptr},  // nil without an error: the text
      {pf::Value(), pf::Error::withMessage("PolicyDomain", 7, "rejected")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The lambda refers to `i` and `cases` by reference. That works because each round waits for
    // its own event before `i` moves on.
    policy_->check = [&](const std::string& text, pf::ErrorPtr* error) {
      EXPECT_EQ(text, "plain reply");
      *error = cases[i].error;
      return cases[i].result;
    };
    model_->sendRequest();
    ASSERT_TRUE(waitForEvents(i + 1));
    EXPECT_EQ(model_->modelStatus(), 0);
  }
  auto& e = delegate_->events;
  EXPECT_TRUE(e[0].finished);
  EXPECT_EQ(e[0].result, pf::Value::dictionary({{"ok", 1}}));
  EXPECT_EQ(e[1].result, pf::Value("plain reply"));
  EXPECT_FALSE(e[2].finished);
  EXPECT_EQ(e[2].error, cases[2].error);  // the policy's own error, unconverted
  EXPECT_EQ(e[2].statusDuring, 3);
  // A rejected reply counts as done too: isDone() already holds inside the failure call.
  EXPECT_TRUE(e[2].doneDuring);
}

// Two codes may share a text, as -1004 and -1009 do. Codes without a text of their own, such as
// 42, get the general one.
TEST(VOVErrorTest, MessagesByCode) {
  const std::string cannotConnect = "连接失败，请检查您的网络是否可用";
  struct {
    std::int64_t code;
    std::string text;
  } cases[] = {
      {-1001, "连接超时，您的网络情况不太良好"}, {-1004, cannotConnect},       {-1009, cannotConnect},
      {-999, "网络请求被取消"},                   {-1202, "连接失败，网络异常"}, {42, "连接失败，网络异常"},
  };
  for (const auto& c : cases) {
    auto original = pf::Error::make("NSURLErrorDomain", c.code,
                                    pf::Value::dictionary({{"NSErrorFailingURLStringKey", "http://x/"},
                                                           {pf::kLocalizedDescriptionKey, "english"}}));
    // Only the description is replaced: domain, code and the other user info entries must survive,
    // since callers may still branch on them.
    pf::ErrorPtr converted = vsec::VOVError::convertToCurrentLanguageForVOV(original);
    EXPECT_EQ(converted->domain(), "NSURLErrorDomain");
    EXPECT_EQ(converted->code(), c.code);
    EXPECT_EQ(converted->localizedDescription(), c.text) << c.code;
    EXPECT_EQ(converted->userInfo().get("NSErrorFailingURLStringKey"), pf::Value("http://x/"));
    EXPECT_EQ(original->localizedDescription(), "english");  // a new error; the old one is unchanged
  }
}

TEST_F(RequestModelTest, TransportFailureIsConverted) {
  const pf::testing::ClosedPort closed;
  const std::string url = closed.url("/text");
  // Replaces the fixture's usual source, because this URL points at the closed port and not at
  // `server_`.
  source_->make = [url] { return HMMutableURLRequest::requestWithMethod("GET", url, pf::Value()); };
  model_->sendRequest();
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_FALSE(delegate_->events[0].finished);
  EXPECT_EQ(delegate_->events[0].error->code(), pf::net::kURLErrorCannotConnectToHost);
  EXPECT_EQ(delegate_->events[0].error->localizedDescription(), "连接失败，请检查您的网络是否可用");
  EXPECT_EQ(delegate_->events[0].statusDuring, 3);
  EXPECT_EQ(model_->modelStatus(), 0);
}

TEST_F(RequestModelTest, TimeOutOnTheDeviceClock) {
  pf::ScopedVirtualClock clock;
  // The reply is held back for 30 s, longer than the request's 20 s limit, so the time-out has to
  // come first.
  server_->setFault("/text", sim::Fault{std::chrono::seconds(30), std::nullopt, false, false});
  get("/text");
  model_->sendRequest();
  // The request must have reached the server before the clock jumps. Otherwise the time-out could
  // hit the connecting phase and not the wait for a reply.
  ASSERT_TRUE(server_->waitForRequests(1));
  ASSERT_TRUE(pf::testing::advanceWhenArmed(clock, 21));  // past the request's 20 s
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events[0].error->code(), pf::net::kURLErrorTimedOut);
  EXPECT_EQ(delegate_->events[0].error->localizedDescription(), "连接超时，您的网络情况不太良好");
  server_->stop();
}

TEST_F(RequestModelTest, CancelIsSilentAndIdleCancelChangesNothing) {
  model_->cancelRequest();
  EXPECT_EQ(model_->modelStatus(), 0);

  // The delay of 1 s keeps the request in flight while it is cancelled. The later pumping of 1.5 s
  // runs past the moment the reply would have come.
  server_->setFault("/text", sim::Fault{std::chrono::seconds(1), std::nullopt, false, false});
  get("/text");
  model_->sendRequest();
  // Taken before the cancel, which makes the model drop its operation, and held weakly so that the
  // test does not keep the operation alive itself.
  std::weak_ptr<vsec::SGDHTTPRequestOperation> operation = model_->httpRequestOperation();
  model_->cancelRequest();
  EXPECT_EQ(model_->modelStatus(), 0);
  EXPECT_FALSE(model_->httpRequestOperation());
  pumpUntil([&] { return operation.expired() || operation.lock()->isFinished(); });
  pumpFor(1.5);
  EXPECT_TRUE(delegate_->events.empty());
}

TEST_F(RequestModelTest, AReplacedRequestReportsNothing) {
  server_->setFault("/counted", sim::Fault{std::chrono::milliseconds(300), std::nullopt, false, false});
  get("/counted");
  model_->sendRequest();
  // Makes sure the first request is really under way, so the second send replaces a running
  // request and not one that never left.
  ASSERT_TRUE(server_->waitForRequests(1));
  model_->sendRequest();  // the first is cancelled and let go
  ASSERT_TRUE(waitForEvents(1));
  // Both replies are due after 300 ms, so a report from the replaced request would have arrived
  // within this second.
  pumpFor(1.0);
  ASSERT_EQ(delegate_->events.size(), 1u);
  EXPECT_TRUE(delegate_->events[0].finished);
  EXPECT_EQ(model_->modelStatus(), 0);
}

TEST_F(RequestModelTest, ARetryFromTheFailureCallbackIsReported) {
  // The policy rejects the first reply; the delegate's retry policy sends
  // again from inside the failure call, and that second reply arrives.
  model_->setResponseCheckPolicy(policy_);
  policy_->check = [](const std::string& text, pf::ErrorPtr* error) {
    // "reply 1" sets the error and so becomes a failure. "reply 2" leaves it unset, and its text
    // is delivered as the result.
    if (text == "reply 1") *error = pf::Error::withMessage("Policy", 1, "first refused");
    return pf::Value(text);
  };
  // Held weakly so the retry closure does not keep the model alive. lock() succeeds here because
  // the fixture owns the model for the whole test.
  std::weak_ptr<HMHTTPRequestModel> weak = model_;
  auto retry = vsec::VOVRetryPolicy::retryPolicy([weak] { weak.lock()->sendRequest(); }, 1);
  // The new send starts while the model is still inside its failure callback. If the model cleared
  // its operation after that call returned, it would throw away the second request and the wait
  // for two events would fail.
  delegate_->onFailed = [&](HMHTTPRequestModel&) { retry->doRetry(); };
  get("/counted");
  model_->sendRequest();
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_FALSE(delegate_->events[0].finished);
  EXPECT_TRUE(delegate_->events[1].finished);
  EXPECT_EQ(delegate_->events[1].result, pf::Value("reply 2"));
  EXPECT_EQ(model_->modelStatus(), 0);
}

TEST_F(RequestModelTest, AReleasedModelCancelsAndHearsNothing) {
  server_->setFault("/text", sim::Fault{std::chrono::milliseconds(500), std::nullopt, false, false});
  get("/text");
  model_->sendRequest();
  std::weak_ptr<vsec::SGDHTTPRequestOperation> operation = model_->httpRequestOperation();
  // Drops the fixture's reference while the reply is still 500 ms away. The operation must then be
  // cancelled or gone, and the pumping below covers the time at which the reply was due.
  model_.reset();
  ASSERT_TRUE(pumpUntil([&] { return operation.expired() || operation.lock()->isCancelled(); }));
  pumpFor(1.0);
  EXPECT_TRUE(delegate_->events.empty());
}

TEST_F(RequestModelTest, ProgressReachesTheDelegate) {
  server_->route("POST", "/upload", reply(200, std::string(5000, 'r'), "text/plain"));
  std::string url = server_->url("/upload");
  source_->make = [url] {
    // The form body is "k=" followed by 3000 characters, 3002 bytes in all, which is the total
    // expected of the last upload report.
    return HMMutableURLRequest::requestWithMethod("POST", url, pf::Value::dictionary({{"k", std::string(3000, 'v')}}));
  };
  model_->sendRequest();
  ASSERT_TRUE(waitForEvents(1));
  // Gives a progress call that is still due the chance to arrive before the last entries are read.
  pumpFor(0.2);
  ASSERT_FALSE(delegate_->sent.empty());
  EXPECT_EQ(delegate_->sent.back(), (std::pair<std::int64_t, std::int64_t>(3002, 3002)));
  ASSERT_FALSE(delegate_->downloaded.empty());
  // The stand-in gzips the text reply: the decoded bytes count, against an
  // unknown total.
  EXPECT_EQ(delegate_->downloaded.back(), (std::pair<std::int64_t, std::int64_t>(5000, -1)));
}

TEST(RequestModelTrustTest, CertificateCheckedUnlessTheRequestSaysOtherwise) {
  auto server = sim::HttpServer::startTLS(sim::TestCertificates::makeSelfSigned());
  server->route("GET", "/text", reply(200, "secret reply", "text/plain"));
  auto model = std::make_shared<HMHTTPRequestModel>();
  auto source = std::make_shared<Source>();
  auto delegate = std::make_shared<Recorder>();
  model->setDataSource(source);
  model->setDelegate(delegate);
  // The checked round comes first against the same server, so the request count at the end shows
  // whether it leaked a request.
  for (bool ignore : {false, true}) {
    source->make = [&] {
      auto request = HMMutableURLRequest::requestWithMethod("GET", server->url("/text"), pf::Value());
      request.setIsIgnoreHttpsAuth(ignore);
      return request;
    };
    // Without this, events[0] in the second round would still be the failure of the first.
    delegate->events.clear();
    model->sendRequest();
    ASSERT_TRUE(pumpUntil([&] { return !delegate->events.empty(); }));
    // The self-signed certificate makes the request fail when it is checked and finish when the
    // request opts out, so the outcome equals `ignore`.
    EXPECT_EQ(delegate->events[0].finished, ignore);
    if (ignore) {
      EXPECT_EQ(delegate->events[0].result, pf::Value("secret reply"));
    }
  }
  EXPECT_EQ(server->requestCount(), 1u);  // the unchecked certificate got nothing
}

}  // namespace
