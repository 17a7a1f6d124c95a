// The unified order against the Yoowa Pay API stand-in on loopback: what is
// sent, the client request built from the reply, and each failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "app/pay/YWUtil.h"
#include "app/pay/payRequsestHandler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/NetworkThread.h"
#include "tests/app/pay/PayFixture.h"
#include "tests/support/TestSupport.h"

namespace pay_test {
namespace {

using app::payRequsestHandler;
using app::PayFields;

class UnifiedOrderTest : public ::testing::Test {
 protected:
  // The handler is given only ids and key. The API address, the notify address and the client IP
  // come from the settings that startPayService writes, so the service has to start before
  // anything is sent.
  void SetUp() override { service = startPayService(); }

  // Gives a new handler each time, so that error code and debug text belong to a single order.
  payRequsestHandler handler() {
    payRequsestHandler h;
    h.init(kAppId, kMchId);
    h.setKey(kKey);
    return h;
  }

  std::unique_ptr<sim::YoowaPayService> service;
};

std::map<std::string, std::string> asMap(const PayFields& f) { return {f.begin(), f.end()}; }

// `text` has `min` to `max` characters, each one of `chars`.
bool madeOf(const std::string& text, const std::string& chars, std::size_t min, std::size_t max) {
  // An empty text passes only when min is 0, since it has no character outside chars.
  return text.size() >= min && text.size() <= max && text.find_first_not_of(chars) == std::string::npos;
}
constexpr const char* kDigits = "0123456789";

// Runs `fn` when the scope ends, on every way out.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  // Copying is ruled out because each copy would run the function again at its own end.
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> fn_;
};

TEST_F(UnifiedOrderTest, AnOrderIsSignedSentAndAnsweredWithASignedClientRequest) {
  auto h = handler();
  // As the page stores it: percent-escaped.
  const std::string document =
      "%7B%22flag%22%3A1%2C%22data%22%3A%7B%22paymentFee%22%3A12.34%2C%22orderSaleId%22%3A%22SO-77%22%7D%7D";
  // Rounded down because the timestamp may be in whole seconds: an order made at 100.7 can be
  // stamped 100, which would look earlier than its own start.
  const double before = std::floor(pf::Clock::now());
  std::optional<PayFields> request = h.sendPay_demo(document);
  ASSERT_TRUE(request) << service->received().at(0).refusal;
  EXPECT_EQ(h.getLasterrCode(), 0);

  // The order as the API took it.
  ASSERT_EQ(service->received().size(), 1u);
  auto sent = service->received()[0].fields;
  EXPECT_TRUE(service->received()[0].accepted);
  EXPECT_EQ(sent["appid"], kAppId);
  EXPECT_EQ(sent["mch_id"], kMchId);
  EXPECT_EQ(sent["device_info"], "APP-001");
  EXPECT_EQ(sent["trade_type"], "APP");
  EXPECT_EQ(sent["body"], "订单结算");
  EXPECT_EQ(sent["notify_url"], service->notifyURL());
  EXPECT_EQ(sent["spbill_create_ip"], "192.168.1.1");
  EXPECT_EQ(sent["out_trade_no"], "SO-77");  // the order id, also for a non-zero flag
  EXPECT_EQ(sent["total_fee"], "1234");
  EXPECT_TRUE(madeOf(sent["nonce_str"], kDigits, 1, 20)) << sent["nonce_str"];
  auto http = service->server().requests().at(0);
  EXPECT_EQ(http.method, "POST");
  EXPECT_EQ(http.header("Content-Type"), "text/xml");
  EXPECT_EQ(http.header("charset"), "UTF-8");

  // The client request: six entries and their signature.
  auto r = asMap(*request);
  EXPECT_EQ(r.size(), 7u);
  EXPECT_EQ(r["appid"], kAppId);
  EXPECT_EQ(r["partnerid"], kMchId);
  EXPECT_EQ(r["package"], "Sign=YWPay");
  EXPECT_TRUE(madeOf(r["noncestr"], "0123456789ABCDEF", 32, 32)) << r["noncestr"];
  const double stamp = std::stod(r["timestamp"]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, before + 60);
  auto order = service->order(r["prepayid"]);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->tradeNo, "SO-77");
  EXPECT_EQ(order->totalFee, 1234);
  std::map<std::string, std::string> unsignedPart = r;
  unsignedPart.erase("sign");
  EXPECT_EQ(r["sign"], sim::YoowaPayService::sign(unsignedPart, kKey));

  // Two nonces are never the same.
  auto again = handler().sendPay_demo(document);
  ASSERT_TRUE(again);
  EXPECT_NE(service->received().at(1).fields["nonce_str"], sent["nonce_str"]);
  EXPECT_NE(again->get("noncestr"), request->get("noncestr"));
  EXPECT_EQ(again->get("prepayid"), request->get("prepayid"));  // same order, same id
}

TEST_F(UnifiedOrderTest, EachOrderPaysUnderItsOwnIdWhateverItsFlag) {
  for (const char* flag : {"0", "1", "7"}) {
    const std::string id = std::string("SO-") + flag;
    // The flag goes in as a bare JSON number and the fee as text. The first test sends the fee as
    // a number, so both forms are covered.
    auto request = handler().sendPay_demo(
        std::string("{\"flag\":") + flag + ",\"data\":{\"paymentFee\":\"0.29\",\"orderSaleId\":\"" + id + "\"}}");
    ASSERT_TRUE(request) << flag;
    auto order = service->order(*request->get("prepayid"));
    ASSERT_TRUE(order);
    EXPECT_EQ(order->tradeNo, id);
    EXPECT_EQ(order->totalFee, 29);
  }
  // Three different order ids make three orders. Had a flag led to a shared or replaced id, there
  // would be fewer.
  EXPECT_EQ(service->orders().size(), 3u);
}

TEST_F(UnifiedOrderTest, ARechargePaysItsAmountUnderTheLocalTime) {
  // The "+" characters go before the document is read.
  auto request = handler().sendIwalletPay("%7B%22transactionAmount%22%3A%221+00.5+0%22%7D");
  ASSERT_TRUE(request);
  auto sent = service->received().at(0).fields;
  EXPECT_EQ(sent["body"], "电子钱包充值");
  // "1+00.5+0" loses its two plus signs and becomes "100.50", which is 10050 fen.
  EXPECT_EQ(sent["total_fee"], "10050");
  // A recharge document has no order id, so the time serves as the trade number: fourteen digits
  // from year to second, for instance 20300102030405.
  EXPECT_TRUE(madeOf(sent["out_trade_no"], kDigits, 14, 14) && sent["out_trade_no"].starts_with("20"))
      << sent["out_trade_no"];
}

TEST_F(UnifiedOrderTest, ReplyFailures) {
  struct Case {
    const char* name;
    sim::YoowaPayService::Faults faults;
    bool paid;
    std::int64_t errcode;
    const char* debugLine;
  };
  sim::YoowaPayService::Faults returnFail, badSign, resultFail, noBreak, cdata;
  returnFail.returnFail = true;
  badSign.badSign = true;
  resultFail.resultFail = true;
  // With the closing root tag on the sign's line, the flat parser records the root as a field of
  // its own. That extra field goes into the signature check and makes it fail, although the reply
  // was signed correctly.
  noBreak.noLineBreakBeforeEnd = true;
  cdata.cdata = true;
  // A result FAIL leaves the error code at 0, the same as a success. Callers must look at whether
  // a request came back and not at the code alone.
  const std::vector<Case> cases = {
      {"return FAIL", returnFail, false, payRequsestHandler::kReturnNotSuccess, "接口返回错误！！！\n"},
      {"bad signature", badSign, false, payRequsestHandler::kSignatureMismatch, "服务器返回签名验证错误！！！\n"},
      {"result FAIL", resultFail, false, 0, "获取prepayid失败！\n"},
      {"root closed on the sign's line", noBreak, false, payRequsestHandler::kSignatureMismatch,
       "服务器返回签名验证错误！！！\n"},
      {"CDATA values", cdata, true, 0, "获取预支付交易标示成功！\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->setFaults(c.faults);
    auto h = handler();
    // Every case has its own order id, F-0, F-1 and so on, so none of them meets an order left by
    // an earlier case.
    auto request = h.sendPay_demo("{\"data\":{\"paymentFee\":1,\"orderSaleId\":\"F-" + std::to_string(n++) + "\"}}");
    EXPECT_EQ(request.has_value(), c.paid);
    EXPECT_EQ(h.getLasterrCode(), c.errcode);
    // The document was fine and the reply was not. This flag is what separates the two kinds of
    // failure.
    EXPECT_FALSE(h.refusedDocument());
    // Kept in a local because reading the debug text empties it.
    const std::string debug = h.getDebugifo();
    EXPECT_NE(debug.find(c.debugLine), std::string::npos) << debug;
    if (!c.paid) {
      // Every failure ends with this line, so the specific reason has to be looked for before it.
      EXPECT_TRUE(debug.ends_with("获取prepayid失败！\n"));
    }
    EXPECT_EQ(debug.find(kKey), std::string::npos);
  }
}

TEST_F(UnifiedOrderTest, AWrongMerchantKeyIsRefusedByTheAPI) {
  payRequsestHandler h;
  h.init(kAppId, kMchId);
  // The ids are right and only the key differs, so the API refuses the signature and answers with
  // a return failure. The code is therefore kReturnNotSuccess and not kSignatureMismatch, which is
  // for replies that fail the app's own check.
  h.setKey("another-key");
  EXPECT_FALSE(h.sendPay_demo("{\"data\":{\"paymentFee\":1,\"orderSaleId\":\"W\"}}"));
  EXPECT_EQ(h.getLasterrCode(), payRequsestHandler::kReturnNotSuccess);
  EXPECT_EQ(service->received().at(0).refusal, "签名错误");
}

TEST_F(UnifiedOrderTest, DocumentsThatCannotBePaidSendNothing) {
  // The refusals come at different steps: no document, text that is not JSON, a broken percent
  // escape, an array in place of an object, a missing fee, and fees of zero, below one fen and
  // above the limit.
  const std::vector<std::optional<std::string>> documents = {
      std::nullopt,
      "not json",
      "%ZZ",
      "[1]",
      "{\"data\":{\"orderSaleId\":\"A\"}}",
      "{\"data\":{\"paymentFee\":0,\"orderSaleId\":\"A\"}}",
      "{\"data\":{\"paymentFee\":\"0.001\",\"orderSaleId\":\"A\"}}",
      "{\"data\":{\"paymentFee\":10000000.01,\"orderSaleId\":\"A\"}}",
  };
  for (const auto& document : documents) {
    auto h = handler();
    EXPECT_FALSE(h.sendPay_demo(document)) << document.value_or("(none)");
    EXPECT_TRUE(h.refusedDocument());
  }
  // Looks at the raw requests of the server, so even a request that was not taken as an order
  // would show.
  EXPECT_TRUE(service->server().requests().empty());
}

// The stand-in is as strict as the API, so the tests above mean something.
TEST_F(UnifiedOrderTest, TheStandInRefusesWhatTheAPIWould) {
  const std::map<std::string, std::string> good = {
      {"appid", kAppId},         {"mch_id", kMchId},       {"nonce_str", "1"},
      {"body", "b"},             {"out_trade_no", "T-1"},  {"total_fee", "100"},
      {"spbill_create_ip", "1.2.3.4"}, {"notify_url", "n"}, {"trade_type", "APP"}};
  // Signs after the change has been made, so a refusal is due to the changed field and not to a
  // stale signature. The values are written without escaping and must contain no markup.
  auto post = [&](std::map<std::string, std::string> fields, const std::string& prologue = "") {
    fields["sign"] = sim::YoowaPayService::sign(fields, kKey);
    std::string xml = prologue + "<xml>";
    for (const auto& [k, v] : fields) xml += "<" + k + ">" + v + "</" + k + ">";
    app::YWUtil::httpSend(service->unifiedOrderURL(), "POST", xml + "</xml>");
    // httpSend returns after the exchange, so the last entry is the order just posted.
    return service->received().back();
  };
  // Shows that the unchanged fields are accepted, without which the refusals below would prove
  // nothing. It also creates the order T-1 that the last check runs into.
  EXPECT_TRUE(post(good).accepted);
  struct Case {
    const char* name;
    std::function<void(std::map<std::string, std::string>&)> change;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"missing field", [](auto& f) { f.erase("notify_url"); }, "缺少参数notify_url"},
      {"empty field", [](auto& f) { f["body"] = ""; }, "缺少参数body"},
      {"other merchant", [](auto& f) { f["mch_id"] = "2"; }, "appid和mch_id不匹配"},
      {"fee not whole fen", [](auto& f) { f["total_fee"] = "1.5"; }, "total_fee格式错误"},
      {"fee zero", [](auto& f) { f["total_fee"] = "0"; }, "total_fee格式错误"},
      {"trade type", [](auto& f) { f["trade_type"] = "JSAPI"; }, "trade_type错误"},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so the changes do not add up.
    auto fields = good;
    c.change(fields);
    auto r = post(fields);
    EXPECT_FALSE(r.accepted) << c.name;
    EXPECT_EQ(r.refusal, c.refusal) << c.name;
  }
  EXPECT_EQ(post(good, "<!DOCTYPE xml>").refusal, "XML格式错误");
  // The same trade number for another amount is no new order.
  auto other = good;
  other["total_fee"] = "200";
  auto r = post(other);
  // Accepted means that the request was well formed and correctly signed. The clash of trade
  // numbers is reported only inside the reply, as err_code, and the stored order remains the only
  // one.
  EXPECT_TRUE(r.accepted);
  EXPECT_NE(r.reply.find("<err_code>OUT_TRADE_NO_USED</err_code>"), std::string::npos);
  EXPECT_EQ(service->orders().size(), 1u);
}

TEST(UnifiedOrderTimeOut, NoReplyWithinFiveSecondsIsAReturnFailure) {
  // Virtual time drives the time-out; wall time stays real for the TLS check.
  pf::ScopedVirtualClock clock(pf::SystemClock().wallNow());
  auto service = startPayService();
  sim::YoowaPayService::Faults slow;
  // Held well past the 5 s limit, so no real reply can end the call first.
  slow.delay = std::chrono::seconds(60);
  service->setFaults(slow);

  payRequsestHandler h;
  h.init(kAppId, kMchId);
  h.setKey(kKey);
  // Set after request has been written, so once this thread reads true it may read request without
  // a lock.
  std::atomic<bool> done{false};
  std::optional<PayFields> request;
  // sendPay_demo blocks its caller, so it runs on a thread of its own while this one moves the
  // clock.
  std::thread payer([&] {
    request = h.sendPay_demo("{\"data\":{\"paymentFee\":1,\"orderSaleId\":\"T\"}}");
    done = true;
  });
  // However the test ends (a failed assertion returns at once), the stand-in
  // stops, which answers the held request, and the payer is joined.
  ScopeExit joinPayer([&] {
    // Stopping has to come before joining, or the join would wait for a reply that is held in
    // virtual time. This object is declared after the thread and so is destroyed first; destroying
    // a thread that is still joinable ends the program.
    service->stop();
    if (payer.joinable()) payer.join();
  });
  ASSERT_TRUE(service->server().waitForRequests(1));
  // Once the network loop has reported the bytes it sent, the 5 s time-out
  // has its final date.
  ASSERT_TRUE(pf::testing::waitForTurn(pf::net::networkRunLoop()));
  ASSERT_TRUE(pf::testing::waitForDeadlineWithin(5.0));
  // Two steps around the limit: 4.5 s leaves the call waiting, and the further 1.0 s makes 5.5 s,
  // which is past the 5 s.
  clock.advance(4.5);
  // The loop has looked at its timers at the new time: the time-out is still
  // armed and the call still waits.
  ASSERT_TRUE(pf::testing::waitForTurn(pf::net::networkRunLoop()));
  // At most half a second is left by now, so the deadline must lie within the next second.
  EXPECT_TRUE(pf::testing::deadlineArmedWithin(1.0));
  EXPECT_FALSE(done.load());
  clock.advance(1.0);
  // The payer finishes on its own thread some time after the clock has moved. The 60 only bounds
  // the wait if it never does.
  ASSERT_TRUE(pf::RunLoop::current().runUntil([&] { return done.load(); }, 60));
  EXPECT_FALSE(request);
  // No answer at all is reported with the same code as a reply that says FAIL, so the code does
  // not tell the two apart.
  EXPECT_EQ(h.getLasterrCode(), payRequsestHandler::kReturnNotSuccess);
}

}  // namespace
}  // namespace pay_test
