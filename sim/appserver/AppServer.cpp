/*
 * Answers an app's HTTP requests from fixture data and a small in-memory state, so that tests can
 * run without the real backend. start() binds the HTTP server, fills the stock and registers the
 * routes; sign-in then hands out a token that the routes needing a user look up through session().
 * JSON routes pass through one wrapper that can replace the answer with a forced failure, while
 * the payment pages are registered directly. Handlers check a document completely before recording
 * it. Server threads and test calls share the state under mutex_, which is held only for short
 * blocks because helpers such as stockOf() and session() lock it themselves.
 */
#include "sim/appserver/AppServer.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "sim/appserver/AppServerCatalogue.h"
#include "sim/appserver/internal/AppServerOrderDocuments.h"
#include "sim/appserver/internal/AppServerText.h"

namespace sim {

using appserver_internal::failure;
using appserver_internal::identifier;
using appserver_internal::Json;
using appserver_internal::number;
using appserver_internal::success;
using appserver_internal::wholeNumber;
namespace fixture = appserver_fixture;

namespace {

// Ends in a slash while the route constants start without one, so plain concatenation gives a full
// path such as "/breno-mobile/app/order/submit".
constexpr const char* kPrefix = "/breno-mobile/";
constexpr const char* kJsonType = "application/json;charset=UTF-8";

// Turns 16 random bytes into 32 lower-case hex digits, which can stand in a header as they are.
// Throws when the random source fails, so that no session is stored under a predictable token.
std::string newToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("sim: no random bytes");
  std::string out;
  // Two digits and the terminating NUL that snprintf writes.
  char hex[3];
  for (unsigned char b : bytes) {
    // The zero padding keeps each byte at two digits: 0x0a becomes "0a", not "a", and the token
    // length stays fixed.
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

// The request body as a JSON object; nullopt when it is not one.
std::optional<Json> bodyObject(const RecordedRequest& request) {
  // With exceptions switched off, a syntax error gives a discarded value instead of a throw, so
  // bad input becomes an ordinary failure reply. Valid JSON of another kind, such as [1], is
  // turned away by the object test.
  Json doc = Json::parse(request.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

// Builds one entry of the product list. Only the identity, category, price and PV vary with the
// fixture; the short description repeats the name, the long one joins name and specification, and
// the remaining fields are the same for each product.
Json productJson(const fixture::Product& p) {
  Json j;
  j["productId"] = p.id;
  j["productSKUId"] = p.sku;
  j["productNo"] = p.no;
  j["productName"] = p.name;
  j["specification"] = p.specification;
  j["categoryId"] = p.categoryId;
  j["price"] = p.price;
  j["PV"] = p.pv;
  j["currency"] = "CNY";
  j["picURL"] = "";
  j["thumbnailURL"] = "";
  j["shortDescription"] = p.name;
  j["longDescription"] = p.name + " " + p.specification;
  j["activateFlag"] = 1;
  j["virtualFlag"] = 0;
  j["productType"] = 1;
  j["oweFlag"] = 0;
  j["oweFinishDate"] = 0;
  j["oweDescription"] = "";
  j["subQuantity"] = 1;
  return j;
}

// A warehouse object of a stock-check document: {warehouseId, userType}.
bool validWarehouse(const Json& doc, const char* key) {
  // Tests the key before indexing, because operator[] on a const Json requires the key to exist.
  if (!doc.contains(key) || !doc[key].is_object()) return false;
  const Json& w = doc[key];
  return w.contains("warehouseId") && identifier(w["warehouseId"]).has_value();
}

// Checks a list of order lines: [{productId, quantity}], known products,
// whole quantities of at least `minQuantity`. Answers the failure text, or
// "" when the list is sound.
std::string checkLines(const Json& lines, const char* idKey, std::int64_t minQuantity, bool allowEmpty) {
  if (!lines.is_array()) return "order lines missing";
  if (lines.empty() && !allowEmpty) return "no order lines";
  // The first bad line decides the answer, so a malformed line ahead of an unknown product is
  // reported as malformed. Callers rely on an empty result: they dereference identifier(),
  // wholeNumber() and product() for these lines without testing them again.
  for (const Json& line : lines) {
    if (!line.is_object() || !line.contains(idKey) || !line.contains("quantity")) return "malformed order line";
    auto id = identifier(line[idKey]);
    auto qty = wholeNumber(line["quantity"]);
    if (!id || !qty || *qty < minQuantity) return "malformed order line";
    // The text must go on starting with "unknown": callers look at that start to choose
    // kUnknownProduct over kBadRequest.
    if (!fixture::product(*id)) return "unknown product " + *id;
  }
  return {};
}

}  // namespace

std::unique_ptr<AppServer> AppServer::start(int port) {
  // The constructor is private, so std::make_unique cannot reach it. Holding the object in a
  // unique_ptr at once also frees it if a later step throws.
  std::unique_ptr<AppServer> server(new AppServer());
  // At the root: the app takes its server only as HOST[:PORT]/breno-mobile/,
  // so no path of the server's own can be put in front; a request for any
  // other path is a stranger's.
  server->http_ = HttpServer::startAtRoot(port, kPrefix);
  {
    pf::MutexLock lock(server->mutex_);
    for (const auto& p : fixture::products()) server->stock_[p.id] = 100;
  }
  // Routes go in last, when the stock their handlers read is already filled.
  server->install();
  return server;
}

AppServer::~AppServer() {
  // The handlers hold a bare pointer to this object, and http_ is declared first and so destroyed
  // last. Without this stop the server would outlive the maps and the mutex its handlers use.
  // http_ is still null when start() throws while binding the port.
  if (http_) http_->stop();
}

std::string AppServer::baseURL() const { return http_->url(kPrefix); }
std::string AppServer::url(const std::string& path) const { return baseURL() + path; }
int AppServer::port() const { return http_->port(); }

std::vector<RecordedRequest> AppServer::requests() const { return http_->requests(); }

std::vector<RecordedRequest> AppServer::requestsTo(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : http_->requests()) {
    // Recorded paths carry the prefix, the caller's path does not, so it is added before
    // comparing.
    if (r.path == kPrefix + path) out.push_back(std::move(r));
  }
  return out;
}

bool AppServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  return http_->waitForRequests(count, timeout);
}

std::vector<std::string> AppServer::acceptedDocuments(const std::string& path) const {
  pf::MutexLock lock(mutex_);
  auto it = accepted_.find(path);
  // Uses find rather than operator[], so asking about a path with no accepted documents gives an
  // empty list and adds no entry.
  return it == accepted_.end() ? std::vector<std::string>{} : it->second;
}

void AppServer::accept(const std::string& path, const std::string& document) {
  pf::MutexLock lock(mutex_);
  accepted_[path].push_back(document);
}

// Transport faults are keyed by the full path, since the HTTP server applies them; forced codes
// below are keyed by the relative path, since json() looks them up.
void AppServer::setFault(const std::string& path, Fault fault) { http_->setFault(kPrefix + path, fault); }
void AppServer::clearFault(const std::string& path) { http_->clearFault(kPrefix + path); }

void AppServer::forceResCode(const std::string& path, int code) {
  pf::MutexLock lock(mutex_);
  forcedCodes_[path] = code;
}

void AppServer::clearResCode(const std::string& path) {
  pf::MutexLock lock(mutex_);
  forcedCodes_.erase(path);
}

void AppServer::setVersion(std::string version, bool forceUpdate) {
  // Both values change under one lock, and the version route reads both under the same lock, so a
  // reply cannot pair a new version with the old flag.
  pf::MutexLock lock(mutex_);
  version_ = std::move(version);
  forceUpdate_ = forceUpdate;
}

void AppServer::setStock(const std::string& productId, std::int64_t units) {
  pf::MutexLock lock(mutex_);
  stock_[productId] = units;
}

std::int64_t AppServer::stockOf(const std::string& productId) const {
  pf::MutexLock lock(mutex_);
  auto it = stock_.find(productId);
  // An id that was never stocked counts as 0 units, the same as a product that is sold out.
  return it == stock_.end() ? 0 : it->second;
}

std::vector<std::string> AppServer::orders() const {
  pf::MutexLock lock(mutex_);
  return orders_;
}

std::set<std::string> AppServer::paidOrders() const {
  pf::MutexLock lock(mutex_);
  return paid_;
}

std::vector<std::string> AppServer::ewalletOperations() const {
  pf::MutexLock lock(mutex_);
  return ewalletOps_;
}

// These accessors depend on the fixture's order: entry 0 has to be the dealer and entry 1 the
// station.
const char* AppServer::dealerUser() { return fixture::users()[0].name.c_str(); }
const char* AppServer::stationUser() { return fixture::users()[1].name.c_str(); }
const char* AppServer::dealerPassword() { return fixture::users()[0].password.c_str(); }
const char* AppServer::stationPassword() { return fixture::users()[1].password.c_str(); }
const char* AppServer::ewalletPassword() { return fixture::ewalletPassword().c_str(); }

void AppServer::json(const std::string& method, const std::string& path,
                     std::function<std::string(const RecordedRequest&)> handler) {
  // The lambda owns copies of the path and the handler because it is called long after this
  // function has returned.
  http_->route(method, kPrefix + path, [this, path, handler = std::move(handler)](const RecordedRequest& request) {
    Reply reply;
    reply.contentType = kJsonType;
    // The code is copied out and the lock released before the handler runs, since handlers take
    // mutex_ themselves. The lookup happens on each request, so a forced code can be set or
    // cleared while the server is running.
    std::optional<int> forced;
    {
      pf::MutexLock lock(mutex_);
      auto it = forcedCodes_.find(path);
      if (it != forcedCodes_.end()) forced = it->second;
    }
    // A forced code skips the handler entirely: no session is opened, no document accepted and no
    // order number used up.
    reply.body = forced ? failure(*forced, "forced failure") : handler(request);
    return reply;
  });
}

std::optional<AppServer::Session> AppServer::session(const RecordedRequest& request) const {
  auto token = request.header("token");
  // A missing header and an empty one are treated alike, as not signed in.
  if (!token || token->empty()) return std::nullopt;
  pf::MutexLock lock(mutex_);
  auto it = sessions_.find(*token);
  if (it == sessions_.end()) return std::nullopt;
  // Returns a copy, so the caller can use the session after the lock is gone.
  return it->second;
}

void AppServer::install() {
  json("GET", kVersion, [this](const RecordedRequest& request) {
    auto platform = appserver_internal::rawField(request.query, "platform");
    // The version check needs no token, but it does insist on platform=ios in the query.
    if (!platform || *platform != "ios") return failure(kBadRequest, "platform missing");
    pf::MutexLock lock(mutex_);
    Json data;
    data["version"] = version_;
    data["forceUpdate"] = forceUpdate_;
    return success(data);
  });
  json("POST", kSignIn, [this](const RecordedRequest& r) { return signIn(r); });
  json("GET", kMemberInfo, [this](const RecordedRequest& r) { return memberInfo(r); });
  json("GET", kStationInfo, [this](const RecordedRequest& r) { return stationInfo(r); });
  json("GET", kStationInventory, [this](const RecordedRequest& r) { return inventory(r); });
  json("GET", kCategories, [this](const RecordedRequest& request) {
    if (!session(request)) return failure(kNotSignedIn, "not signed in");
    Json list = Json::array();
    for (const auto& c : fixture::categories()) list.push_back({{"categoryId", c.id}, {"categoryName", c.name}});
    return success(list);
  });
  json("GET", kProducts, [this](const RecordedRequest& r) { return products(r); });
  json("GET", kPackages, [this](const RecordedRequest& request) {
    if (!session(request)) return failure(kNotSignedIn, "not signed in");
    const auto& p = fixture::package();
    Json components = Json::array();
    // Each component pair becomes an object of its own, for example {"productId": id, "count": n}.
    for (const auto& [id, count] : p.components) components.push_back({{"productId", id}, {"count", count}});
    Json package;
    package["packageNo"] = p.no;
    package["packageName"] = p.name;
    package["packageFee"] = p.fee;
    package["packagePV"] = p.pv;
    package["productList"] = components;
    // The reply is a list even though the fixture has a single package.
    return success(Json::array({package}));
  });
  json("POST", kCheckStock, [this](const RecordedRequest& r) { return checkStock(r); });
  json("POST", kOrder, [this](const RecordedRequest& r) { return submitOrder(r, false); });
  json("POST", kRegisterOrder, [this](const RecordedRequest& r) { return submitOrder(r, true); });
  json("POST", kReturnStock, [this](const RecordedRequest& r) { return returnStock(r); });
  json("POST", kEwallet, [this](const RecordedRequest& r) { return ewallet(r); });
  // The payment routes return a whole Reply instead of an envelope text, so they bypass json(),
  // and forceResCode() has no effect on them. setFault() works below this level and is keyed by
  // the same full path. The flag passed on tells the recharge variant from the order variant.
  http_->route("POST", std::string(kPrefix) + kOrderSettlement,
               [this](const RecordedRequest& r) { return settlement(r, false); });
  http_->route("POST", std::string(kPrefix) + kRechargeSettlement,
               [this](const RecordedRequest& r) { return settlement(r, true); });
  http_->route("POST", std::string(kPrefix) + kOrderCallback,
               [this](const RecordedRequest& r) { return callback(r, false); });
  http_->route("POST", std::string(kPrefix) + kRechargeCallback,
               [this](const RecordedRequest& r) { return callback(r, true); });
  http_->route("GET", std::string(kPrefix) + kPaymentResult,
               [this](const RecordedRequest& r) { return paymentResult(r); });
}

std::string AppServer::signIn(const RecordedRequest& request) {
  auto doc = bodyObject(request);
  // On a non-const object operator[] adds a null for a missing key, so the is_string tests cover
  // both an absent value and one of the wrong kind.
  if (!doc || !(*doc)["userName"].is_string() || !(*doc)["passWord"].is_string()) {
    return failure(kBadRequest, "userName and passWord wanted");
  }
  const std::string name = (*doc)["userName"].get<std::string>();
  const std::string password = (*doc)["passWord"].get<std::string>();
  for (const auto& user : fixture::users()) {
    if (user.name != name) continue;
    // A wrong password leaves the loop and ends in the same failure as an unknown name, so the
    // reply does not tell which of the two was wrong.
    if (user.password != password) break;
    const std::string token = newToken();
    {
      pf::MutexLock lock(mutex_);
      // Each sign-in adds a new token and leaves the user's earlier ones valid, so several clients
      // can be signed in as one user.
      sessions_[token] = Session{user.name, user.station};
    }
    Json data;
    data["loginInfo"] = {{"token", token}, {"userId", user.userId}, {"userType", user.userType}};
    data["user"] = user.name;
    data["type"] = user.station ? 1 : 2;
    return success(data);
  }
  return failure(kBadLogin, "用户名或密码错误");
}

std::string AppServer::memberInfo(const RecordedRequest& request) {
  auto s = session(request);
  if (!s) return failure(kNotSignedIn, "not signed in");
  // The sign-in test comes first, so kWrongRole is given only to a known user of the other kind.
  if (s->station) return failure(kWrongRole, "not a member");
  Json m;
  // Only the number comes from the session; the rest of the profile is fixed, whichever member
  // asks.
  m["memberno"] = s->user;
  m["name"] = "王小明";
  m["nickName"] = "小明";
  m["mobilePhone"] = "13800000001";
  m["telephone"] = "010-12345678";
  m["email"] = "member@example.com";
  m["province"] = "110000";
  m["city"] = "110100";
  m["district"] = "110101";
  m["address"] = "北京市东城区示例路1号";
  m["postCode"] = "100010";
  m["rank"] = 2;
  m["rankName"] = "银卡";
  m["workStationNo"] = "ST0001";
  m["uplineId"] = "88000000";
  m["uplineName"] = "李华";
  m["serverId"] = "ST0001";
  m["serverName"] = "示例服务站";
  m["serverArea"] = 1;
  m["joinDate"] = 1700000000000LL;
  m["activeStatues"] = "1";
  return success(m);
}

std::string AppServer::stationInfo(const RecordedRequest& request) {
  auto s = session(request);
  if (!s) return failure(kNotSignedIn, "not signed in");
  if (!s->station) return failure(kWrongRole, "not a station");
  Json w;
  // As with the member profile, the signed-in name is the one value that varies.
  w["stockistNo"] = s->user;
  w["stockistName"] = "示例服务站";
  w["stockistType"] = "1";
  w["stockistAddress"] = "北京市西城区示例街2号";
  w["stockistPostCode"] = "100032";
  w["stockistProvince"] = "110000";
  w["stockistCity"] = "110100";
  w["stockistDistrict"] = "110102";
  w["stockistProvinceDesc"] = "北京市";
  w["stockistCityDesc"] = "北京市";
  w["stockistDistrictDesc"] = "西城区";
  w["stockistOpenBankName"] = "示例银行";
  w["ownerId"] = "S0001";
  w["ownerName"] = "赵站长";
  w["ownerMobilephone"] = "13900000002";
  w["ownerTelephone"] = "010-87654321";
  return success(w);
}

std::string AppServer::inventory(const RecordedRequest& request) {
  auto s = session(request);
  if (!s) return failure(kNotSignedIn, "not signed in");
  if (!s->station) return failure(kWrongRole, "not a station");
  Json list = Json::array();
  for (const auto& p : fixture::products()) {
    // The available count follows setStock(), while the other two counts are constants. stockOf()
    // locks anew for each product, so a change made meanwhile may show in later entries only.
    list.push_back({{"productId", p.id}, {"availableCount", stockOf(p.id)}, {"onthewayCount", 5}, {"reservedCount", 2}});
  }
  return success(list);
}

std::string AppServer::products(const RecordedRequest& request) {
  if (!session(request)) return failure(kNotSignedIn, "not signed in");
  auto ts = appserver_internal::rawField(request.query, "ts");
  // Stamps are whole seconds; a missing or unreadable one asks for everything.
  long long since = 0;
  if (ts && !ts->empty()) {
    char* end = nullptr;
    since = std::strtoll(ts->c_str(), &end, 10);
    // The number must use up the whole text: "12x" stops at the x and is refused.
    if (!end || *end != '\0') return failure(kBadRequest, "ts is no time stamp");
  }
  // An explicit array, so that a list with nothing in it is sent as [] and not as null.
  Json list = Json::array();
  // Products are sent only when the client's stamp is older than the catalogue's. A client that
  // sends back the TS it was given gets an empty list, meaning nothing has changed.
  if (since < std::stoll(fixture::catalogueTS())) {
    for (const auto& p : fixture::products()) list.push_back(productJson(p));
  }
  Json data;
  data["TS"] = fixture::catalogueTS();
  data["productList"] = list;
  return success(data);
}

std::string AppServer::checkStock(const RecordedRequest& request) {
  if (!session(request)) return failure(kNotSignedIn, "not signed in");
  auto doc = bodyObject(request);
  if (!doc) return failure(kBadRequest, "not a JSON object");
  if (!doc->contains("productList")) return failure(kBadRequest, "productList missing");
  // A stock check may have an empty list or lines with quantity 0, unlike an order. The lines are
  // only validated; the price list in the reply does not depend on them.
  if (std::string why = checkLines((*doc)["productList"], "productId", 0, true); !why.empty()) {
    return failure(why.rfind("unknown", 0) == 0 ? kUnknownProduct : kBadRequest, why);
  }
  if (!validWarehouse(*doc, "seller") || !validWarehouse(*doc, "buyer")) {
    return failure(kBadRequest, "seller and buyer warehouses wanted");
  }
  // These two are optional: absence is fine, but a value that is present must be a usable
  // identifier.
  for (const char* key : {"soldToUser", "provinceId"}) {
    if (doc->contains(key) && !identifier((*doc)[key])) return failure(kBadRequest, std::string(key) + " malformed");
  }
  // Stands after the last check, so a refused document never shows up in acceptedDocuments(). The
  // body is kept as it was received, not re-serialised.
  accept(kCheckStock, request.body);
  // The buyer's price list: every product in stock, by category.
  Json categories = Json::array();
  for (const auto& c : fixture::categories()) {
    Json items = Json::array();
    for (const auto& p : fixture::products()) {
      // Stock is read at the time of the request, so setStock(id, 0) removes a product from the
      // next answer. Its category is still listed, with an empty item list if nothing remains.
      if (p.categoryId != c.id || stockOf(p.id) <= 0) continue;
      items.push_back({{"productId", p.id}, {"price", p.price}, {"PV", p.pv}});
    }
    Json category;
    category["categoryId"] = c.id;
    category["categoryName"] = c.name;
    category["productListForCheck"] = items;
    categories.push_back(category);
  }
  return success(categories);
}

std::string AppServer::submitOrder(const RecordedRequest& request, bool registration) {
  if (!session(request)) return failure(kNotSignedIn, "not signed in");
  auto doc = bodyObject(request);
  if (!doc) return failure(kBadRequest, "not a JSON object");
  // The checks run from general to specific and the first failure is the one reported, so a
  // document with several mistakes names only one.
  if (!doc->contains("orderType") || !(wholeNumber((*doc)["orderType"]))) {
    return failure(kBadRequest, "orderType missing");
  }
  if (!doc->contains("orderItems")) return failure(kBadRequest, "orderItems missing");
  const Json& items = (*doc)["orderItems"];
  // An order needs at least one line, and each line a quantity of 1 or more.
  if (std::string why = checkLines(items, "productId", 1, false); !why.empty()) {
    return failure(why.rfind("unknown", 0) == 0 ? kUnknownProduct : kBadRequest, why);
  }
  if (!doc->contains("sellerWarehouseId") || !identifier((*doc)["sellerWarehouseId"])) {
    return failure(kBadRequest, "sellerWarehouseId missing");
  }
  // A registration order also creates a member, so it must carry the new member's personal
  // details.
  if (registration) {
    for (const char* key : {"name", "identifyNo", "mobilePhone"}) {
      if (!doc->contains(key) || !identifier((*doc)[key])) return failure(kBadRequest, std::string(key) + " missing");
    }
  }
  // Further rules on the document as a whole, run only when the basic fields are known to be
  // present.
  if (std::string why = appserver_internal::checkOrderDocument(*doc, registration); !why.empty()) {
    return failure(kBadRequest, why);
  }
  accept(registration ? kRegisterOrder : kOrder, request.body);
  double fee = 0;
  std::int64_t pv = 0;
  std::int64_t quantity = 0;
  for (const Json& line : items) {
    // Neither dereference can fail here, because checkLines() has already accepted each line and
    // found its product.
    const auto* p = fixture::product(*identifier(line["productId"]));
    const std::int64_t qty = *wholeNumber(line["quantity"]);
    fee += p->price * static_cast<double>(qty);
    pv += p->pv * qty;
    quantity += qty;
  }
  // Rounds to whole cents, removing the residue of binary fractions: a sum of 59.96999 becomes
  // 5997.499, is cut to 5997 and gives 59.97. Adding one half before the cut rounds to nearest
  // because the sum is not negative.
  fee = static_cast<double>(static_cast<std::int64_t>(fee * 100 + 0.5)) / 100;
  std::string orderId;
  {
    pf::MutexLock lock(mutex_);
    char id[32];
    // The number is taken and the order stored under one lock, so concurrent orders get distinct
    // ids and orders_ stays in numbering order. The first id is SO00000001.
    std::snprintf(id, sizeof id, "SO%08llu", static_cast<unsigned long long>(nextOrder_++));
    orderId = id;
    orders_.push_back(orderId);
    orderTotals_[orderId] = {fee, pv};
  }
  Json order;
  order["orderSaleId"] = orderId;
  order["orderType"] = *wholeNumber((*doc)["orderType"]);
  order["showOrderStatus"] = "待支付";
  order["totalFee"] = fee;
  order["totalPV"] = pv;
  order["actualPayFee"] = fee;
  order["freightFee"] = 0;
  order["totalQuantity"] = quantity;
  order["paymentStatus"] = 0;
  order["orderStatus"] = 0;
  // A delivery type that is absent or not a whole number is reported as 0 instead of failing the
  // order.
  order["deliveryMode"] = doc->contains("deliveryType") ? wholeNumber((*doc)["deliveryType"]).value_or(0) : 0;
  if (!registration) return success(order);
  Json member;
  // Drops "SO" and the first two digits, then puts 88 in front: SO00000001 gives member number
  // 88000001. Each order id thus leads to its own member number while the counter stays within six
  // digits.
  member["memberNo"] = "88" + orderId.substr(4);
  member["memberName"] = (*doc)["name"];
  // A registration reply nests the order beside the member, whereas a plain order is the reply
  // data itself.
  return success(Json{{"order", order}, {"member", member}});
}

std::string AppServer::returnStock(const RecordedRequest& request) {
  if (!session(request)) return failure(kNotSignedIn, "not signed in");
  auto doc = bodyObject(request);
  if (!doc || !doc->contains("changeProductList")) return failure(kBadRequest, "changeProductList missing");
  const Json& lines = (*doc)["changeProductList"];
  if (std::string why = checkLines(lines, "productId", 1, false); !why.empty()) {
    return failure(why.rfind("unknown", 0) == 0 ? kUnknownProduct : kBadRequest, why);
  }
  Json out = Json::array();
  for (const Json& line : lines) {
    const std::string id = *identifier(line["productId"]);
    const std::int64_t want = *wholeNumber(line["quantity"]);
    const std::int64_t have = stockOf(id);
    // Reports only the shortfall, never a negative number: with 100 in stock, asking for 120 gives
    // 20 and asking for 50 gives 0. The stock itself is left unchanged.
    out.push_back({{"productId", id}, {"oostockQuantity", want > have ? want - have : 0}});
  }
  return success(out);
}

std::string AppServer::ewallet(const RecordedRequest& request) {
  if (!session(request)) return failure(kNotSignedIn, "not signed in");
  auto doc = bodyObject(request);
  // Works as in signIn(): a missing key reads as null and fails the string test.
  if (!doc || !(*doc)["operation"].is_string() || !(*doc)["password"].is_string()) {
    return failure(kBadRequest, "operation and password wanted");
  }
  if ((*doc)["password"].get<std::string>() != fixture::ewalletPassword()) {
    return failure(kBadPassword, "电子钱包密码错误");
  }
  const std::string op = (*doc)["operation"].get<std::string>();
  {
    pf::MutexLock lock(mutex_);
    // Reached only with the right password, so refused attempts leave no trace in
    // ewalletOperations(). The operation name is recorded as sent, without comparing it to a list
    // of known ones.
    ewalletOps_.push_back(op);
  }
  return success(Json{{"operation", op}, {"status", "done"}});
}

}  // namespace sim
