// One send to the collection server, against the stand-in on loopback: what
// goes out, the reply checks with their codes and texts, and what a reply
// leaves in the environment record and the delegate.
#include "Zod/protocol/ZodNetRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodErrorPopulator.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/internal/ZodHttpRequest.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/internal/ZodReqDataPackage.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/net/Trust.h"
#include "sim/RawServer.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"
#include "tests/Zod/protocol/ZodExchangeTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

using testing::RecordingDelegate;
using Collector = sim::ZodCollector;

// A failed assertion may come without an error object, for example when no outcome arrived at all,
// so null gets a text of its own instead of being dereferenced.
std::string describe(const pf::ErrorPtr& error) { return error ? error->description() : "no error"; }

// The delegate is let go of right after it has been told of a failure.
bool delegateCleared(const ZodNetRequest& request) {
  // The delegate hears of the failure before the request drops it, so a test woken by
  // waitForOutcome may look too early. This polls each millisecond. The 30 s bound is on the real
  // steady clock and is used up just when the delegate is not released.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (request.delegate()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ZodNetRequestTest : public ::testing::Test {
 protected:
  // The key source is static and outlives a test. One test below leaves a source installed, so it
  // is reset here and bodies are enciphered with the ZodRequestKey setting unless a test says
  // otherwise.
  void SetUp() override {
    testing::setIdentity();
    testing::registerStrategyReply();
    ZodNetRequest::setRequestKeySource(nullptr);
    collector_ = Collector::start(testing::collectorOptions());
  }

  // Sends `pkg` to `url` (the stand-in's) and waits for the outcome; the
  // request stays in `request_`.
  std::shared_ptr<RecordingDelegate> send(std::shared_ptr<ZodRequestPackage> pkg,
                                          std::optional<std::string> url = std::nullopt) {
    // A new delegate per send keeps the counts apart: finished() or failed() equal to 1 then
    // speaks of this send alone, even in a test that sends several times.
    auto delegate = std::make_shared<RecordingDelegate>();
    request_ = ZodNetRequest::initWithUrl(url ? *url : collector_->syncURL(), std::move(pkg), delegate);
    request_->startAsync();
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one. After a time-out the caller still gets the delegate and fails on
    // its counts.
    EXPECT_TRUE(delegate->waitForOutcome());
    return delegate;
  }
  std::shared_ptr<RecordingDelegate> sendCrash(std::optional<std::string> url = std::nullopt) {
    return send(testing::crashPackage({testing::exceptionRecord("SIGSEGV", "bad access")}), std::move(url));
  }

  std::unique_ptr<Collector> collector_;
  std::shared_ptr<ZodNetRequest> request_;
};

// Follows one send both ways: a crash package goes out as command 630, and the answer comes back
// as command 510 with a strategy body. Strategy, status and time are set to recognisable values so
// that each can be traced to the delegate.
TEST_F(ZodNetRequestTest, CrashRecordsReachTheCollectorAndItsStrategyComesBack) {
  Collector::ReplyPlan plan;
  Collector::Strategy strategy;
  strategy.enable = false;
  strategy.url = "https://elsewhere.example/zod/sync";
  strategy.valueMap = {{"isMerge", "true"}};
  strategy.strategylastUpdateTime = 77;
  plan.strategy = strategy;
  plan.status = "IN_BLACK_LIST";
  collector_->setReply(plan);

  auto delegate = sendCrash();
  ASSERT_EQ(1, delegate->finished()) << describe(delegate->error());

  const auto received = collector_->received();
  ASSERT_EQ(1u, received.size());
  ASSERT_TRUE(received[0].accepted) << received[0].reason;
  EXPECT_EQ(630, received[0].cmd);
  ASSERT_EQ(1u, received[0].records.size());
  EXPECT_EQ("SIGSEGV", received[0].records[0].exceptionType);
  EXPECT_EQ("bad access", received[0].records[0].causedBy);
  EXPECT_EQ("app-42", received[0].header.at("productId"));
  // With no key source installed, the key has to be the one from the settings.
  EXPECT_EQ(pf::Settings::string("ZodRequestKey"), received[0].requestKey);
  // Sent with the app's identity, on a 60 s reload request.
  EXPECT_EQ("app-42", received[0].headers.at("pid"));
  EXPECT_EQ("3.1.4", received[0].headers.at("pver"));
  EXPECT_EQ("com.brenoxa.ordering", received[0].headers.at("bid"));
  const auto http = request_->httpRequest();
  ASSERT_TRUE(http);
  EXPECT_EQ(pf::net::CachePolicy::ReloadIgnoringLocalCacheData, http->request().cachePolicy());
  EXPECT_EQ(60.0, http->request().timeoutInterval().count());
  EXPECT_EQ("POST", http->request().httpMethod());
  // The request keeps a copy of the body for a later retry. It must be byte for byte what was
  // posted, so the two are compared as strings.
  ASSERT_TRUE(request_->retryPostData());
  EXPECT_EQ(*http->request().httpBody(), std::string(request_->retryPostData()->begin(), request_->retryPostData()->end()));

  const auto response = delegate->response();
  ASSERT_TRUE(response);
  EXPECT_EQ(0, response->result());
  EXPECT_EQ(510, response->cmd());
  EXPECT_EQ("IN_BLACK_LIST", response->status());
  // sBuffer is held by its base type. The cast succeeds just when command 510 was mapped to
  // ZodLocalStrategy, which SetUp registers.
  auto decoded = std::dynamic_pointer_cast<ZodLocalStrategy>(response->sBuffer());
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->enable);
  EXPECT_EQ("https://elsewhere.example/zod/sync", decoded->url());
  EXPECT_EQ(77, decoded->strategylastUpdateTime());
  EXPECT_EQ("true", decoded->valueMap.get("isMerge").string());
  EXPECT_EQ(630, delegate->reqPkg()->cmd());
  // The reply's status also lands in the shared model, apart from the response object the delegate
  // received.
  EXPECT_EQ(ZodModelBase::getDefualtAnaModel().strategyStatus(), std::optional<std::string>("IN_BLACK_LIST"));
}

TEST_F(ZodNetRequestTest, LaunchRecordsReachTheCollector) {
  auto delegate = send(testing::launchPackage());
  ASSERT_EQ(1, delegate->finished()) << describe(delegate->error());
  // Filtering by command 640 shows that launch records travel under a different command from crash
  // records, which use 630.
  const auto launches = collector_->accepted(640);
  ASSERT_EQ(1u, launches.size());
  EXPECT_EQ("brenoxa", launches[0].proceName);
  EXPECT_EQ("device-1", launches[0].deviceId);
  ASSERT_EQ(2u, launches[0].launches.size());
  EXPECT_TRUE(launches[0].launches[0].coldStart);
  EXPECT_EQ(2, launches[0].launches[1].startType);
  EXPECT_EQ("user-7", launches[0].launches[1].userid);
}

TEST_F(ZodNetRequestTest, OnlyAnHttpsAddressCarriesTls) {
  auto ca = sim::TestCertificates::makeCA();
  // The certificate authority is made for this test, so it has to be added as an anchor before the
  // client connects; otherwise the server's certificate would chain to nothing known.
  pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(ca->certificatePEM()));
  auto secure = Collector::start(testing::collectorOptions(sim::TestCertificates::makeServer(*ca)));
  std::string shouted = secure->syncURL();
  ASSERT_EQ(0u, shouted.rfind("https://", 0));
  shouted.replace(0, 5, "HTTPS");

  auto overTls = send(testing::launchPackage(), shouted);
  ASSERT_EQ(1, overTls->finished()) << describe(overTls->error());
  // "tls" goes first.
  const auto& fields = request_->httpRequest()->request().headers().fields();
  ASSERT_EQ(4u, fields.size());
  EXPECT_EQ((std::vector<std::string>{fields[0].first, fields[1].first, fields[2].first, fields[3].first}),
            (std::vector<std::string>{"tls", "pid", "pver", "bid"}));
  auto plain = send(testing::launchPackage());
  ASSERT_EQ(1, plain->finished()) << describe(plain->error());

  // The stand-ins refuse a request whose "tls" does not match how it came.
  const auto viaTls = secure->received();
  ASSERT_EQ(1u, viaTls.size());
  EXPECT_TRUE(viaTls[0].accepted) << viaTls[0].reason;
  EXPECT_EQ("1", viaTls[0].headers.at("tls"));
  const auto viaHttp = collector_->received();
  ASSERT_EQ(1u, viaHttp.size());
  EXPECT_TRUE(viaHttp[0].accepted) << viaHttp[0].reason;
  // A plain address leaves the header out altogether rather than sending it with another value.
  EXPECT_EQ(0u, viaHttp[0].headers.count("tls"));
}

TEST_F(ZodNetRequestTest, HeadersGoOutInTheirOrder) {
  // A raw server is used because it keeps the bytes as they arrived. The collector offers headers
  // by name, which says nothing about their order.
  auto raw = sim::RawServer::start();
  raw->setReply(collector_->rawReply(Collector::Framing::NoContentLength));
  // The outcome is left unchecked: a reply without a declared length is refused with code 292, as
  // the next test shows, but by then the request bytes have been received.
  sendCrash(raw->url("/zod/sync"));
  ASSERT_TRUE(raw->waitForRequests(1));
  const std::string bytes = raw->received()[0];
  // The line breaks on both sides make the search match a whole header line, so neither a longer
  // name ending in "pid" nor a longer value can satisfy it.
  const auto pid = bytes.find("\r\npid: app-42\r\n");
  const auto pver = bytes.find("\r\npver: 3.1.4\r\n");
  const auto bid = bytes.find("\r\nbid: com.brenoxa.ordering\r\n");
  ASSERT_NE(std::string::npos, pid) << bytes;
  ASSERT_NE(std::string::npos, pver) << bytes;
  ASSERT_NE(std::string::npos, bid) << bytes;
  EXPECT_LT(pid, pver);
  EXPECT_LT(pver, bid);
  // rfind with position 0 can match at the very start alone, which makes it a prefix test. The
  // request line must open the message.
  EXPECT_EQ(0u, bytes.rfind("POST " + raw->target("/zod/sync") + " HTTP/1.1\r\n", 0)) << bytes;
  EXPECT_EQ(std::string::npos, bytes.find("\r\ntls:")) << bytes;
}

// The reply rules: each broken one fails the send with its code and text,
// and a reply that fails them is never decoded (its gateway never lands).
TEST_F(ZodNetRequestTest, RepliesThatBreakTheRulesFail) {
  Collector::ReplyPlan plan;
  plan.gateWayIp = "10.1.2.3";
  plan.serverTime = 1'800'000'000'000;
  plan.strategy = Collector::Strategy{};  // a body to decipher
  collector_->setReply(plan);

  // A case with a framing is served by a raw server, the others by the collector with the given
  // faults. The two framing cases leave the text empty, as it holds lengths known only once the
  // reply is built.
  struct Case {
    const char* name;
    Collector::Faults faults;
    std::optional<Collector::Framing> framing;  // served by a raw server
    std::int64_t code;
    std::string text;  // the localized description, or a prefix of it ending in '*'
  };
  Collector::Faults status500;
  status500.httpStatus = 500;
  Collector::Faults threeBytes;
  threeBytes.threeByteBody = true;
  Collector::Faults garbage;
  garbage.garbage = true;
  Collector::Faults wrongKey;
  wrongKey.wrongKey = true;
  // The codes follow the stage that stops the reply: 292 for the status and length checks, 5 when
  // the body cannot be deciphered, 7 when the deciphered bytes cannot be decoded. The spelling of
  // the texts is part of what is compared.
  const Case cases[] = {
      {"status 500", status500, std::nullopt, 292, "\nResponse data invalid ! \nstatus code : 500 \nexpectedContentLength : *"},
      {"3 bytes", threeBytes, std::nullopt, 292, "\nResponse data invalid ! \nresponseData length : 3"},
      {"garbage", garbage, std::nullopt, 7, "decode response data occur error: *"},
      {"wrong key", wrongKey, std::nullopt, 5, "error encrypt data"},
      {"declared length off by one", {}, Collector::Framing::WrongContentLength, 292, ""},
      {"no declared length", {}, Collector::Framing::NoContentLength, 292, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew in each round, so a gateway left by an earlier test or case cannot hide a change.
    ZodModelBase::getDefualtAnaModel().setGatewayIP(std::string("192.168.0.1"));
    std::unique_ptr<sim::RawServer> raw;
    std::optional<std::string> url;
    std::size_t bodySize = 0;
    if (c.framing) {
      raw = sim::RawServer::start();
      const std::string reply = collector_->rawReply(*c.framing);
      raw->setReply(reply);
      // The body starts after the blank line that ends the headers. A 150-byte reply with that
      // separator at offset 100 has a body of 150 - 100 - 4 = 46 bytes.
      bodySize = reply.size() - reply.find("\r\n\r\n") - 4;
      if (*c.framing == Collector::Framing::WrongContentLength) {
        // For this framing the size is taken from the reply body built directly from the same plan
        // and key. The expected text then has this size as the received length and one more as the
        // declared length.
        bodySize = Collector::replyBody(plan, pf::Settings::string("ZodResponseKey")).size();
      }
      url = raw->url("/zod/sync");
    } else {
      collector_->setFaults(c.faults);
    }
    auto delegate = sendCrash(url);
    ASSERT_EQ(1, delegate->failed());
    const auto error = delegate->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(kRuzarErrorDomain, error->domain());
    EXPECT_EQ(c.code, error->code()) << error->description();
    std::string expected = c.text;
    // An empty optional compares unequal to a framing value, so the cases served by the collector
    // take neither branch and keep the text from the table.
    if (c.framing == Collector::Framing::WrongContentLength) {
      expected = "\nResponse data invalid ! \nstatus code : 200 \nexpectedContentLength : " +
                 std::to_string(bodySize + 1) + " \nresponseData length : " + std::to_string(bodySize);
    } else if (c.framing == Collector::Framing::NoContentLength) {
      // A missing length is reported as -1, which can equal no received length, so such a reply
      // fails the same comparison as a wrong one.
      expected = "\nResponse data invalid ! \nstatus code : 200 \nexpectedContentLength : -1 \nresponseData length : " +
                 std::to_string(bodySize);
    }
    // The star marks a text whose tail varies, such as a length or a decoder message. It is
    // removed first and the rest is matched as a prefix; without it the whole text must be equal.
    if (!expected.empty() && expected.back() == '*') {
      expected.pop_back();
      EXPECT_EQ(0u, error->localizedDescription().rfind(expected, 0)) << error->localizedDescription();
    } else {
      EXPECT_EQ(expected, error->localizedDescription());
    }
    EXPECT_EQ(std::optional<std::string>("192.168.0.1"), ZodModelBase::getDefualtAnaModel().gatewayIP());
    // A failure lets go of the delegate.
    EXPECT_TRUE(delegateCleared(*request_));
    EXPECT_FALSE(request_->uploadingCrash());
    // Cleared at the end of the round because the framing cases set no faults themselves and build
    // their reply from this same collector.
    collector_->setFaults({});
  }
}

// Without an HTTP response only the byte count is checked before decoding.
TEST_F(ZodNetRequestTest, AReplyWithoutAnHttpResponseIsCheckedByItsLength) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto request = ZodNetRequest::initWithUrl(collector_->syncURL(), testing::launchPackage(), delegate);
  // handleReply is called directly, without a network, and the outcome is there when it returns,
  // so nothing is waited for. The second argument is the absent HTTP response, the third the
  // absent transport error.
  request->handleReply(makeData(pf::Data{'a', 'b', 'c'}), std::nullopt, nullptr);
  ASSERT_EQ(1, delegate->failed());
  EXPECT_EQ(292, delegate->error()->code());
  EXPECT_EQ("\nResponse data invalid ! \nresponseData length : 3", delegate->error()->localizedDescription());

  Collector::ReplyPlan plan;
  // A result other than 0 makes the decoded value recognisable and shows that it does not turn an
  // otherwise good reply into a failure.
  plan.result = 3;
  const std::string reply = Collector::replyBody(plan, pf::Settings::string("ZodResponseKey"));
  auto accepted = std::make_shared<RecordingDelegate>();
  request = ZodNetRequest::initWithUrl(collector_->syncURL(), testing::launchPackage(), accepted);
  request->handleReply(makeData(pf::Data(reply.begin(), reply.end())), std::nullopt, nullptr);
  ASSERT_EQ(1, accepted->finished());
  EXPECT_EQ(3, accepted->response()->result());
}

TEST_F(ZodNetRequestTest, TransportFailuresPassUnchanged) {
  Collector::Faults drop;
  drop.dropConnection = true;
  collector_->setFaults(drop);
  auto delegate = sendCrash();
  ASSERT_EQ(1, delegate->failed());
  ASSERT_TRUE(delegate->error());
  // The transport's own error is handed on, so its domain differs from the one the request uses
  // for its own codes.
  EXPECT_NE(kRuzarErrorDomain, delegate->error()->domain());
  EXPECT_TRUE(delegateCleared(*request_));
}

TEST_F(ZodNetRequestTest, ASilentServerTimesOutAfterSixtySeconds) {
  // With the clock under the test's control, the 60 s limit runs out without a real minute of
  // waiting.
  pf::ScopedVirtualClock clock;
  Collector::Faults silent;
  silent.noAnswer = true;
  collector_->setFaults(silent);
  auto delegate = std::make_shared<RecordingDelegate>();
  request_ = ZodNetRequest::initWithUrl(collector_->syncURL(), testing::launchPackage(), delegate);
  request_->startAsync();
  ASSERT_TRUE(collector_->server().waitForRequests(1));
  EXPECT_TRUE(request_->uploadingCrash());
  // (curl may report the last bytes sent after the stand-in has read them,
  // which pushes the idle time-out on: the clock is moved until it comes.)
  ASSERT_TRUE(pf::testing::advanceUntil(clock, 60.5, [&] { return delegate->finished() + delegate->failed() > 0; }));
  ASSERT_EQ(1, delegate->failed());
  EXPECT_EQ(-1001, delegate->error()->code()) << describe(delegate->error());
  collector_->stop();
}

// What a good reply leaves: the gateway, the clock offset and the delegate
// (kept); a reply without them leaves the old values.
TEST_F(ZodNetRequestTest, ASuccessfulReplySetsGatewayAndClockOffsetAndKeepsTheDelegate) {
  pf::ScopedVirtualClock clock;  // now: 1.8e9 s
  // The model is shared by the whole process, so gateway and offset are first given known values
  // that differ from what the replies carry.
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setGatewayIP(std::string("192.168.0.1"));
  model.setServerTimeDelta(-5);

  Collector::ReplyPlan quiet;
  // A server time of 0 counts as absent. Taken literally it would give an offset of about -1.8e12
  // ms instead of leaving -5.
  quiet.serverTime = 0;
  collector_->setReply(quiet);
  auto first = sendCrash();
  ASSERT_EQ(1, first->finished()) << describe(first->error());
  EXPECT_EQ(std::optional<std::string>("192.168.0.1"), model.gatewayIP());
  EXPECT_EQ(-5, model.serverTimeDelta());
  EXPECT_EQ(first, request_->delegate());
  EXPECT_FALSE(request_->uploadingCrash());

  Collector::ReplyPlan full;
  // The offset is server time minus local time in milliseconds: 1800000004321 - 1800000000000 =
  // 4321. The virtual clock does not run on by itself, which is why an exact value can be
  // expected.
  full.serverTime = 1'800'000'000'000 + 4321;
  full.gateWayIp = "10.1.2.3";
  collector_->setReply(full);
  auto second = sendCrash();
  ASSERT_EQ(1, second->finished()) << describe(second->error());
  EXPECT_EQ(std::optional<std::string>("10.1.2.3"), model.gatewayIP());
  EXPECT_EQ(4321, model.serverTimeDelta());

  // A server time no clock could show is held at +-2^62 ms (found by fuzzing:
  // the difference did not fit a 64-bit integer).
  for (const auto& [serverTime, delta] : {std::pair<std::int64_t, std::int64_t>{INT64_MIN, -(std::int64_t{1} << 62)},
                                         {INT64_MAX, std::int64_t{1} << 62}}) {
    // INT64_MIN minus the local 1.8e12 ms would overflow. INT64_MAX minus it does fit, but is
    // still above 2^62, so it is cut down as well.
    full.serverTime = serverTime;
    collector_->setReply(full);
    auto odd = sendCrash();
    ASSERT_EQ(1, odd->finished()) << describe(odd->error());
    EXPECT_EQ(delta, model.serverTimeDelta());
  }
}

// A non-zero result, an unregistered command and a refusal are still
// replies: the delegate gets them.
TEST_F(ZodNetRequestTest, RepliesWithANonZeroResultOrAnUnknownCommandStillReachTheDelegate) {
  Collector::ReplyPlan plan;
  plan.result = 1;
  collector_->setReply(plan);
  auto refused = sendCrash();
  ASSERT_EQ(1, refused->finished());
  EXPECT_EQ(1, refused->response()->result());

  Collector::Faults unknown;
  // The reply names command 777 and still carries a strategy body. With no class registered for
  // 777 the body object stays null, while the command itself reaches the delegate.
  unknown.unregisteredCommand = 777;
  collector_->setFaults(unknown);
  plan.result = 0;
  plan.strategy = Collector::Strategy{};
  collector_->setReply(plan);
  auto odd = sendCrash();
  ASSERT_EQ(1, odd->finished());
  EXPECT_EQ(777, odd->response()->cmd());
  EXPECT_EQ(nullptr, odd->response()->sBuffer());
}

TEST_F(ZodNetRequestTest, UnsendableRequestsFailWithCode15) {
  // prepare spoils the request after it has been built, and withPackage decides whether there is
  // anything to send. These failures are found before a connection is made.
  struct Case {
    const char* name;
    std::function<void(ZodNetRequest&)> prepare;
    bool withPackage;
    std::string text;
  };
  const Case cases[] = {
      {"no network", [](ZodNetRequest& r) {
         // The reachability state lives in a shared object and stays 0 for the later cases. They
         // still fail with their own texts, because the check is switched on for this request
         // alone.
         r.setCheckNetStatus(true);
         ZodInfo::sharedInfo()->setReachabilityState(0);
       }, true, "error request network not avalibale"},
      {"no address", [](ZodNetRequest& r) { r.setServerUrl(std::nullopt); }, true, "error request url is nil"},
      {"no package", [](ZodNetRequest&) {}, false, "error create data is nil"},
  };
  pf::LogCapture log;
  // Level 3 lets warnings through to the capture; it is put back to 0 after the loop because the
  // level is global.
  setConsoleLogLevel(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto request = ZodNetRequest::initWithUrl(collector_->syncURL(),
                                              c.withPackage ? testing::launchPackage() : nullptr, delegate);
    c.prepare(*request);
    request->startAsync();
    // No waiting here: a request that cannot be sent reports its failure before startAsync
    // returns.
    ASSERT_EQ(1, delegate->failed());
    EXPECT_EQ(kRuzarErrorDomain, delegate->error()->domain());
    EXPECT_EQ(15, delegate->error()->code());
    EXPECT_EQ(c.text, delegate->error()->localizedDescription());
    EXPECT_TRUE(log.contains("<WARN> Ruzar: ******Http request failed with error " + c.text)) << log.lines().size();
    EXPECT_EQ(nullptr, request->delegate());
    EXPECT_FALSE(request->uploadingCrash());
    EXPECT_FALSE(request->httpRequest());
  }
  setConsoleLogLevel(0);
  // With a network the check lets the send go.
  ZodInfo::sharedInfo()->setReachabilityState(1);
  auto delegate = std::make_shared<RecordingDelegate>();
  request_ = ZodNetRequest::initWithUrl(collector_->syncURL(), testing::launchPackage(), delegate);
  request_->setCheckNetStatus(true);
  request_->startAsync();
  ASSERT_TRUE(delegate->waitForOutcome());
  EXPECT_EQ(1, delegate->finished());
  // State 1 is read as WiFi, and the value is found both on the request and on the response handed
  // to the delegate.
  EXPECT_EQ(ZodNetRequest::kNetworkWiFi, request_->networkType());
  EXPECT_EQ(ZodNetRequest::kNetworkWiFi, delegate->response()->networkType());
  // One request in all, so none of the three failed cases above reached the collector.
  EXPECT_EQ(1u, collector_->received().size());
}

TEST_F(ZodNetRequestTest, BodiesAreEncipheredWithTheStrategysKeyWhileOneIsInForce) {
  ZodNetRequest::setRequestKeySource([] { return std::optional<std::string>("K3yOfSrv"); });
  collector_->acceptRequestKey("K3yOfSrv");
  auto withKey = sendCrash();
  ASSERT_EQ(1, withKey->finished()) << describe(withKey->error());
  // The source is still installed but has no key to give. That has to fall back to the settings'
  // key just as having no source does.
  ZodNetRequest::setRequestKeySource([] { return std::optional<std::string>(); });
  auto without = sendCrash();
  ASSERT_EQ(1, without->finished()) << describe(without->error());

  const auto received = collector_->received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ("K3yOfSrv", received[0].requestKey);
  EXPECT_EQ(pf::Settings::string("ZodRequestKey"), received[1].requestKey);
}

TEST_F(ZodNetRequestTest, WithoutAnAddressTheBuiltInSecureEndpointIsUsed) {
  // Passing no address at creation selects the built-in one, unlike setServerUrl(nullopt)
  // afterwards, which leaves the request without an address and makes it fail with code 15. The
  // request is not started, so a null delegate is enough.
  auto request = ZodNetRequest::initWithUrl(std::nullopt, testing::launchPackage(), nullptr);
  EXPECT_EQ(std::optional<std::string>(ZodLocalStrategy::httpsSyncUrl()), request->serverUrl());
  EXPECT_EQ(0u, ZodLocalStrategy::httpsSyncUrl().rfind("https://", 0));
}

// An owner that lets go of the request during the send never hears back.
TEST_F(ZodNetRequestTest, ARequestLetGoOfEarlyNeverReports) {
  Collector::Faults slow;
  slow.delay = std::chrono::milliseconds(300);
  collector_->setFaults(slow);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto request = ZodNetRequest::initWithUrl(collector_->syncURL(), testing::launchPackage(), delegate);
  std::weak_ptr<ZodNetRequest> weak = request;
  request->startAsync();
  request.reset();
  // Expiry right after the reset shows that the running send holds no strong reference to the
  // request; one would keep it alive until the reply and let it report.
  EXPECT_TRUE(weak.expired());
  // The bytes still go out after the owner has let go; what is lost is the report.
  ASSERT_TRUE(collector_->server().waitForRequests(1));
  // A second send through the same stand-in completes after the first one's
  // reply has gone out: the first had its chance to report by then.
  collector_->setFaults({});
  auto later = sendCrash();
  EXPECT_EQ(1, later->finished());
  EXPECT_EQ(0, delegate->finished() + delegate->failed());
}

}  // namespace
}  // namespace zod
