// The order road end to end, checked on what the peers received (the
// stand-ins' journal) and on what the app did and showed (the driver's
// trace): one test per road of the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/e2e/RoadRun.h"

namespace e2e {
namespace {

constexpr const char* kOrderCallback = "app/apppayment/ywCallBack";
constexpr const char* kRechargeCallback = "app/packagePayment/ywCallBack";
constexpr const char* kPaymentResult = "app/apppayment/paymentResult";

// The path of a journal entry relative to the app server's prefix.
std::string route(const Json& entry) {
  const std::string path = entry.value("path", "");
  const std::string prefix = "/breno-mobile/";
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

// "METHOD route" of every journal entry, the other peers' as "peer METHOD path".
std::vector<std::string> sequence(const RoadRun& run) {
  std::vector<std::string> out;
  for (const Json& r : run.journal) {
    const std::string peer = r.value("peer", "");
    if (peer == "app-server") {
      out.push_back(r.value("method", "") + " " + route(r));
    } else if (peer != "security-service" && peer != "auth-service") {
      out.push_back(peer + " " + r.value("method", "") + " " + r.value("path", ""));
    }
  }
  return out;
}

// Whether `wanted` occurs in `all` in this order (others may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
  auto at = all.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, all.end(), w);
    if (at == all.end()) {
      std::string seen;
      for (const auto& s : all) seen += "\n  " + s;
      return ::testing::AssertionFailure() << "missing, or out of order: " << w << "\nthe journal:" << seen;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The requests to one app-server route.
std::vector<Json> appRequests(const RoadRun& run, const std::string& path) {
  std::vector<Json> out;
  for (const Json& r : run.requests("app-server")) {
    if (route(r) == path) out.push_back(r);
  }
  return out;
}

// The results of one bridge operation, in call order.
std::vector<std::string> results(const RoadRun& run, const std::string& name) {
  std::vector<std::string> out;
  for (const Json& c : run.traced("native")) {
    if (c.value("name", "") == name && c["result"].is_string()) out.push_back(c["result"]);
  }
  return out;
}

std::vector<Json> calls(const RoadRun& run, const std::string& name) {
  std::vector<Json> out;
  for (const Json& c : run.traced("native")) {
    if (c.value("name", "") == name) out.push_back(c);
  }
  return out;
}

bool contains(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The text of <name>...</name> in a flat XML document ("" when absent).
std::string xmlField(const std::string& xml, const std::string& name) {
  const auto open = xml.find("<" + name + ">");
  const auto close = xml.find("</" + name + ">");
  if (open == std::string::npos || close == std::string::npos) return {};
  return xml.substr(open + name.size() + 2, close - open - name.size() - 2);
}

// The alerts the app showed, in order.
std::vector<Json> alerts(const RoadRun& run) {
  std::vector<Json> out;
  for (const Json& a : run.traced("alert")) {
    if (a["shown"] == true) out.push_back(a);
  }
  return out;
}

// The road ended with the payment view gone, the tab bar shown and no alert.
void expectBackOnTheTabs(const RoadRun& run, const std::string& screen) {
  const Json end = run.end();
  ASSERT_TRUE(end.is_object()) << run.report();
  EXPECT_EQ(end.value("screen", ""), screen);
  EXPECT_EQ(end.value("paymentView", "?"), "");
  // What a finger reaches at the screen's centre is the purchase screen's
  // own page, no payment page left over it.
  EXPECT_NE(end.value("top", "").find("/purchase_"), std::string::npos) << end.dump();
  EXPECT_EQ(end.value("top", "").find("breno-mobile"), std::string::npos) << end.dump();
  EXPECT_EQ(end["tabBarHidden"], false);
  EXPECT_TRUE(end["alert"].is_null()) << end.dump();
  // The payment view was shown on the way, over a hidden tab bar.
  bool shownOver = false;
  for (const Json& s : run.traced("screen")) {
    shownOver = shownOver || (!s.value("paymentView", "").empty() && s["tabBarHidden"] == true);
  }
  EXPECT_TRUE(shownOver);
}

// The checks up to the settlement page: the documents the server got are
// the ones the bridge made, and the settlement form holds the payment
// document the page handed over. Answers that document, decoded.
Json expectOrderPlaced(const RoadRun& run, const std::string& orderPath, const std::string& orderDocument) {
  auto stock = appRequests(run, "app/order/checkStock");
  EXPECT_FALSE(stock.empty());
  for (const Json& r : stock) EXPECT_TRUE(contains(results(run, "checkstock"), r["body"])) << r.dump();
  auto orders = appRequests(run, orderPath);
  EXPECT_EQ(orders.size(), 1u);
  for (const Json& r : orders) EXPECT_TRUE(contains(results(run, orderDocument), r["body"])) << r.dump();

  auto startPay = calls(run, "startPay");
  auto settlement = appRequests(run, "app/apppayment/settlementIndex");
  if (startPay.size() != 1 || settlement.size() != 1) {
    ADD_FAILURE() << "one startPay and one settlement page expected";
    return Json();
  }
  const std::string document = startPay[0]["args"][0];
  EXPECT_EQ(settlement[0]["body"], "data=" + document);
  return Json::parse(percentDecoded(document), nullptr, false);
}

// The pay requests the Yoowa app received.
std::vector<Json> payRequests(const RoadRun& run) {
  std::vector<Json> out;
  for (const Json& r : run.requests("yoowa-app", "OPEN")) {
    if (r["path"] == "pay") out.push_back(r);
  }
  return out;
}

// The Yoowa Pay part of a road that pays: one unified order for the
// document's fee in fen, then the pay request the Yoowa app accepted.
void expectUnifiedOrderAndPayRequest(const RoadRun& run, const Json& payment) {
  auto unified = run.requests("yoowa-pay", "POST");
  ASSERT_EQ(unified.size(), 1u);
  const Json& fee = payment["data"]["paymentFee"];
  const double yuan = fee.is_string() ? std::stod(fee.get<std::string>()) : fee.get<double>();
  EXPECT_EQ(xmlField(unified[0]["body"], "total_fee"), std::to_string(std::llround(yuan * 100)));
  auto pay = payRequests(run);
  ASSERT_EQ(pay.size(), 1u);
  EXPECT_EQ(pay[0]["body"], "") << "the Yoowa app refused the pay request";
}

// Runs the road `file` and stops the test when it did not reach its end.
#define RUN_ROAD(run, file)                               \
  RoadRun run = runRoad({.road = file, .script = ""}); \
  ASSERT_TRUE(run.started) << run.err;                   \
  ASSERT_EQ(run.status, 0) << run.report()

TEST(OrderRoad, DealerSignsInLoadsTheCatalogueAndSeesTheHomeTabs) {
  RUN_ROAD(run, "0-sign-in.js");
  EXPECT_TRUE(inOrder(sequence(run), {"POST app/login/signIn", "GET app/member/info", "GET app/catalogue/categories",
                                      "GET app/catalogue/products"}));
  EXPECT_EQ(run.end().value("screen", ""), "DealerBulletinController");
  EXPECT_EQ(run.end()["tabBarHidden"], false);
  // The bundle's pages reach the app server as their own origin: the server,
  // which answers no CORS preflight, was asked none.
  EXPECT_TRUE(run.requests("app-server", "OPTIONS").empty());

  // The road typed into the login page's two fields and tapped its "登录"
  // button, whose own onclick started the sign-in: the page's first word of
  // it comes after the tap, and only once. (The driver tries an input again
  // while its element is not there yet: each try is a line.)
  std::vector<std::string> typed;
  double tapped = -1;
  for (const Json& input : run.traced("input")) {
    if (input.value("url", "").find("login.html") == std::string::npos) continue;
    if (input["action"] == "type") {
      EXPECT_FALSE(input.contains("text")) << "the trace holds what was typed";
      if (typed.empty() || typed.back() != input["target"]) typed.push_back(input["target"]);
    }
    if (input["action"] == "tap" && input["by"] == "text" && input["target"] == "登录" && tapped < 0) {
      tapped = input["t"].get<double>();
    }
  }
  EXPECT_EQ(typed, std::vector<std::string>({"#userName", "#passWord"})) << run.report();
  ASSERT_GE(tapped, 0) << "no tap on the login page's 登录 button";
  std::vector<double> started;
  for (const Json& c : calls(run, "log")) {
    if (c["args"] == Json::array({"sign-in started"})) started.push_back(c["t"].get<double>());
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_GT(started[0], tapped);
}

// The road's pictures: the same on every run, each named after what showed
// (the screen, the payment view's page, a hidden tab bar, an alert) and the
// road's label, numbered in the order they were taken.
void expectPictures(const RoadRun& run, const std::string& purchase, std::vector<std::string> payment) {
  std::string home = purchase;
  home.replace(home.find("Purchase"), 8, "Bulletin");
  std::vector<std::string> expected = {"01-LoginViewController.png", "02-" + home + ".png",
                                       "03-" + purchase + "-catalogue.png", "04-" + purchase + "-cart.png",
                                       "05-" + purchase + "-order.png"};
  for (const std::string& shown : payment) {
    char number[8];
    std::snprintf(number, sizeof number, "%02zu-", expected.size() + 1);
    expected.push_back(number + purchase + shown + ".png");
  }
  std::vector<std::string> taken = run.snapshots;
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, expected);
}

// Every picture the road took shows something above the tab bar's strip
// (the bottom 49 points of the 375-point-wide screen): not one colour, as a
// page that was never painted is.
void expectNoBlankPicture(const RoadRun& run) {
  EXPECT_FALSE(run.pictures.empty());
  for (const auto& [name, bytes] : run.pictures) {
    pf::BitmapRef picture = pf::decodePNG(pf::ImageData(bytes.begin(), bytes.end()));
    ASSERT_TRUE(picture) << name;
    const double scale = picture->width() / 375.0;
    const int above = picture->height() - static_cast<int>(std::ceil(49 * scale));
    const pf::Pixel ground = picture->pixelAt(0, 0);
    int other = 0;
    for (int y = 0; y < above; ++y) {
      for (int x = 0; x < picture->width(); ++x) {
        const pf::Pixel p = picture->pixelAt(x, y);
        if (p.r != ground.r || p.g != ground.g || p.b != ground.b) ++other;
      }
    }
    EXPECT_GT(other, picture->width()) << name << " is blank but for the tab bar";
  }
}

pf::BitmapRef decoded(const RoadRun& run, const std::string& name) {
  auto it = run.pictures.find(name);
  if (it == run.pictures.end()) return nullptr;
  return pf::decodePNG(pf::ImageData(it->second.begin(), it->second.end()));
}

// Pixels that differ between two pictures of one size inside `box` (window
// points; `scale` pixels per point).
int changedIn(const pf::Bitmap& a, const pf::Bitmap& b, double x, double y, double w, double h, double scale) {
  int changed = 0;
  const int x1 = std::min(static_cast<int>(std::ceil((x + w) * scale)), a.width());
  const int y1 = std::min(static_cast<int>(std::ceil((y + h) * scale)), a.height());
  for (int py = std::max(static_cast<int>(std::floor(y * scale)), 0); py < y1; ++py) {
    for (int px = std::max(static_cast<int>(std::floor(x * scale)), 0); px < x1; ++px) {
      const pf::Pixel p = a.pixelAt(px, py), q = b.pixelAt(px, py);
      if (p.r != q.r || p.g != q.g || p.b != q.b) ++changed;
    }
  }
  return changed;
}

// The road's last picture shows the purchase page with the paid order, as a
// person sees it: where the road found the order's detail (laid out in the
// page on top) the picture shows more than in the picture of the placed
// order, and the page's head and the order's number and amount are as they
// were then (no payment page over them).
void expectEndOnThePurchasePageWithTheOrder(const RoadRun& run, const std::string& ordered,
                                            const std::string& last) {
  Json box;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    const std::string prefix = "box detailOrderId ";
    if (line.rfind(prefix, 0) == 0) box = Json::parse(line.substr(prefix.size()), nullptr, false);
  }
  ASSERT_TRUE(box.is_object()) << "the road did not find the order's detail on the page on top\n" << run.report();
  pf::BitmapRef before = decoded(run, ordered);
  pf::BitmapRef after = decoded(run, last);
  ASSERT_TRUE(before && after) << ordered << ", " << last;
  ASSERT_EQ(before->width(), after->width());
  ASSERT_EQ(before->height(), after->height());
  const double scale = before->width() / 375.0;
  EXPECT_GT(changedIn(*before, *after, box["x"], box["y"], box["width"], box["height"], scale), 0)
      << last << " does not show the order's detail";
  // The page's title and the placed order's number and amount, under the
  // status line.
  EXPECT_EQ(changedIn(*before, *after, 0, 0, 375, 40, scale), 0) << last << " is not the purchase page";
  EXPECT_EQ(changedIn(*before, *after, 0, 72, 375, 88, scale), 0) << last << " does not show the placed order";
}

// The whole paid road: what each peer received, in order, and the page calls
// on the way back to the order.
void expectPaidRoad(const RoadRun& run, const std::string& orderPath, const std::string& orderDocument,
                    const std::string& purchaseScreen) {
  EXPECT_TRUE(inOrder(sequence(run), {"POST app/login/signIn", "GET app/catalogue/categories",
                                      "POST app/order/checkStock", "POST " + orderPath,
                                      "POST app/apppayment/settlementIndex", "yoowa-pay POST /pay/unifiedorder",
                                      "yoowa-app OPEN pay", std::string("yoowa-app REPLY ") + kYoowaAppId + "://pay/",
                                      std::string("POST ") + kOrderCallback, std::string("GET ") + kPaymentResult}));
  EXPECT_TRUE(run.requests("app-server", "OPTIONS").empty());
  const Json payment = expectOrderPlaced(run, orderPath, orderDocument);
  ASSERT_TRUE(payment.is_object());
  const std::string orderId = payment["data"]["orderSaleId"];
  expectUnifiedOrderAndPayRequest(run, payment);
  auto reply = run.requests("yoowa-app", "REPLY");
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_NE(reply[0].value("query", "").find("ret=0"), std::string::npos) << reply[0].dump();

  // The callback gets the cached payment document, the form the settlement got.
  auto callback = appRequests(run, kOrderCallback);
  ASSERT_EQ(callback.size(), 1u);
  EXPECT_EQ(callback[0]["body"], appRequests(run, "app/apppayment/settlementIndex").at(0)["body"]);
  EXPECT_TRUE(appRequests(run, kRechargeCallback).empty());
  auto result = appRequests(run, kPaymentResult);
  ASSERT_EQ(result.size(), 1u);
  const std::string query = result[0]["query"];
  EXPECT_NE(query.find("orderId=" + orderId), std::string::npos) << query;
  EXPECT_NE(query.find("status=1"), std::string::npos) << query;

  // The pages' calls on the bridge, and the one back into the purchase page.
  std::vector<std::string> names;
  for (const Json& c : run.traced("native")) names.push_back(c["name"]);
  EXPECT_TRUE(inOrder(names, {orderDocument, "startPay", "invokeYwPay", "payfinish", "lookOrder"}));
  EXPECT_EQ(calls(run, "lookOrder").at(0)["args"][0], orderId);
  bool detail = false;
  for (const Json& p : run.traced("page")) {
    if (p["script"] == "toOrderDetail(\"" + orderId + "\")") {
      detail = true;
      EXPECT_NE(p.value("url", "").find("purchase_"), std::string::npos) << p.dump();
    }
  }
  EXPECT_TRUE(detail) << "toOrderDetail was not called with " << orderId;
  EXPECT_TRUE(alerts(run).empty());
  expectBackOnTheTabs(run, purchaseScreen);
  expectPictures(run, purchaseScreen, {"-settlementIndex-notabs", "-paymentResult-notabs", ""});
  expectNoBlankPicture(run);
  expectEndOnThePurchasePageWithTheOrder(run, "05-" + purchaseScreen + "-order.png", "08-" + purchaseScreen + ".png");
}

TEST(OrderRoad, DealerOrderPaidWithYoowaEndsOnTheOrder) {
  RUN_ROAD(run, "1-dealer.js");
  expectPaidRoad(run, "app/order/submit", "confirmBuy", "DealerPurchaseController");
  // A product and a package: both in the stock check.
  const Json stock = Json::parse(appRequests(run, "app/order/checkStock").at(0)["body"].get<std::string>(), nullptr, false);
  EXPECT_GE(stock.value("productList", Json::array()).size(), 2u) << stock.dump();
}

TEST(OrderRoad, StationRegistrationOrderPaidWithYoowaEndsOnTheOrder) {
  RUN_ROAD(run, "2-station.js");
  expectPaidRoad(run, "app/order/register", "confirmBuyForRegister", "StationPurchaseController");
}

// A road whose payment ends in an alert: the settlement was reached, no
// callback and no result page were asked for, and the user got back to the
// tabs.
void expectUnpaidRoad(const RoadRun& run, const std::string& title, const std::string& message) {
  expectOrderPlaced(run, "app/order/submit", "confirmBuy");
  EXPECT_TRUE(appRequests(run, kOrderCallback).empty());
  EXPECT_TRUE(appRequests(run, kRechargeCallback).empty());
  EXPECT_TRUE(appRequests(run, kPaymentResult).empty());
  EXPECT_TRUE(calls(run, "payfinish").empty());
  auto shown = alerts(run);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0]["title"], title);
  EXPECT_EQ(shown[0]["message"], message);
  expectBackOnTheTabs(run, "DealerPurchaseController");
  expectPictures(run, "DealerPurchaseController",
                 {"-settlementIndex-notabs", "-settlementIndex-notabs-alert", ""});
  expectNoBlankPicture(run);
}

TEST(OrderRoad, PaymentCancelledInTheYoowaAppRaisesAnAlertAndPostsNoCallback) {
  RUN_ROAD(run, "3-cancel.js");
  expectUnpaidRoad(run, "支付结果", "支付已取消！");
  // The pay request went out and Yoowa answered -2.
  auto reply = run.requests("yoowa-app", "REPLY");
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_NE(reply[0].value("query", "").find("ret=-2"), std::string::npos) << reply[0].dump();
  EXPECT_EQ(run.requests("yoowa-pay", "POST").size(), 1u);
  EXPECT_EQ(payRequests(run).size(), 1u);
}

TEST(OrderRoad, AWronglySignedPayReplyRaisesAnAlertAndSendsNoPayRequest) {
  RUN_ROAD(run, "4-bad-sign.js");
  expectUnpaidRoad(run, "提示信息", "服务器返回签名验证错误！！！");
  EXPECT_EQ(run.requests("yoowa-pay", "POST").size(), 1u);
  EXPECT_TRUE(payRequests(run).empty()) << "a pay request reached the Yoowa app";
  EXPECT_TRUE(run.requests("yoowa-app", "REPLY").empty());
}

}  // namespace
}  // namespace e2e
