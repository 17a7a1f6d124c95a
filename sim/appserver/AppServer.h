// sim::AppServer — the company's app server as a local stand-in: a real HTTP
// server on 127.0.0.1 whose every path sits under the prefix "breno-mobile/".
//
// The JSON routes answer the reply envelope {"resCode": n, "resData": ...}
// (resCode 0 for success, with "resMsg" beside a failure), read JSON request
// bodies and check them as strictly as the real server would: a document
// that is malformed, names an unknown product or lacks a required value gets
// a non-zero resCode. Routes that need a signed-in user want the header
// "token" with a token handed out by sign-in. Like the real server, it
// speaks no CORS: no preflight (OPTIONS) is answered and no reply is shared
// with another origin (the app's bundle pages reach it as their own). The
// settlement, callback and
// result routes answer HTML pages whose scripts call the page bridge
// `native` (invokeYwPay, confirmtwice, payfinish, lookOrder, continueGo,
// closePay).
//
// Every request is recorded (sim::HttpServer). Fault switches: transport
// faults per route (delay, status, dropped connection, garbage body) and a
// forced envelope resCode per route. The catalogue is a small fixture (see
// AppServerCatalogue.h).
//
// Threads: the server answers on its own threads; every member may be called
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "sim/HttpServer.h"

namespace sim {

class AppServer {
 public:
  // Route paths, relative to the base URL.
  static constexpr const char* kVersion = "service/appservice/version/lastestVersion";
  static constexpr const char* kSignIn = "app/login/signIn";
  static constexpr const char* kMemberInfo = "app/member/info";
  static constexpr const char* kStationInfo = "app/station/info";
  static constexpr const char* kStationInventory = "app/station/inventory";
  static constexpr const char* kCategories = "app/catalogue/categories";
  static constexpr const char* kProducts = "app/catalogue/products";
  static constexpr const char* kPackages = "app/catalogue/packages";
  static constexpr const char* kCheckStock = "app/order/checkStock";
  static constexpr const char* kOrder = "app/order/submit";
  static constexpr const char* kRegisterOrder = "app/order/register";
  static constexpr const char* kReturnStock = "app/order/returnStock";
  static constexpr const char* kEwallet = "app/ewallet/operate";
  static constexpr const char* kOrderSettlement = "app/apppayment/settlementIndex";
  static constexpr const char* kRechargeSettlement = "app/packagePayment/settlementIndex";
  static constexpr const char* kPaymentResult = "app/apppayment/paymentResult";
  static constexpr const char* kOrderCallback = "app/apppayment/ywCallBack";
  static constexpr const char* kRechargeCallback = "app/packagePayment/ywCallBack";

  // Envelope codes of the failures.
  static constexpr int kBadRequest = 1;     // not JSON, or a value missing or of the wrong kind
  static constexpr int kBadLogin = 2;       // unknown user or wrong password
  static constexpr int kNotSignedIn = 3;    // no or unknown token
  static constexpr int kUnknownProduct = 4; // a product id the catalogue lacks
  static constexpr int kWrongRole = 5;      // member data asked by a station, or the other way round
  static constexpr int kBadPassword = 6;    // e-wallet password refused

  // Serves on `port` of 127.0.0.1 (0: an ephemeral port); throws when the
  // port cannot be bound.
  static std::unique_ptr<AppServer> start(int port = 0);
  ~AppServer();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  // "http://127.0.0.1:<port>/breno-mobile/"
  std::string baseURL() const;
  // baseURL() + path
  std::string url(const std::string& path) const;
  int port() const;
  // The HTTP server underneath (e.g. for an observer of every request).
  HttpServer& server() { return *http_; }

  // ---- record -----------------------------------------------------------
  std::vector<RecordedRequest> requests() const;
  // The requests to one route (path relative to the base, no query).
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // The documents that kCheckStock, kOrder and kRegisterOrder accepted (the
  // request bodies that passed every check), in the order they came.
  std::vector<std::string> acceptedDocuments(const std::string& path) const;

  // ---- fault switches -----------------------------------------------------
  void setFault(const std::string& path, Fault fault);
  void clearFault(const std::string& path);
  // The route answers {"resCode": code, "resData": null} whatever it gets.
  void forceResCode(const std::string& path, int code);
  void clearResCode(const std::string& path);

  // ---- server state ---------------------------------------------------------
  // What the version check answers (default "1.0.0", the bundle's own version,
  // not forced).
  void setVersion(std::string version, bool forceUpdate);
  // Units in stock of a product (the fixture starts each at 100); a product
  // with 0 is left out of stock-check answers.
  void setStock(const std::string& productId, std::int64_t units);
  // The order numbers handed out so far, and those paid through a callback.
  std::vector<std::string> orders() const;
  std::set<std::string> paidOrders() const;
  // The e-wallet operations accepted so far (their names).
  std::vector<std::string> ewalletOperations() const;

  // Fixture users (password in the catalogue fixture).
  static const char* dealerUser();
  static const char* stationUser();
  static const char* dealerPassword();
  static const char* stationPassword();
  static const char* ewalletPassword();

 private:
  AppServer() = default;
  struct Session {
    std::string user;
    bool station = false;
  };
  void install();
  // Runs `handler` unless the route's resCode is forced.
  void json(const std::string& method, const std::string& path,
            std::function<std::string(const RecordedRequest&)> handler);
  std::optional<Session> session(const RecordedRequest& request) const;
  std::string signIn(const RecordedRequest& request);
  std::string memberInfo(const RecordedRequest& request);
  std::string stationInfo(const RecordedRequest& request);
  std::string inventory(const RecordedRequest& request);
  std::string products(const RecordedRequest& request);
  std::string checkStock(const RecordedRequest& request);
  std::string submitOrder(const RecordedRequest& request, bool registration);
  std::string returnStock(const RecordedRequest& request);
  std::string ewallet(const RecordedRequest& request);
  Reply settlement(const RecordedRequest& request, bool recharge);
  Reply callback(const RecordedRequest& request, bool recharge);
  Reply paymentResult(const RecordedRequest& request);
  std::int64_t stockOf(const std::string& productId) const;
  void accept(const std::string& path, const std::string& document);

  std::unique_ptr<HttpServer> http_;
  mutable pf::Mutex mutex_;
  std::map<std::string, int> forcedCodes_ PF_GUARDED_BY(mutex_);
  std::map<std::string, Session> sessions_ PF_GUARDED_BY(mutex_);
  std::map<std::string, std::int64_t> stock_ PF_GUARDED_BY(mutex_);
  std::string version_ PF_GUARDED_BY(mutex_) = "1.0.0";
  bool forceUpdate_ PF_GUARDED_BY(mutex_) = false;
  std::vector<std::string> orders_ PF_GUARDED_BY(mutex_);
  std::map<std::string, std::pair<double, std::int64_t>> orderTotals_ PF_GUARDED_BY(mutex_);
  std::set<std::string> paid_ PF_GUARDED_BY(mutex_);
  std::vector<std::string> ewalletOps_ PF_GUARDED_BY(mutex_);
  std::map<std::string, std::vector<std::string>> accepted_ PF_GUARDED_BY(mutex_);
  std::uint64_t nextOrder_ PF_GUARDED_BY(mutex_) = 1;
};

}  // namespace sim
