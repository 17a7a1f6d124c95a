// The app-server stand-in's HTML pages: settlement, Yoowa callback and
// payment result. They run in the app's payment web view, whose screen
// publishes `native` into them once they have loaded, so their scripts wait
// for `native` before an automatic call. Every value from the request is
// embedded as an escaped script string or HTML text, never as markup.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/appserver/AppServer.h"
#include "sim/appserver/internal/AppServerText.h"

namespace sim {

using appserver_internal::htmlText;
using appserver_internal::identifier;
using appserver_internal::Json;
using appserver_internal::number;
using appserver_internal::scriptString;

namespace {

constexpr const char* kHtmlType = "text/html;charset=UTF-8";

// Calls `fn` once the screen has published `native`: the screen sets the
// global after the page has loaded, so the page waits on the global itself.
constexpr const char* kWhenNative =
    "function whenNative(fn){ if (typeof native !== 'undefined') { fn(); return; }\n"
    "  var published;\n"
    "  Object.defineProperty(window, 'native', { configurable: true, enumerable: true,\n"
    "    get: function(){ return published; },\n"
    "    set: function(v){ var first = published === undefined; published = v;\n"
    "      if (first && v !== undefined) setTimeout(fn, 0); } }); }\n";

std::string money(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

Reply page(const std::string& title, const std::string& body, const std::string& script, int status = 200) {
  Reply reply;
  reply.status = status;
  reply.contentType = kHtmlType;
  reply.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlText(title) +
               "</title></head>\n<body>\n" + body + "\n<script>\n" + kWhenNative + script + "</script>\n</body></html>\n";
  return reply;
}

// A refused document: the page says why and offers to close the view.
Reply refused(const std::string& why) {
  return page("结算失败", "<h1>结算失败</h1><p id=\"error\">" + htmlText(why) +
                              "</p><button id=\"close\" onclick=\"closeSettlement()\">关闭</button>",
              "var settlement = {error: " + scriptString(why) + "};\n"
              "function closeSettlement(){ native.closePay(); }\n");
}

struct PaymentDocument {
  std::string raw;  // as posted, still percent-encoded
  Json doc;
  std::string orderId;
  double amount = 0;
  std::string pv;
};

}  // namespace

namespace {

// Reads the form body "data=<document>": the document is everything after
// "data=", percent-encoded by the page (a plain one is taken as it is). An
// order document needs data.orderSaleId of a known order and data.paymentFee;
// a recharge document a positive transactionAmount.
std::optional<PaymentDocument> readPayment(const RecordedRequest& request, bool recharge,
                                           const std::vector<std::string>& orders, std::string* why) {
  if (request.body.rfind("data=", 0) != 0) {
    *why = "表单缺少 data";
    return std::nullopt;
  }
  PaymentDocument p;
  p.raw = request.body.substr(5);
  auto decoded = appserver_internal::percentDecode(p.raw, true);
  p.doc = Json::parse(decoded ? *decoded : p.raw, nullptr, false);
  if (p.doc.is_discarded() || !p.doc.is_object()) {
    *why = "支付单据不是 JSON 对象";
    return std::nullopt;
  }
  if (recharge) {
    auto amount = p.doc.contains("transactionAmount") ? number(p.doc["transactionAmount"]) : std::nullopt;
    if (!amount || *amount <= 0) {
      *why = "充值金额无效";
      return std::nullopt;
    }
    p.amount = *amount;
    return p;
  }
  const Json& data = p.doc.contains("data") ? p.doc["data"] : Json();
  auto id = data.is_object() && data.contains("orderSaleId") ? identifier(data["orderSaleId"]) : std::nullopt;
  auto fee = data.is_object() && data.contains("paymentFee") ? number(data["paymentFee"]) : std::nullopt;
  if (!id || std::find(orders.begin(), orders.end(), *id) == orders.end()) {
    *why = "订单不存在";
    return std::nullopt;
  }
  // value_or: optimised GCC builds misread the engaged check on *fee.
  const double amount = fee.value_or(-1.0);
  if (amount < 0) {
    *why = "支付金额无效";
    return std::nullopt;
  }
  p.orderId = *id;
  p.amount = amount;
  if (data.contains("pv")) {
    if (auto pv = number(data["pv"])) p.pv = std::to_string(static_cast<long long>(std::llround(*pv)));
  }
  return p;
}

}  // namespace

Reply AppServer::settlement(const RecordedRequest& request, bool recharge) {
  std::string why;
  auto p = readPayment(request, recharge, orders(), &why);
  if (!p) return refused(why);
  const std::string amount = money(p->amount);
  std::string body;
  std::string script = "var settlement = {kind: " + scriptString(recharge ? "recharge" : "order") +
                       ", document: " + scriptString(p->raw) + ", orderId: " + scriptString(p->orderId) +
                       ", fee: " + scriptString(amount) + ", pv: " + scriptString(p->pv) + "};\n";
  if (recharge) {
    body = "<h1>电子钱包充值</h1><p>充值金额 <span id=\"amount\">" + htmlText(amount) + "</span></p>";
  } else {
    body = "<h1>订单结算</h1><p>订单号 <span id=\"orderId\">" + htmlText(p->orderId) +
           "</span></p><p>应付金额 <span id=\"amount\">" + htmlText(amount) + "</span></p><p>PV <span id=\"pv\">" +
           htmlText(p->pv) + "</span></p>";
  }
  body +=
      "<button id=\"payYoowa\" onclick=\"payWithYoowa()\">悦哇支付</button>"
      "<button id=\"payEwallet\" onclick=\"payWithEwallet()\">电子钱包支付</button>"
      "<button id=\"close\" onclick=\"closeSettlement()\">取消</button>";
  script +=
      "function payWithYoowa(){ native.invokeYwPay(settlement.document); }\n"
      // The e-wallet road: the screen confirms with the device, asks for the
      // password and hands it to its own page (tag 0 recharge, 3 online purchase).
      "function payWithEwallet(tag){ native.confirmtwice(tag === undefined ? (settlement.kind === 'recharge' ? 0 : 3) "
      ": tag); }\n"
      // Ends the settlement on the result page; the values go into its URL.
      "function finishPayment(status){ native.payfinish(encodeURIComponent('支付完成'), "
      "encodeURIComponent(settlement.pv), encodeURIComponent(settlement.fee), encodeURIComponent(status), "
      "encodeURIComponent(settlement.orderId)); }\n"
      "function closeSettlement(){ native.closePay(); }\n";
  return page(recharge ? "充值结算" : "订单结算", body, script);
}

Reply AppServer::callback(const RecordedRequest& request, bool recharge) {
  std::string why;
  auto p = readPayment(request, recharge, orders(), &why);
  if (!p) return refused(why);
  if (!recharge) {
    pf::MutexLock lock(mutex_);
    paid_.insert(p->orderId);
  }
  const std::string amount = money(p->amount);
  std::string script = "var payment = {kind: " + scriptString(recharge ? "recharge" : "order") +
                       ", orderId: " + scriptString(p->orderId) + ", fee: " + scriptString(amount) +
                       ", pv: " + scriptString(p->pv) + "};\n";
  if (recharge) {
    // A recharge ends on the screen's own page ("充值完成").
    script += "whenNative(function(){ native.continueGo(); });\n";
    return page("充值成功", "<h1>充值成功</h1><p id=\"amount\">" + htmlText(amount) + "</p>", script);
  }
  script +=
      "whenNative(function(){ native.payfinish(encodeURIComponent('支付成功'), encodeURIComponent(payment.pv), "
      "encodeURIComponent(payment.fee), '1', encodeURIComponent(payment.orderId)); });\n";
  return page("支付成功", "<h1>支付成功</h1><p id=\"orderId\">" + htmlText(p->orderId) + "</p>", script);
}

Reply AppServer::paymentResult(const RecordedRequest& request) {
  auto field = [&](const char* name) {
    auto raw = appserver_internal::rawField(request.query, name);
    if (!raw) return std::string();
    auto decoded = appserver_internal::percentDecode(*raw, false);
    return decoded ? *decoded : *raw;
  };
  const std::string msg = field("msg"), pv = field("pv"), fee = field("fee"), orderId = field("orderId"),
                    status = field("status");
  std::string body = "<h1 id=\"msg\">" + htmlText(msg) + "</h1><p>订单号 <span id=\"orderId\">" + htmlText(orderId) +
                     "</span></p><p>金额 <span id=\"fee\">" + htmlText(fee) + "</span> PV <span id=\"pv\">" +
                     htmlText(pv) + "</span></p><p>状态 <span id=\"status\">" + htmlText(status) +
                     "</span></p>"
                     "<button id=\"lookOrder\" onclick=\"lookOrderDetail()\">查看订单</button>"
                     "<button id=\"continue\" onclick=\"goOn()\">继续购物</button>"
                     "<button id=\"close\" onclick=\"closeResult()\">关闭</button>";
  std::string script = "var result = {msg: " + scriptString(msg) + ", pv: " + scriptString(pv) +
                       ", fee: " + scriptString(fee) + ", orderId: " + scriptString(orderId) +
                       ", status: " + scriptString(status) + "};\n"
                       "function lookOrderDetail(){ native.lookOrder(result.orderId); }\n"
                       "function goOn(){ native.continueGo(); }\n"
                       "function closeResult(){ native.closePay(); }\n";
  return page("支付结果", body, script);
}

}  // namespace sim
