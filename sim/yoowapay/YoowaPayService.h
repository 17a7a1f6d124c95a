// sim::YoowaPayService — the Yoowa Pay API's unified order as a local
// stand-in, over HTTPS (a certificate from a test CA made at run time) or
// plain HTTP, on 127.0.0.1.
//
// POST /pay/unifiedorder takes a flat XML document <xml><name>value</name>…
// </xml> and checks it as the payment API does: well-formed, no document type
// declaration, every required field present and not empty (appid, mch_id,
// nonce_str, body, out_trade_no, total_fee, spbill_create_ip, notify_url,
// trade_type, sign), the app id and merchant id it serves, total_fee a whole
// number of fen above 0, trade_type "APP", and sign the MD5 signature of the
// other non-empty fields (sorted, "k=v&", then "key=<merchant key>") in
// upper-case hex. A refusal answers return_code FAIL with a return_msg,
// unsigned. An accepted order gets a prepay id, kept with its trade number
// and amount (the same trade number again with the same amount gets the same
// id; with another amount, result_code FAIL "OUT_TRADE_NO_USED"); the reply
// is signed, one element per line.
//
// Fault switches: return FAIL, a wrong reply signature, result_code FAIL, no
// line break before the closing root tag, values in CDATA sections, and a
// delay before answering. Every request is recorded (server()) and so is
// what the service made of it (received()). Serves on its own threads;
// everything here may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"

namespace sim {

class YoowaPayService {
 public:
  static constexpr const char* kUnifiedOrderPath = "/pay/unifiedorder";
  static constexpr const char* kNotifyPath = "/pub_v2/pay/notify.v2.php";

  struct Options {
    bool tls = true;
    int port = 0;  // 0: an ephemeral one
    std::string appId;
    std::string mchId;
    std::string merchantKey;
  };
  struct Faults {
    bool returnFail = false;            // return_code FAIL whatever was sent
    bool badSign = false;               // the reply's sign does not match it
    bool resultFail = false;            // result_code FAIL (signed)
    bool noLineBreakBeforeEnd = false;  // "...</sign></xml>"
    bool cdata = false;                 // every value as <![CDATA[...]]>
    std::chrono::milliseconds delay{0};
  };
  struct Order {
    std::string prepayId;
    std::string tradeNo;
    std::int64_t totalFee = 0;
    std::string body;
  };
  struct Received {
    std::map<std::string, std::string> fields;  // as parsed
    bool accepted = false;
    std::string refusal;  // the return_msg of a refusal
    std::string reply;    // the reply body sent
  };

  static std::unique_ptr<YoowaPayService> start(Options options);
  ~YoowaPayService();
  YoowaPayService(const YoowaPayService&) = delete;
  YoowaPayService& operator=(const YoowaPayService&) = delete;

  HttpServer& server() { return *server_; }
  // The unified order's URL and the notification URL on this host.
  std::string unifiedOrderURL() const;
  std::string notifyURL() const;
  // The CA that signed the server's certificate (null for plain HTTP).
  const IdentityPtr& ca() const { return ca_; }

  void setFaults(const Faults& faults);
  std::vector<Received> received() const;
  // The order kept under a prepay id.
  std::optional<Order> order(const std::string& prepayId) const;
  std::vector<Order> orders() const;

  // The payment API's signature of `fields` under `key`.
  static std::string sign(const std::map<std::string, std::string>& fields, const std::string& key);
  void stop();

 private:
  struct State;
  YoowaPayService() = default;

  IdentityPtr ca_;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
