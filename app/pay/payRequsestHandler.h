// payRequsestHandler — one Yoowa Pay payment: builds the unified order from
// the pending payment document, signs it, posts it as XML to the payment
// API, checks the reply and its signature, and builds and signs the client
// payment request that the Yoowa app is opened with.
//
// The merchant key is handed in by the caller (it is a setting, never in
// code) and never leaves this object in the clear: the debug text shows the
// signed texts with the key masked, and nothing here logs.
//
// One handler per payment, used by one thread; sendPay_demo and
// sendIwalletPay block that thread for the unified order (up to 5 s).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/pay/PayFields.h"
#include "platform/foundation/Value.h"

namespace app {

class payRequsestHandler {
 public:
  // last_errcode values.
  static constexpr std::int64_t kSignatureMismatch = 1;
  static constexpr std::int64_t kReturnNotSuccess = 2;
  // The highest amount a pay request may carry, in fen (10,000,000 yuan).
  static constexpr std::int64_t kMaxFen = 1'000'000'000;

  // Stores the Yoowa app id and the merchant id, takes the unified-order URL
  // and the other merchant settings ("YoowaPayURL", "YoowaPayNotifyURL",
  // "YoowaPayClientIP") and empties the debug text. Always true.
  bool init(const std::string& appId, const std::string& mchId);
  // The merchant API key the signatures are made with.
  void setKey(const std::string& key) { spkey_ = key; }

  // The debug text collected so far; it is emptied.
  std::string getDebugifo();
  // 0; 1 when the reply's signature did not match; 2 when its return_code
  // was not "SUCCESS" (no reply at all included).
  std::int64_t getLasterrCode() const { return last_errcode_; }
  // Whether the last payment was refused before anything was sent: the
  // document could not be read or its amount is not a valid one.
  bool refusedDocument() const { return refused_; }

  // The signature: the keys sorted by keyOrder, each "key=value&" whose value
  // is not empty and whose key is not "sign" or "key", then "key=" and the
  // merchant key; MD5 of that, 32 upper-case hexadecimal digits.
  std::string createMd5Sign(const PayFields& dict);
  // The XML body: "<xml>\n", "<k>v</k>\n" per entry in the fields' own
  // order (values escaped for XML), "<sign>…</sign>\n</xml>".
  std::string genPackage(const PayFields& params);
  // Posts the unified order and checks the reply: its prepay_id, or nothing.
  std::optional<std::string> sendPrepay(const PayFields& params);

  // The order payment from the pending payment document (as stored, still
  // percent-escaped): the client payment request, or nothing.
  std::optional<PayFields> sendPay_demo(const std::optional<std::string>& document);
  // The same for an e-wallet recharge.
  std::optional<PayFields> sendIwalletPay(const std::optional<std::string>& document);

  // ---- rules, public for their tests ----------------------------------------
  // The key order of the signature: runs of digits compare by their numeric
  // value, everything else byte by byte, case-sensitively ("x9" < "x10").
  static bool keyOrder(const std::string& a, const std::string& b);
  // An amount in yuan (a number, or a text of digits with an optional
  // fraction) as whole fen, worked out from its decimal text (no binary
  // rounding): nothing unless it is above 0, at most 10,000,000 yuan and has
  // no more than two decimals ("12.34" → "1234", 0.29 → "29").
  static std::optional<std::string> amountInFen(const pf::Value& amount);
  // The XML text of a value: "&", "<", ">" escaped.
  static std::string escapeXML(const std::string& text);

 private:
  enum class Kind { Order, Wallet };
  std::optional<PayFields> pay(Kind kind, const std::optional<std::string>& document);
  // The signed text with the merchant key masked, for the debug text.
  std::string maskedSignedText(const std::string& signedText) const;
  std::string signedText(const PayFields& dict) const;

  std::string payUrl_;
  std::string notifyUrl_;
  std::string clientIp_;
  std::int64_t last_errcode_ = 0;
  bool refused_ = false;
  std::string debugInfo_;
  std::string appid_;
  std::string mchid_;
  std::string spkey_;
};

}  // namespace app
