// The seven service models against the security service stand-in over HTTPS
// on loopback: what they send (paths, fields, order, "requestData"), how
// they read the two services' replies and faults, and the requests the
// service refuses (wrong key, stale time, a body changed after signing).
#include <gtest/gtest.h>

#include <functional>

#include "NetTestSupport.h"
#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/net/HMListModelIdentifierPagingPolicy.h"
#include "VsecSecurity/net/VOVBindUserModel.h"
#include "VsecSecurity/net/VOVCheckAlgorithmModel.h"
#include "VsecSecurity/net/VOVCheckScanCodeModel.h"
#include "VsecSecurity/net/VOVDeviceIDModel.h"
#include "VsecSecurity/net/VOVValidate.h"
#include "VsecSecurity/net/VSECQueryDeviceIdModel.h"
#include "VsecSecurity/net/VSECScanHistoryListModel.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/net/Trust.h"
#include "platform/uikit/AlertView.h"
#include "sim/security/SecurityService.h"
#include "tests/support/TestSupport.h"

namespace {

using sim::SecurityService;
using vsec::HMHTTPRequestModel;
using vsec::testing::pumpFor;
using vsec::testing::pumpUntil;
using Fault = SecurityService::Fault;

// Both kinds of service model fall back on this text when a failed reply carries no message they
// can use.
constexpr const char* kServerError = "服务器数据错误";

// Folds both callbacks into one list in arrival order. A success is stored with a null error and a
// failure with a nil value, so tests tell them apart by the error pointer alone.
class ServiceRecorder : public vsec::HMHTTPRequestModelDelegate {
 public:
  std::vector<std::pair<pf::Value, pf::ErrorPtr>> events;
  void modelDidRequestFinished(HMHTTPRequestModel&, const pf::Value& result) override {
    events.emplace_back(result, nullptr);
  }
  void modelDidRequestFailed(HMHTTPRequestModel&, const pf::ErrorPtr& error) override {
    events.emplace_back(pf::Value(), error);
  }
};

// Hands on the model's own request with its body replaced after signing.
class TamperingSource : public vsec::HMHTTPRequestModelDataSource {
 public:
  // Must be set before the model asks for a request, because requestForModel uses it without a
  // null check.
  std::shared_ptr<vsec::HMHTTPRequestModelDataSource> inner;
  std::optional<vsec::HMMutableURLRequest> requestForModel(HMHTTPRequestModel& model) override {
    auto request = inner->requestForModel(model);
    // The signature headers were computed for the old body and stay as they are, so the service
    // signs a different set of fields and gets another result. The dereference needs a request
    // that has a body, as queryModel's POST does.
    if (request) request->setHTTPBody(*request->httpBody() + "&extra=1");
    return request;
  }
};

class ServiceModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service has to be running first, since its certificate authority and base URL are read
    // from it. Its key for "app-27" and the signing defaults below must agree, or each request is
    // refused with "signature does not match".
    service_ = SecurityService::start();
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service_->ca()->certificatePEM()));
    service_->setKey("app-27", "key-27");
    vsec::HMHTTPSignatureRequest::setDefaultAppId(std::string("app-27"));
    vsec::HMHTTPSignatureRequest::setDefaultAppKey(std::string("key-27"));
  }
  void TearDown() override {
    // Harmless when a test has already released the service itself, as DelayPastTheTimeOut does.
    service_.reset();
    pf::net::removeAddedTrustedAnchors();
  }

  // The model acts as its own data source and reply checker, which is the normal arrangement; a
  // test may replace either afterwards. All models report to the one recorder, and the host URL
  // comes from the running service, so this can't be called before SetUp.
  template <class M>
  std::shared_ptr<M> make() {
    auto m = std::make_shared<M>();
    m->setDataSource(m);
    m->setResponseCheckPolicy(m);
    m->setDelegate(delegate_);
    m->setHostURL(service_->baseURL());
    return m;
  }
  std::shared_ptr<vsec::VOVDeviceIDModel> deviceIdModel() {
    auto m = make<vsec::VOVDeviceIDModel>();
    // Chosen for its "+", "/" and "=", which form encoding must escape: the body carries
    // Zm9v%2B%2F%3D%3D. An unescaped "+" would be read as a space on the other side.
    m->setFpValues(std::string("Zm9v+/=="));
    m->setPartnerCode(std::string("partner"));
    m->setApplicationId(std::string("app"));
    // A millisecond value too large for 32 bits, so the body shows that the number is written out
    // whole.
    m->setSessionId(pf::Value(std::int64_t{1700000000123}));
    m->setSecurityKey(std::string("opaque"));
    m->setSdkType(std::string("ios"));
    // Set here but absent from the body that DeviceIdRequestAndReply expects, so that test also
    // pins that the version is not sent.
    m->setSdkVersion(std::string("2.0"));
    return m;
  }
  std::shared_ptr<vsec::VSECQueryDeviceIdModel> queryModel() {
    auto m = make<vsec::VSECQueryDeviceIdModel>();
    m->setPartnerCode(std::string("partner"));
    m->setApplicationId(std::string("app"));
    m->setSessionId(pf::Value(std::int64_t{1}));
    m->setDeviceId(std::string("d-1"));
    return m;
  }
  // The five authority models, filled as their modules fill them.
  std::vector<std::pair<std::string, std::shared_ptr<HMHTTPRequestModel>>> authorityModels() {
    auto bind = make<vsec::VOVBindUserModel>();
    bind->setUserId(std::string("u-1"));
    bind->setDeviceId(std::string("d-1"));
    bind->setPartnerCode(std::string("partner"));
    bind->setAppId(std::string("app-27"));
    auto history = make<vsec::VSECScanHistoryListModel>();
    history->setDeviceId(std::string("d-1"));
    history->setPartnerCode(std::string("partner"));
    history->setAppId(std::string("app-27"));
    history->setPageSize(20);
    auto algorithm = make<vsec::VOVCheckAlgorithmModel>();
    algorithm->setDeviceId(std::string("d-1"));
    algorithm->setPartnerCode(std::string("partner"));
    algorithm->setAppId(std::string("app-27"));
    auto validate = make<vsec::VOVValidate>();
    // The pay code is the only field this model is given; unlike the other four it gets no device,
    // partner or app id.
    validate->setPayCode(std::string("123456"));
    auto scan = make<vsec::VOVCheckScanCodeModel>();
    scan->setDeviceId(std::string("d-1"));
    scan->setPartnerCode(std::string("partner"));
    scan->setAppId(std::string("app-27"));
    scan->setQrCode(std::string("code"));
    // Tests pick models by position: index 3 is the validate model and index 4 the scan-code
    // model. Keep the order, or change those tests with it.
    return {{SecurityService::kUserBindPath, bind},
            {SecurityService::kScanHistoryPath, history},
            {SecurityService::kCheckAlgorithmPath, algorithm},
            {SecurityService::kValidatePath, validate},
            {SecurityService::kCheckScanCodePath, scan}};
  }

  // Sends and waits for the one report.
  std::pair<pf::Value, pf::ErrorPtr> run(const std::shared_ptr<HMHTTPRequestModel>& model) {
    // Drops the reports of earlier runs, so that events[0] below belongs to this one.
    delegate_->events.clear();
    model->sendRequest();
    // A non-fatal check, because a function that returns a value can't use ASSERT. After a
    // time-out the caller gets a nil value and a null error, with the failure already recorded
    // here.
    EXPECT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
    // Taps away each alert the reply raised, until none is left to tap. The validate model shows
    // one for each object reply, and it would otherwise still be up in the next run.
    while (pf::AlertRegistry::tap(0)) {
    }
    return delegate_->events.empty() ? std::make_pair(pf::Value(), pf::ErrorPtr()) : delegate_->events[0];
  }
  SecurityService::Checked lastChecked() {
    // Yields a default entry when the service has checked nothing, for instance because the
    // connection failed first.
    auto all = service_->checked();
    return all.empty() ? SecurityService::Checked{} : all.back();
  }
  static pf::Value json(const char* text) { return pf::JSONSerialization::read(text); }

  std::unique_ptr<SecurityService> service_;
  // Created with the fixture, so it exists before any model is made and is shared by all models of
  // a test.
  std::shared_ptr<ServiceRecorder> delegate_ = std::make_shared<ServiceRecorder>();
};

TEST_F(ServiceModelsTest, DeviceIdRequestAndReply) {
  auto [result, error] = run(deviceIdModel());
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(result, pf::Value::dictionary({{"deviceId", "sim-device-1"}, {"uuid", "sim-uuid-1"}}));
  ASSERT_EQ(service_->requests().size(), 1u);
  const sim::RecordedRequest request = service_->requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/rest/device/deviceId/v2");
  // The fields are in key order, not in the order the setters ran: securityKey comes before
  // sessionId although it was set after it.
  EXPECT_EQ(request.body,
            "applicationId=app&fp=Zm9v%2B%2F%3D%3D&partnerCode=partner&sdkType=ios&securityKey=opaque"
            "&sessionId=1700000000123");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_TRUE(lastChecked().accepted) << lastChecked().reason;

  auto [status, statusError] = run(queryModel());
  ASSERT_FALSE(statusError);
  EXPECT_EQ(status, pf::Value::dictionary({{"simulator", false}, {"validDid", true}}));
  // Index 1, because the device-id request above was the first one recorded.
  EXPECT_EQ(service_->requests()[1].body, "applicationId=app&deviceId=d-1&partnerCode=partner&sessionId=1");
}

TEST_F(ServiceModelsTest, DeviceServiceReplies) {
  const std::string parseFailed = "解析失败，未能获取解析数据！";
  struct Case {
    const char* name;
    Fault fault;
    const char* body;  // the whole reply, when set
    // Compared only when a success is expected; failure cases leave it nil.
    pf::Value result;
    // An errorMessage that is a number is shown as its text, 42 giving "42", while an object there
    // falls back to the general server error.
    std::string message;  // the failure's message ("" for success)
  } cases[] = {
      {"status as text", Fault::StatusAsText, R"({"status":1,"deviceId":"d","uuid":"u"})",
       pf::Value::dictionary({{"deviceId", "d"}, {"uuid", "u"}}), ""},
      {"no deviceId", Fault::None, R"({"status":1,"uuid":"u"})", pf::Value::dictionary(), ""},
      {"no uuid", Fault::None, R"({"status":1,"deviceId":"d"})", pf::Value::dictionary({{"deviceId", "d"}}), ""},
      {"failure with message", Fault::FailureWithMessage, nullptr, pf::Value(), SecurityService::kFaultMessage},
      {"failure without message", Fault::FailureWithoutMessage, nullptr, pf::Value(), kServerError},
      {"not JSON", Fault::NotJSON, nullptr, pf::Value(), parseFailed},
      {"JSON array", Fault::JSONArray, nullptr, pf::Value(), kServerError},
      {"HTTP 500 with JSON", Fault::ServerErrorWithJSON, nullptr, pf::Value(), SecurityService::kFaultMessage},
      {"unreadable status", Fault::None, R"({"status":null,"deviceId":"d"})", pf::Value(), kServerError},
      {"message not text", Fault::None, R"({"status":0,"errorMessage":{"a":1}})", pf::Value(), kServerError},
      {"message a number", Fault::None, R"({"status":0,"errorMessage":42})", pf::Value(), "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->clearFaults();
    service_->setFault(SecurityService::kDeviceIdPath, c.fault);
    // A null body becomes an empty reply, which leaves the fault alone to shape the answer and
    // drops the body the case before had set.
    service_->setReply(SecurityService::kDeviceIdPath, c.body ? c.body : "");
    auto [result, error] = run(deviceIdModel());
    if (c.message.empty()) {
      ASSERT_FALSE(error) << error->description();
      EXPECT_EQ(result, c.result);
    } else {
      ASSERT_TRUE(error);
      // The domain and code are the same for each failure of this service, so only the text tells
      // a parse failure from a refusal.
      EXPECT_EQ(error->domain(), "VOVDeviceIdErrorDomain");
      EXPECT_EQ(error->code(), -1);
      EXPECT_EQ(error->localizedDescription(), c.message);
    }
  }
}

TEST_F(ServiceModelsTest, AuthorityServiceReplies) {
  for (auto& [path, model] : authorityModels()) {
    SCOPED_TRACE(path);
    service_->clearFaults();
    auto [data, error] = run(model);
    ASSERT_FALSE(error) << error->description() << " " << lastChecked().reason;
    EXPECT_TRUE(lastChecked().accepted);
    EXPECT_FALSE(data.isNil());
    EXPECT_FALSE(data.isString());  // the reply's "data", not its text

    // A status sent as text must still be read as success.
    service_->setFault(path, Fault::StatusAsText);
    EXPECT_FALSE(run(model).second);

    service_->clearFaults();
    service_->setReply(path, R"({"status":0})");
    EXPECT_EQ(run(model).first, pf::Value(R"({"status":0})"));  // no "data": the reply text
    // Here 0 means success and 1 failure, the reverse of the device service, where a status of 1
    // is the success.
    service_->setReply(path, R"({"status":1,"message":"bad code"})");
    pf::ErrorPtr e = run(model).second;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain(), "");
    EXPECT_EQ(e->code(), 100);
    EXPECT_EQ(e->localizedDescription(), "bad code");

    // The "bad code" reply is still set, so these checks also show that the fault decides the
    // answer. Text that isn't JSON gives the general server error here, where the device-id model
    // has a parse message of its own.
    for (Fault fault : {Fault::FailureWithoutMessage, Fault::NotJSON, Fault::JSONArray}) {
      service_->setFault(path, fault);
      e = run(model).second;
      ASSERT_TRUE(e);
      EXPECT_EQ(e->localizedDescription(), kServerError);
      EXPECT_EQ(e->code(), 100);
    }
    service_->setFault(path, Fault::DropConnection);
    e = run(model).second;
    ASSERT_TRUE(e);
    // A broken connection keeps the URL loading domain instead of the empty domain used for
    // refusals by the service.
    EXPECT_EQ(e->domain(), "NSURLErrorDomain");
    service_->setReply(path, "");
    service_->clearFaults();
  }
}

TEST_F(ServiceModelsTest, RequestDataIsCompactJSON) {
  auto bind = make<vsec::VOVBindUserModel>();
  // The space is there to be dropped: requestData carries "ab", and the token in the reply,
  // "sim-token-ab", shows that the service received it that way.
  bind->setUserId(std::string("a b"));
  bind->setDeviceId(std::string("d-1"));
  bind->setPartnerCode(std::string("partner"));
  bind->setAppId(std::string("app-27"));
  // Has no counterpart in the requestData expected below, so the token type must not reach the
  // wire.
  bind->setUserTokenType(std::string("pay"));
  auto [data, error] = run(bind);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(data, pf::Value::dictionary({{"uid", "sim-token-ab"}}));
  const auto fields = lastChecked().fields;
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].first, "requestData");
  // An exact text comparison, so it fixes the key order as well as the missing whitespace. The
  // keys are not sorted: externalId stands before deviceId.
  EXPECT_EQ(fields[0].second, R"({"externalId":"ab","deviceId":"d-1","appPartner":"partner","appId":"app-27"})");

  auto algorithm = make<vsec::VOVCheckAlgorithmModel>();
  algorithm->setDeviceId(std::string("d-1"));
  algorithm->setPartnerCode(std::string("partner"));
  algorithm->setAppId(std::string("app-27"));
  // Loses its space like the user id above and is sent as "sk"; the language set next is not sent
  // at all.
  algorithm->setSecurityKey(std::string("s k"));
  algorithm->setLanguage(std::string("en"));
  auto [version, algorithmError] = run(algorithm);
  ASSERT_FALSE(algorithmError);
  EXPECT_EQ(version, pf::Value::dictionary({{"version", 1}, {"id", "sim-algorithm-1"}}));
  EXPECT_EQ(lastChecked().fields[0].second,
            R"({"deviceId":"d-1","appPartner":"partner","appId":"app-27","securityKey":"sk"})");
}

TEST_F(ServiceModelsTest, UnsetFieldsAreNeitherSentNorSigned) {
  // The QR code is left unset on purpose; the other three fields are what the service needs
  // besides it.
  auto scan = make<vsec::VOVCheckScanCodeModel>();
  scan->setDeviceId(std::string("d-1"));
  scan->setPartnerCode(std::string("partner"));
  scan->setAppId(std::string("app-27"));
  auto [result, error] = run(scan);
  ASSERT_TRUE(error);
  // The signature held (the signed text had no qrCode either); the service
  // wants the field.
  EXPECT_EQ(lastChecked().reason, "missing field: qrCode");
  EXPECT_EQ(error->localizedDescription(), "missing field: qrCode");
  // An unset field is left out altogether, not sent as an empty "qrCode=".
  EXPECT_EQ(service_->requests().back().body, "appId=app-27&deviceId=d-1&partnerCode=partner");
}

TEST_F(ServiceModelsTest, ScanHistorySendsItsOwnPagingAndHandsTheDataOn) {
  auto history = make<vsec::VSECScanHistoryListModel>();
  // The model comes with this policy already in place; the cast checks its concrete type before
  // the key name and page size are read.
  auto policy = std::dynamic_pointer_cast<vsec::HMListModelIdentifierPagingPolicy>(history->pagingPolicy());
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->identifierKeyName(), std::optional<std::string>("scanHistoryId"));
  EXPECT_EQ(policy->pageSize(), 20);

  history->setDeviceId(std::string("d-1"));
  history->setPartnerCode(std::string("partner"));
  history->setAppId(std::string("app-27"));
  // Replaces the default of 20, and the body below shows pageSize=5.
  history->setPageSize(5);
  history->setScanHistoryId(std::string("h-9"));
  history->setUserId(std::string("u-1"));
  service_->setReply(SecurityService::kScanHistoryPath, R"({"status":"0","data":[{"id":"h-8"}]})");
  auto [data, error] = run(history);
  ASSERT_FALSE(error);
  EXPECT_EQ(data, json(R"([{"id":"h-8"}])"));
  EXPECT_TRUE(history->allResponseList().isNil());  // no list handling
  // isBefore=0 appears although the test never sets it, so the model supplies it itself.
  EXPECT_EQ(service_->requests().back().body,
            "appId=app-27&deviceId=d-1&isBefore=0&pageSize=5&partnerCode=partner&scanHistoryId=h-9&userId=u-1");
}

TEST_F(ServiceModelsTest, ValidateShowsEveryObjectReply) {
  auto models = authorityModels();
  auto validate = models[3].second;
  // Covers a success, a refusal and an array: both objects must raise the alert whatever their
  // status, and the array must not.
  for (const char* reply : {R"({"status":0,"message":"验证成功","data":{}})", R"({"status":1,"message":"无效"})",
                            R"([1])"}) {
    SCOPED_TRACE(reply);
    service_->setReply(SecurityService::kValidatePath, reply);
    delegate_->events.clear();
    // Sent by hand because run() taps alerts away before they could be counted.
    validate->sendRequest();
    ASSERT_TRUE(pumpUntil([&] { return !delegate_->events.empty(); }));
    const bool object = reply[0] == '{';
    ASSERT_EQ(pf::AlertRegistry::count(), object ? 1u : 0u);
    if (!object) continue;
    auto alert = pf::AlertRegistry::topAlert();
    EXPECT_EQ(alert->title(), "验证结果");
    EXPECT_EQ(alert->message(), json(reply).get("message").string());
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "确定");
    // Dismisses the alert so that the next reply starts from a count of zero, which the array case
    // relies on.
    EXPECT_TRUE(pf::AlertRegistry::tap(0));
  }
}

TEST_F(ServiceModelsTest, ServiceRefusesWrongKeyStaleTimeAndChangedBody) {
  // Changes the signing side only; the service still holds "key-27" for this app.
  vsec::HMHTTPSignatureRequest::setDefaultAppKey(std::string("other-key"));
  auto [r1, wrongKey] = run(queryModel());
  ASSERT_TRUE(wrongKey);
  EXPECT_EQ(wrongKey->localizedDescription(), "signature does not match");
  // Restored so that the two refusals below can't come from the key.
  vsec::HMHTTPSignatureRequest::setDefaultAppKey(std::string("key-27"));

  // Moves the service's clock and not the signer's, so the signature itself is right and only the
  // time differs, by 330 seconds.
  service_->checker().setClockOffset(std::chrono::minutes(5) + std::chrono::seconds(30));
  auto [r2, stale] = run(queryModel());
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->localizedDescription(), "time outside the window");
  service_->checker().setClockOffset(std::chrono::milliseconds(0));

  auto model = queryModel();
  auto tampering = std::make_shared<TamperingSource>();
  tampering->inner = model;
  // The request is still built and signed by the model; the tampering source only alters what it
  // hands on.
  model->setDataSource(tampering);
  auto [r3, changed] = run(model);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->localizedDescription(), "signature does not match");

  for (const auto& checked : service_->checked()) EXPECT_FALSE(checked.accepted);
  // The loop above would also pass on an empty list, so the count proves that all three requests
  // reached the checker.
  EXPECT_EQ(service_->checked().size(), 3u);
}

TEST_F(ServiceModelsTest, AnUntrustedServiceCertificateIsRefused) {
  // The device-service models leave the certificate check on.
  pf::net::removeAddedTrustedAnchors();
  auto model = deviceIdModel();
  // Asks the model for the request it would send, to show that the refusal below rests on the
  // normal certificate check.
  EXPECT_FALSE(model->requestForModel(*model)->isIgnoreHttpsAuth());
  auto [result, error] = run(model);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSURLErrorDomain");
  // The connection fails before the service has a request to check.
  EXPECT_TRUE(service_->checked().empty());
}

TEST_F(ServiceModelsTest, NothingIsSentWithoutAKey) {
  // Takes away the key that SetUp installed. Without one no request can be signed, and the model
  // has nothing to send.
  vsec::HMHTTPSignatureRequest::setDefaultAppKey(std::nullopt);
  auto model = deviceIdModel();
  model->sendRequest();
  EXPECT_EQ(model->modelStatus(), 0);
  // run() doesn't fit here, since it waits for a report that must not come. A fixed wait gives a
  // stray report or request time to show up.
  pumpFor(0.3);
  EXPECT_TRUE(delegate_->events.empty());
  EXPECT_EQ(service_->requests().size(), 0u);
}

TEST_F(ServiceModelsTest, DelayPastTheTimeOut) {
  pf::ScopedVirtualClock clock(pf::Clock::now());
  service_->setFault(SecurityService::kCheckScanCodePath, Fault::DelayPastTimeout);
  // Index 4 is the scan-code model, which matches the path given the fault above.
  auto model = authorityModels()[4].second;
  delegate_->events.clear();
  model->sendRequest();
  // Time moves only when the test advances it, so it first makes sure that the request has arrived
  // and the wait is for the reply.
  ASSERT_TRUE(service_->waitForRequests(1));
  // The 20 s time-out may still move when the last bytes sent are reported
  // after the stand-in read them: advance whenever it is armed.
  ASSERT_TRUE(pf::testing::advanceUntil(clock, 21, [&] { return !delegate_->events.empty(); }));
  ASSERT_TRUE(delegate_->events[0].second);
  EXPECT_EQ(delegate_->events[0].second->localizedDescription(), "连接超时，您的网络情况不太良好");
  // Released while the virtual clock is still in place, because the clock ends with this body and
  // TearDown runs only after that.
  service_.reset();
}

}  // namespace
