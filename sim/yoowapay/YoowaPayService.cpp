/*
 * Plays the unified-order endpoint of a payment API over a local HTTP server. A POST body is
 * parsed into flat fields, checked step by step and answered with an XML document, signed unless
 * the request is refused. start() builds a State that the route handler shares with the service
 * object; its mutex guards the fault switches, the orders and the record of requests, which
 * serving threads and callers both touch. sign() serves both directions: it checks the request and
 * signs the reply.
 */
#include "sim/yoowapay/YoowaPayService.h"

#include <mutex>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/XMLEscaping.h"
#include "platform/foundation/XMLParser.h"
#include "platform/foundation/Mutex.h"

namespace sim {

namespace {

const char* const kRequired[] = {"appid",       "mch_id",           "nonce_str",  "body",
                                 "out_trade_no", "total_fee",       "spbill_create_ip",
                                 "notify_url",   "trade_type",      "sign"};

// Writes two digits per byte, so 0x0A becomes "0A" and a 16-byte MD5 digest always gives 32
// characters.
std::string hexUpper(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += pf::text::format("%02X", bytes[i]);
  return out;
}

std::string randomHex(std::size_t bytes) {
  pf::Data data = pf::crypto::randomBytes(bytes);
  return hexUpper(data.data(), data.size());
}

// Reads the flat request document: the root <xml>, one level of elements
// whose whole text (all pieces joined) is the value.
class RequestReader : public pf::XMLParserDelegate {
 public:
  // Stops at the DOCTYPE itself, before any entity declared inside it can be used.
  void didStartDocumentType(pf::XMLParser& parser, const std::string&) override { fail(parser); }
  void didStartElement(pf::XMLParser& parser, const std::string& name,
                       const std::map<std::string, std::string>&) override {
    ++depth_;
    // The root must be <xml>, and a child inside a field is refused: in <xml><a><b> the element b
    // reaches depth 3.
    if ((depth_ == 1 && name != "xml") || depth_ > 2) return fail(parser);
    if (depth_ == 2) text_.clear();
  }
  void foundCharacters(pf::XMLParser&, std::string_view text) override {
    if (depth_ == 2) text_ += text;
  }
  void didEndElement(pf::XMLParser&, const std::string& name) override {
    // Depth still counts the closing element here, so this must run before the decrement. A
    // repeated name keeps its last value.
    if (depth_ == 2) fields[name] = text_;
    --depth_;
  }

  std::map<std::string, std::string> fields;
  bool failed = false;

 private:
  void fail(pf::XMLParser& parser) {
    failed = true;
    parser.abortParsing();
  }
  int depth_ = 0;
  std::string text_;
};

// Twelve digits at most keep the later std::stoll in range. The first digit may not be 0, so "100"
// passes while "0", "007" and "1.5" do not.
bool isWholeFen(const std::string& text) {
  if (text.empty() || text.size() > 12 || text[0] == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

struct YoowaPayService::State {
  Options options;
  mutable pf::Mutex mutex;
  Faults faults PF_GUARDED_BY(mutex);
  std::vector<Received> received PF_GUARDED_BY(mutex);
  std::vector<Order> orders PF_GUARDED_BY(mutex);

  // The reply document: `entries` in order, then the sign, each on a line.
  std::string document(const std::vector<std::pair<std::string, std::string>>& entries, bool withSign,
                       const Faults& f) const {
    std::string xml = "<xml>\n";
    auto element = [&](const std::string& name, const std::string& value) {
      const std::string text = f.cdata ? "<![CDATA[" + value + "]]>" : pf::xml::escapeText(value);
      return "<" + name + ">" + text + "</" + name + ">";
    };
    // Elements keep the order of the vector, while the signature below sorts them through a map.
    // It covers the plain values, so a reader must undo the escaping or CDATA before checking it.
    for (const auto& [name, value] : entries) xml += element(name, value) + "\n";
    if (withSign) {
      std::map<std::string, std::string> signedFields(entries.begin(), entries.end());
      std::string signature = sign(signedFields, options.merchantKey);
      // Signing with an altered key gives a signature of the usual length and alphabet that fails
      // only on comparison.
      if (f.badSign) signature = sign(signedFields, options.merchantKey + "x");
      xml += element("sign", signature);
      xml += f.noLineBreakBeforeEnd ? "" : "\n";
    }
    return xml + "</xml>";
  }

  std::string refuse(Received& r, const std::string& message, const Faults& f) const {
    r.refusal = message;
    return document({{"return_code", "FAIL"}, {"return_msg", message}}, false, f);
  }

  std::string answer(const std::string& body, Received& r) {
    Faults f;
    {
      // One copy of the switches serves the whole request, so a setFaults() call midway cannot mix
      // two settings in one reply.
      pf::MutexLock lock(mutex);
      f = faults;
    }
    RequestReader reader;
    {
      // The reader lives on the stack, so the shared_ptr gets a deleter that does nothing. The
      // inner block ends the parser before the reader goes.
      auto delegate = std::shared_ptr<RequestReader>(&reader, [](RequestReader*) {});
      pf::XMLParser parser(body);
      parser.setDelegate(delegate);
      if (!parser.parse() || reader.failed) return refuse(r, "XML格式错误", f);
    }
    r.fields = reader.fields;
    if (f.returnFail) return refuse(r, "系统繁忙,请稍后再试", f);
    // Presence is checked first, so the operator[] lookups of required fields below find existing
    // entries and do not insert empty ones into the record.
    for (const char* name : kRequired) {
      auto it = r.fields.find(name);
      if (it == r.fields.end() || it->second.empty()) return refuse(r, std::string("缺少参数") + name, f);
    }
    if (r.fields["appid"] != options.appId || r.fields["mch_id"] != options.mchId) {
      return refuse(r, "appid和mch_id不匹配", f);
    }
    // sign() skips the "sign" field, so the whole map can be passed. The comparison is exact: a
    // signature in lower-case hex is refused.
    if (sign(r.fields, options.merchantKey) != r.fields["sign"]) return refuse(r, "签名错误", f);
    if (!isWholeFen(r.fields["total_fee"])) return refuse(r, "total_fee格式错误", f);
    if (r.fields["trade_type"] != "APP") return refuse(r, "trade_type错误", f);
    r.accepted = true;

    std::vector<std::pair<std::string, std::string>> entries{
        {"return_code", "SUCCESS"}, {"return_msg", "OK"},      {"appid", options.appId},
        {"mch_id", options.mchId},  {"nonce_str", randomHex(16)}};
    if (r.fields.count("device_info")) entries.emplace_back("device_info", r.fields["device_info"]);
    // Unlike refuse(), this reply is signed and leaves the request recorded as accepted.
    auto resultFail = [&](const std::string& code, const std::string& text) {
      entries.emplace_back("result_code", "FAIL");
      entries.emplace_back("err_code", code);
      entries.emplace_back("err_code_des", text);
      return document(entries, true, f);
    };
    if (f.resultFail) return resultFail("SYSTEMERROR", "系统错误");

    const std::string tradeNo = r.fields["out_trade_no"];
    const std::int64_t fee = std::stoll(r.fields["total_fee"]);
    std::string prepayId;
    {
      // Lookup and insertion share one lock, so two simultaneous requests with the same trade
      // number cannot create two orders.
      pf::MutexLock lock(mutex);
      for (const Order& o : orders) {
        if (o.tradeNo != tradeNo) continue;
        if (o.totalFee != fee) return resultFail("OUT_TRADE_NO_USED", "商户订单号重复");
        prepayId = o.prepayId;
      }
      if (prepayId.empty()) {
        // 14 random bytes become 28 hex digits, which makes an id of 30 characters with the
        // prefix.
        prepayId = "yw" + randomHex(14);
        orders.push_back(Order{prepayId, tradeNo, fee, r.fields["body"]});
      }
    }
    entries.emplace_back("result_code", "SUCCESS");
    entries.emplace_back("prepay_id", prepayId);
    entries.emplace_back("trade_type", "APP");
    return document(entries, true, f);
  }
};

std::unique_ptr<YoowaPayService> YoowaPayService::start(Options options) {
  std::unique_ptr<YoowaPayService> service(new YoowaPayService());
  if (options.tls) {
    service->ca_ = TestCertificates::makeCA("Brenoxa Yoowa Pay Test CA");
    service->server_ = HttpServer::startTLS(TestCertificates::makeServer(*service->ca_));
  } else {
    service->server_ = HttpServer::start(options.port);
  }
  service->state_ = std::make_shared<State>();
  // The options are moved only after their last use above, and before the route exists, so
  // handlers can read them without the lock.
  service->state_->options = std::move(options);
  std::shared_ptr<State> state = service->state_;
  // The handler holds the State and not the service, so the State lasts as long as the handler
  // does.
  service->server_->route("POST", kUnifiedOrderPath, [state](const RecordedRequest& request) {
    Received r;
    Reply reply;
    reply.contentType = "text/xml";
    reply.body = state->answer(request.body, r);
    r.reply = reply.body;
    // answer() locks this mutex itself, so it is taken only afterwards.
    pf::MutexLock lock(state->mutex);
    state->received.push_back(std::move(r));
    return reply;
  });
  service->server_->route("POST", kNotifyPath, Reply{200, "<xml><return_code>SUCCESS</return_code></xml>", "text/xml", {}});
  return service;
}

YoowaPayService::~YoowaPayService() { stop(); }

void YoowaPayService::stop() {
  if (server_) server_->stop();
}

std::string YoowaPayService::unifiedOrderURL() const { return server_->url(kUnifiedOrderPath); }
std::string YoowaPayService::notifyURL() const { return server_->url(kNotifyPath); }

void YoowaPayService::setFaults(const Faults& faults) {
  {
    pf::MutexLock lock(state_->mutex);
    state_->faults = faults;
  }
  // The server carries out the delay, not answer(). A delay of zero removes one set earlier.
  if (faults.delay.count() > 0) {
    Fault fault;
    fault.delay = faults.delay;
    server_->setFault(kUnifiedOrderPath, fault);
  } else {
    server_->clearFault(kUnifiedOrderPath);
  }
}

std::vector<YoowaPayService::Received> YoowaPayService::received() const {
  pf::MutexLock lock(state_->mutex);
  return state_->received;
}

std::optional<YoowaPayService::Order> YoowaPayService::order(const std::string& prepayId) const {
  pf::MutexLock lock(state_->mutex);
  for (const Order& o : state_->orders) {
    if (o.prepayId == prepayId) return o;
  }
  return std::nullopt;
}

std::vector<YoowaPayService::Order> YoowaPayService::orders() const {
  pf::MutexLock lock(state_->mutex);
  return state_->orders;
}

std::string YoowaPayService::sign(const std::map<std::string, std::string>& fields, const std::string& key) {
  // The field names carry no digits, so plain byte order is the API's order.
  std::string text;
  // With key "K", the fields {a: "1", b: "", sign: "X"} give the text "a=1&key=K": the empty value
  // and the signature drop out.
  for (const auto& [name, value] : fields) {
    if (value.empty() || name == "sign") continue;
    text += name + "=" + value + "&";
  }
  text += "key=" + key;
  auto digest = pf::crypto::md5(text.data(), text.size());
  return hexUpper(digest.data(), digest.size());
}

}  // namespace sim
