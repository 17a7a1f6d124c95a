/*
 * Carries a payment from a percent-escaped JSON document to a signed client request. pay() decodes
 * the document, turns its amount into whole fen and hands the order fields to sendPrepay, which
 * signs, posts and verifies; a second signature then covers the client request. One signing
 * routine serves outgoing fields, replies and the client request, so a change to its text format
 * affects all three. init and setKey supply the settings, ids and key that these steps read, so
 * they come first. Debug text gathers across the steps until getDebugifo takes it.
 */
#include "app/pay/payRequsestHandler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "app/pay/XMLHelper.h"
#include "app/pay/YWUtil.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/XMLEscaping.h"

namespace app {

namespace {

constexpr const char* kMaskedKey = "********";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The last digit is kept even when it is a zero, so "000" gives "0" and "007" gives "7"; an empty
// text stays empty.
std::string_view withoutLeadingZeros(std::string_view digits) {
  std::size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

// Walks both texts together and returns -1, 0 or 1. Digit runs are compared as numbers without
// converting them: once leading zeros are gone, the longer run is the larger, and runs of equal
// length compare as text. For "x9" and "x10" the "x" matches, then one digit against two gives -1.
// No run is too long for this, as nothing can overflow.
int compareKeys(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::size_t si = i;
      const std::size_t sj = j;
      while (i < a.size() && isDigit(a[i])) ++i;
      while (j < b.size() && isDigit(b[j])) ++j;
      std::string_view da = withoutLeadingZeros(std::string_view(a).substr(si, i - si));
      std::string_view db = withoutLeadingZeros(std::string_view(b).substr(sj, j - sj));
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (int c = da.compare(db)) return c < 0 ? -1 : 1;
      // Runs of equal value may differ in length ("01" and "1"), but both indexes already stand
      // behind their own run.
      continue;
    }
    // Compared as unsigned, so that bytes above 0x7F, as in UTF-8 text, sort after ASCII even
    // where char is signed.
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One text ran out first: the one with something left sorts after, so "ab" comes before "abc".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Equal by value ("x01" and "x1"): the bytes decide, so the order is total.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The shortest decimal text that reads back as `value` ("0.29", not
// "0.28999999999999998").
template <typename Float>
std::string shortestDecimal(Float value) {
  // Fixed notation keeps exponents out of the text, which amountInFen would refuse. The largest
  // double has 309 digits before the point, so the buffer holds it.
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::string();
  return std::string(buffer, end);
}

std::string hexUpper(const pf::Data& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += pf::text::format("%02X", b);
  return out;
}

// A decimal nonce for the unified order, from the system's CSPRNG.
std::string decimalNonce() {
  // Held in 64 bits so that the shift below keeps the upper half; the two draws together print as
  // 1 to 20 digits.
  const std::uint64_t high = pf::crypto::random32();
  const std::uint64_t low = pf::crypto::random32();
  return std::to_string((high << 32) | low);
}

// Fourteen digits, from the four-digit year down to the second, in the device's own time zone.
std::string localTimeStamp() {
  const auto now = static_cast<std::time_t>(std::floor(pf::Clock::now()));
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
  return buffer;
}

}  // namespace

// The merchant key, the last error code and the refusal flag are not touched here, so setKey may
// come before or after.
bool payRequsestHandler::init(const std::string& appId, const std::string& mchId) {
  payUrl_ = pf::Settings::string("YoowaPayURL");
  notifyUrl_ = pf::Settings::string("YoowaPayNotifyURL");
  clientIp_ = pf::Settings::string("YoowaPayClientIP");
  debugInfo_.clear();
  appid_ = appId;
  mchid_ = mchId;
  return true;
}

std::string payRequsestHandler::getDebugifo() {
  std::string out = std::move(debugInfo_);
  // A moved-from string has unspecified content, so the clear is what guarantees an empty text for
  // the next step.
  debugInfo_.clear();
  return out;
}

bool payRequsestHandler::keyOrder(const std::string& a, const std::string& b) {
  return compareKeys(a, b) < 0;
}

// Sorts pointers to the entries, which leaves the fields' own order alone for genPackage. Fields
// b=2, a=1 and an empty c give "a=1&b=2&"; the trailing "&" lets the key part be appended
// directly.
std::string payRequsestHandler::signedText(const PayFields& dict) const {
  std::vector<const PayFields::Entry*> entries;
  for (const PayFields::Entry& e : dict) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const PayFields::Entry* x, const PayFields::Entry* y) { return keyOrder(x->first, y->first); });
  std::string text;
  for (const PayFields::Entry* e : entries) {
    // A signature cannot cover itself; skipping "sign" here lets sendPrepay pass in a reply's
    // fields whole.
    if (e->second.empty() || e->first == "sign" || e->first == "key") continue;
    text += e->first + "=" + e->second + "&";
  }
  return text;
}

std::string payRequsestHandler::maskedSignedText(const std::string& unkeyed) const {
  return unkeyed + "key=" + kMaskedKey;
}

std::string payRequsestHandler::createMd5Sign(const PayFields& dict) {
  const std::string text = signedText(dict);
  const std::string sign = YWUtil::md5(text + "key=" + spkey_);
  // The debug text is built from the unkeyed text, so the real key appears only in the temporary
  // that is hashed.
  debugInfo_ += "MD5签名字符串：\n" + maskedSignedText(text) + "\n\n";
  return sign;
}

std::string payRequsestHandler::escapeXML(const std::string& text) { return pf::xml::escapeText(text); }

// The signature covers the raw values, and escaping is applied only on the way into the XML, so a
// receiver has to unescape before it checks. Keys become tag names as they stand and must
// therefore be valid XML names.
std::string payRequsestHandler::genPackage(const PayFields& params) {
  const std::string sign = createMd5Sign(params);
  std::string xml = "<xml>\n";
  for (const auto& [key, value] : params) {
    xml += "<" + key + ">" + escapeXML(value) + "</" + key + ">\n";
  }
  xml += "<sign>" + sign + "</sign>\n</xml>";
  return xml;
}

// The checks run in a fixed order: return_code, signature, result_code, prepay_id. The first
// failure ends the exchange, and only the first two kinds set last_errcode_.
std::optional<std::string> payRequsestHandler::sendPrepay(const PayFields& params) {
  const std::string body = genPackage(params);
  debugInfo_ += "API链接:" + payUrl_ + "\n";
  debugInfo_ += "发送的xml:" + body + "\n";
  const std::optional<std::string> reply = YWUtil::httpSend(payUrl_, "POST", body);
  debugInfo_ += "服务器返回：\n" + reply.value_or("") + "\n\n";

  XMLHelper helper;
  // A missing reply is parsed as an empty text, so it ends at the return_code check instead of
  // needing a branch of its own.
  helper.startParse(reply.value_or(""));
  const PayFields& dict = helper.getDict();
  if (dict.get("return_code") != "SUCCESS") {
    last_errcode_ = kReturnNotSuccess;
    debugInfo_ += "接口返回错误！！！\n";
    return std::nullopt;
  }
  const std::string computed = createMd5Sign(dict);
  // An absent signature becomes an empty text, which cannot equal the 32 computed digits. The
  // comparison is case-sensitive, so the reply has to carry upper-case digits.
  const std::string received = dict.get("sign").value_or("");
  if (computed != received) {
    last_errcode_ = kSignatureMismatch;
    debugInfo_ += "gen_sign=" + computed + "\n   _sign=" + received + "\n";
    debugInfo_ += "服务器返回签名验证错误！！！\n";
    return std::nullopt;
  }
  // The business result is read only once the signature has matched.
  if (dict.get("result_code") != "SUCCESS") return std::nullopt;
  std::optional<std::string> prepayId = dict.get("prepay_id");
  // A reply that calls itself a success without an id gives nothing to pay.
  if (!prepayId || prepayId->empty()) return std::nullopt;
  debugInfo_ += "获取预支付交易标示成功！\n";
  return prepayId;
}

// Works on decimal digits throughout. "12.3" splits into "12" and "3"; the loops build 12, then
// 123, then 1230, and the result is "1230".
std::optional<std::string> payRequsestHandler::amountInFen(const pf::Value& amount) {
  std::string text;
  switch (amount.kind()) {
    case pf::Value::Kind::String: text = amount.string(); break;
    case pf::Value::Kind::Int32:
    case pf::Value::Kind::Int64: text = std::to_string(amount.integerValue()); break;
    case pf::Value::Kind::UInt64: text = std::to_string(amount.unsignedLongLongValue()); break;
    case pf::Value::Kind::Float: text = shortestDecimal(amount.floatValue()); break;
    case pf::Value::Kind::Double: text = shortestDecimal(amount.doubleValue()); break;
    default: return std::nullopt;
  }
  const std::size_t dot = text.find('.');
  // Without a point, dot is npos and the whole text counts as the integer part.
  std::string_view whole = std::string_view(text).substr(0, dot);
  std::string_view fraction =
      dot == std::string::npos ? std::string_view() : std::string_view(text).substr(dot + 1);
  const auto allDigits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); };
  // Signs, blanks, exponents and words fail here: "-5", "1e3", "nan" and ".5" are all refused, as
  // is the empty text of a failed conversion. The next check refuses "5.".
  if (whole.empty() || !allDigits(whole)) return std::nullopt;
  if (dot != std::string::npos && (fraction.empty() || !allDigits(fraction))) return std::nullopt;
  // Decimals past the second must be zeros: "0.010" is one fen, "0.001" is no amount.
  if (fraction.size() > 2 && fraction.substr(2).find_first_not_of('0') != std::string_view::npos) {
    return std::nullopt;
  }
  whole = withoutLeadingZeros(whole);
  // Eight digits plus two for the fen stay below ten thousand million, so the sums below cannot
  // overflow. The real limit is kMaxFen: "10000000" passes and "10000000.01" does not.
  if (whole.size() > 8) return std::nullopt;  // past 99,999,999 yuan
  std::int64_t fen = 0;
  for (char c : whole) fen = fen * 10 + (c - '0');
  // Always two rounds, with missing decimals counted as zeros: "5" becomes 500 and "5.1" becomes
  // 510.
  for (std::size_t i = 0; i < 2; ++i) fen = fen * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (fen <= 0 || fen > kMaxFen) return std::nullopt;
  return std::to_string(fen);
}

std::optional<PayFields> payRequsestHandler::sendPay_demo(const std::optional<std::string>& document) {
  return pay(Kind::Order, document);
}

std::optional<PayFields> payRequsestHandler::sendIwalletPay(const std::optional<std::string>& document) {
  return pay(Kind::Wallet, document);
}

std::optional<PayFields> payRequsestHandler::pay(Kind kind, const std::optional<std::string>& document) {
  // Reset for each payment, so that refusedDocument() speaks of the latest one only.
  refused_ = false;
  std::optional<std::string> text = document ? pf::url::percentDecode(*document) : std::nullopt;
  // This runs after decoding, so a plus that was escaped as %2B is removed along with a literal
  // one.
  if (text && kind == Kind::Wallet) std::erase(*text, '+');
  const pf::Value doc = text ? pf::JSONSerialization::read(*text) : pf::Value();
  const pf::Value amount =
      kind == Kind::Order ? doc.get("data").get("paymentFee") : doc.get("transactionAmount");
  // A missing or undecodable document leaves doc a default value, which takes the same refusal
  // path as a bad amount.
  const std::optional<std::string> fen = doc.isDictionary() ? amountInFen(amount) : std::nullopt;
  if (!fen) {
    refused_ = true;
    debugInfo_ += "支付金额无效！\n获取prepayid失败！\n";
    return std::nullopt;
  }

  // Each order pays under its own id; a recharge under the time it was made.
  const std::string tradeNo =
      kind == Kind::Order ? doc.get("data").get("orderSaleId").stringValue() : localTimeStamp();
  const PayFields params{
      {"appid", appid_},
      {"mch_id", mchid_},
      {"device_info", "APP-001"},
      {"nonce_str", decimalNonce()},
      {"trade_type", "APP"},
      {"body", kind == Kind::Order ? "订单结算" : "电子钱包充值"},
      {"notify_url", notifyUrl_},
      {"out_trade_no", tradeNo},
      {"spbill_create_ip", clientIp_},
      {"total_fee", *fen},
  };
  const std::optional<std::string> prepayId = sendPrepay(params);
  if (!prepayId) {
    // refused_ stays false here, which lets a caller tell a failed exchange from a document
    // refused before sending.
    debugInfo_ += "获取prepayid失败！\n";
    return std::nullopt;
  }

  const std::string timestamp = std::to_string(static_cast<std::int64_t>(std::floor(pf::Clock::now())));
  // The client request has its own nonce, 16 random bytes as 32 digits, and its own timestamp; the
  // prepay id is what ties it to the unified order.
  PayFields request{
      {"appid", appid_},
      {"noncestr", hexUpper(pf::crypto::randomBytes(16))},
      {"package", "Sign=YWPay"},
      {"partnerid", mchid_},
      {"timestamp", timestamp},
      {"prepayid", *prepayId},
  };
  // Signed while the request holds no "sign" yet; the result is then added as one more field.
  const std::string sign = createMd5Sign(request);
  request.set("sign", sign);
  debugInfo_ += "第二步签名成功，sign＝" + sign + "\n";
  return request;
}

}  // namespace app
