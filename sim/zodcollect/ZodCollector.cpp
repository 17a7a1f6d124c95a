// DES goes through OpenSSL's low-level API, as OpenSSL 3 keeps it in its
// legacy provider only.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "sim/zodcollect/ZodCollector.h"

#include <openssl/des.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/UniPacket.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"
#include "sim/journal/RequestJournal.h"

namespace sim {
namespace {

using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;
using StringMap = std::map<std::string, std::string>;

constexpr std::size_t kMaxInflated = 32u << 20;

// A request the collection server turns down, with the reason.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& reason) { throw Refused(reason); }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// ---- the TLV shapes the server insists on ----

enum class Kind { Char, Short, Int, Long, String, Map, List, Struct, Bytes };

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Char: return "char";
    case Kind::Short: return "short";
    case Kind::Int: return "int";
    case Kind::Long: return "long";
    case Kind::String: return "string";
    case Kind::Map: return "map";
    case Kind::List: return "list";
    case Kind::Struct: return "struct";
    case Kind::Bytes: return "bytes";
  }
  return "?";
}

bool typeFits(Kind kind, std::uint8_t type) {
  using namespace analyticstaf;
  switch (kind) {
    case Kind::Char: return type == kTlvZero || type == kTlvInt8;
    case Kind::Short: return type == kTlvZero || type == kTlvInt8 || type == kTlvInt16;
    case Kind::Int: return type == kTlvZero || type == kTlvInt8 || type == kTlvInt16 || type == kTlvInt32;
    case Kind::Long:
      return type == kTlvZero || type == kTlvInt8 || type == kTlvInt16 || type == kTlvInt32 || type == kTlvInt64;
    case Kind::String: return type == kTlvString1 || type == kTlvString4;
    case Kind::Map: return type == kTlvMap;
    case Kind::List: return type == kTlvList;
    case Kind::Struct: return type == kTlvStructBegin;
    case Kind::Bytes: return type == kTlvSimpleList;
  }
  return false;
}

// Reads one structure's fields strictly: each tag in turn, of its kind.
class Fields {
 public:
  Fields(TlvInputStream& is, std::string where) : is_(is), where_(std::move(where)) {}

  void expect(std::uint8_t tag, Kind kind) {
    if (is_.buffer().remaining() == 0) refuse(where_ + ": tag " + std::to_string(tag) + " missing");
    const auto head = is_.peekHead();
    if (head.type == analyticstaf::kTlvStructEnd || head.tag != tag) {
      refuse(where_ + ": tag " + std::to_string(tag) + " missing or out of order");
    }
    if (!typeFits(kind, head.type)) {
      refuse(where_ + ": tag " + std::to_string(tag) + " is not a " + kindName(kind) + " (type " +
             std::to_string(head.type) + ")");
    }
  }
  std::int64_t integer(std::uint8_t tag, Kind kind) {
    expect(tag, kind);
    std::int64_t v = 0;
    is_.read(v, tag, true);
    return v;
  }
  std::string text(std::uint8_t tag) {
    expect(tag, Kind::String);
    std::string v;
    is_.read(v, tag, true);
    return v;
  }
  StringMap map(std::uint8_t tag) {
    expect(tag, Kind::Map);
    StringMap v;
    is_.read(v, tag, true);
    return v;
  }
  std::vector<std::uint8_t> bytes(std::uint8_t tag) {
    expect(tag, Kind::Bytes);
    std::vector<std::uint8_t> v;
    is_.read(v, tag, true);
    return v;
  }
  // A list's head and count; the elements follow, each at tag 0.
  std::int32_t list(std::uint8_t tag) {
    expect(tag, Kind::List);
    is_.readHead();
    Fields count(is_, where_ + " list " + std::to_string(tag));
    const std::int64_t n = count.integer(0, Kind::Int);
    if (n < 0) refuse(where_ + ": list " + std::to_string(tag) + " has a negative count");
    return static_cast<std::int32_t>(n);
  }
  // A nested structure's head; end() reads its end mark.
  void beginStruct(std::uint8_t tag) {
    expect(tag, Kind::Struct);
    is_.readHead();
  }
  void endStruct() {
    if (is_.buffer().remaining() == 0) refuse(where_ + ": no end mark");
    const auto head = is_.readHead();
    if (head.type != analyticstaf::kTlvStructEnd) refuse(where_ + ": more fields than it has");
  }
  void endOfInput() {
    if (is_.buffer().remaining() != 0) refuse(where_ + ": bytes follow its last field");
  }

 private:
  TlvInputStream& is_;
  std::string where_;
};

void readAppSession(TlvInputStream& is, std::uint8_t tag, const std::string& where, std::string& sessionId,
                    std::vector<std::string>& events) {
  Fields outer(is, where);
  outer.beginStruct(tag);
  Fields f(is, where + " session");
  sessionId = f.text(0);
  const std::int32_t n = f.list(1);
  for (std::int32_t i = 0; i < n; ++i) {
    Fields e(is, where + " session event");
    events.push_back(e.text(0));
  }
  f.endStruct();
}

std::string readAppInfo(TlvInputStream& is, std::uint8_t tag, const std::string& where) {
  Fields outer(is, where);
  outer.beginStruct(tag);
  Fields f(is, where);
  std::string processName = f.text(0);
  for (std::uint8_t t = 1; t <= 4; ++t) f.text(t);
  f.map(5);
  f.endStruct();
  return processName;
}

void readAttachment(TlvInputStream& is, const std::string& where) {
  Fields outer(is, where);
  outer.beginStruct(0);
  Fields f(is, where);
  f.integer(0, Kind::Char);
  f.text(1);
  f.bytes(2);
  f.endStruct();
}

ZodCollector::ExceptionRecord readException(TlvInputStream& is, const std::string& where) {
  ZodCollector::ExceptionRecord r;
  Fields outer(is, where);
  outer.beginStruct(0);
  Fields f(is, where);
  r.crashType = f.text(0);
  r.cashTime = f.integer(1, Kind::Long);
  r.exceptionType = f.text(2);
  r.causedBy = f.text(3);
  r.excepitonAddress = f.text(4);
  r.threadName = f.text(5);
  r.callStack = f.text(6);
  r.allStacks = f.map(7);
  r.expUid = f.text(8);
  readAppSession(is, 9, where, r.sessionId, r.sessionEvents);
  r.dcount = static_cast<std::int32_t>(f.integer(10, Kind::Int));
  r.userId = f.text(11);
  r.deviceId = f.text(12);
  r.appProcessName = readAppInfo(is, 13, where + " appInfo");
  const std::int32_t images = f.list(14);
  for (std::int32_t i = 0; i < images; ++i) readAppInfo(is, 0, where + " appInfoList");
  r.appInfoCount = static_cast<std::size_t>(images);
  if (f.list(15) != 0) refuse(where + ": tag 15 is not an empty list");
  const std::int32_t attachments = f.list(16);
  for (std::int32_t i = 0; i < attachments; ++i) readAttachment(is, where + " attachment");
  r.attachmentCount = static_cast<std::size_t>(attachments);
  r.valueMap = f.map(17);
  r.userMap = f.map(18);
  r.gatewayIp = f.text(19);
  if (f.integer(20, Kind::Char) != 1) refuse(where + ": tag 20 is not true");
  f.endStruct();
  return r;
}

ZodCollector::Launch readLaunch(TlvInputStream& is, const std::string& where) {
  ZodCollector::Launch l;
  Fields outer(is, where);
  outer.beginStruct(0);
  Fields f(is, where);
  l.startTime = f.integer(0, Kind::Long);
  l.startType = static_cast<std::int32_t>(f.integer(1, Kind::Char));
  l.userid = f.text(2);
  l.proc = f.text(3);
  l.sessionId = f.text(4);
  if (!f.map(5).empty()) refuse(where + ": tag 5 is not an empty map");
  l.gatewayIp = f.text(6);
  const std::int64_t cold = f.integer(7, Kind::Char);
  if (cold != 0 && cold != 1) refuse(where + ": tag 7 is not a boolean");
  l.coldStart = cold == 1;
  f.endStruct();
  return l;
}

// ---- DES and gzip, the stand-in's own ----

std::optional<std::string> des(const std::string& data, const std::string& key, bool encrypt) {
  if (key.size() < 8) return std::nullopt;
  DES_cblock keyBlock;
  DES_cblock iv;
  std::memcpy(keyBlock, key.data(), 8);
  std::memcpy(iv, key.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBlock, &schedule);
  if (encrypt) {
    std::string plain = data;
    const std::size_t pad = 8 - plain.size() % 8;
    plain.append(pad, static_cast<char>(pad));
    std::string out(plain.size(), '\0');
    DES_ncbc_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(out.data()),
                     static_cast<long>(plain.size()), &schedule, &iv, DES_ENCRYPT);
    return out;
  }
  if (data.empty() || data.size() % 8 != 0) return std::nullopt;
  std::string out(data.size(), '\0');
  DES_ncbc_encrypt(reinterpret_cast<const unsigned char*>(data.data()), reinterpret_cast<unsigned char*>(out.data()),
                   static_cast<long>(data.size()), &schedule, &iv, DES_DECRYPT);
  const auto pad = static_cast<unsigned char>(out.back());
  if (pad < 1 || pad > 8) return std::nullopt;
  for (std::size_t i = out.size() - pad; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) != pad) return std::nullopt;
  }
  out.resize(out.size() - pad);
  return out;
}

// Exactly one gzip member, nothing after it, at most kMaxInflated bytes.
bool gunzipOne(const std::string& in, std::string& out, std::string& reason) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    reason = "inflate could not start";
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  out.clear();
  int rc = Z_OK;
  char chunk[16384];
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
    if (out.size() > kMaxInflated) {
      inflateEnd(&zs);
      reason = "the body inflates past 32 MiB";
      return false;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  const uInt left = zs.avail_in;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    reason = "the body is no gzip stream or ends short";
    return false;
  }
  if (left != 0) {
    reason = "bytes follow the gzip member";
    return false;
  }
  return true;
}

std::string gzipOne(const std::string& in) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflate could not start");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// ---- the request ----

void decodeEnvelope(const std::string& body, ZodCollector::Received& r, std::vector<std::uint8_t>& header) {
  if (body.size() < 4) refuse("no length prefix");
  const std::size_t declared = (std::size_t{static_cast<unsigned char>(body[0])} << 24) |
                               (std::size_t{static_cast<unsigned char>(body[1])} << 16) |
                               (std::size_t{static_cast<unsigned char>(body[2])} << 8) |
                               std::size_t{static_cast<unsigned char>(body[3])};
  if (declared != body.size()) refuse("the length prefix is not the body's length");
  TlvInputStream is(body.data() + 4, body.size() - 4);
  Fields f(is, "envelope");
  if (f.integer(1, Kind::Short) != 2) refuse("envelope: version is not 2");
  if (f.integer(2, Kind::Char) != 0) refuse("envelope: packet type is not 0");
  if (f.integer(3, Kind::Int) != 0) refuse("envelope: message type is not 0");
  r.requestId = static_cast<std::int32_t>(f.integer(4, Kind::Int));
  if (f.text(5) != "ZodServer") refuse("envelope: servant is not ZodServer");
  if (f.text(6) != "sync") refuse("envelope: function is not sync");
  const std::vector<std::uint8_t> buffer = f.bytes(7);
  if (f.integer(8, Kind::Int) != 0) refuse("envelope: timeout is not 0");
  if (!f.map(9).empty()) refuse("envelope: the context is not empty");
  if (!f.map(10).empty()) refuse("envelope: the status is not empty");
  f.endOfInput();

  TlvInputStream attributes(buffer.data(), buffer.size());
  Fields a(attributes, "attributes");
  a.expect(0, Kind::Map);
  std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>> map;
  attributes.read(map, 0, true);
  a.endOfInput();
  if (map.size() != 1 || !map.count("detail")) refuse("attributes: not exactly one \"detail\"");
  const auto& inner = map.at("detail");
  if (inner.size() != 1 || !inner.count("zod.RequestPkg")) refuse("attributes: not exactly one zod.RequestPkg");
  header = inner.at("zod.RequestPkg");
}

std::vector<std::uint8_t> decodeHeader(const std::vector<std::uint8_t>& bytes, ZodCollector::Received& r) {
  TlvInputStream is(bytes.data(), bytes.size());
  Fields outer(is, "header");
  outer.beginStruct(0);
  Fields f(is, "header");
  auto& h = r.header;
  const std::int64_t platformId = f.integer(0, Kind::Int);
  h["platformId"] = std::to_string(platformId);
  h["productId"] = f.text(1);
  h["bundleId"] = f.text(2);
  h["productVersion"] = f.text(3);
  h["channel"] = f.text(4);
  h["sdkVersion"] = f.text(5);
  r.cmd = static_cast<std::int32_t>(f.integer(6, Kind::Int));
  h["cmd"] = std::to_string(r.cmd);
  std::vector<std::uint8_t> body = f.bytes(7);
  h["model"] = f.text(8);
  h["hardwareOs"] = f.text(9);
  if (!f.map(10).empty()) refuse("header: reserved (tag 10) is not empty");
  h["sessionId"] = f.text(11);
  h["strategylastUpdateTime"] = std::to_string(f.integer(12, Kind::Long));
  h["sdkId"] = f.text(13);
  h["deviceId"] = f.text(14);
  h["apn"] = f.text(15);
  if (f.integer(16, Kind::Long) != 0) refuse("header: tag 16 is not 0");
  if (!f.text(17).empty()) refuse("header: tag 17 is not empty");
  h["zidev"] = f.text(18);
  for (std::uint8_t t = 19; t <= 21; ++t) {
    if (!f.text(t).empty()) refuse("header: tag " + std::to_string(t) + " is not empty");
  }
  h["networkType"] = f.text(22);
  h["idfv"] = f.text(23);
  f.endStruct();
  outer.endOfInput();

  if (platformId != 2) refuse("header: platform is not 2");
  if (h["sdkId"] != "com.dizizid.ruzar") refuse("header: unknown SDK id");
  if (h["networkType"] != "unknown") refuse("header: network type is not \"unknown\"");
  if (r.cmd != 630 && r.cmd != 640) refuse("header: unknown command " + std::to_string(r.cmd));
  return body;
}

void decodeBody(const std::string& plain, ZodCollector::Received& r) {
  TlvInputStream is(plain.data(), plain.size());
  Fields f(is, r.cmd == 630 ? "630 body" : "640 body");
  if (r.cmd == 630) {
    const std::int32_t n = f.list(0);
    for (std::int32_t i = 0; i < n; ++i) r.records.push_back(readException(is, "record " + std::to_string(i)));
  } else {
    r.userInfoType = static_cast<std::int32_t>(f.integer(0, Kind::Char));
    r.proceName = f.text(1);
    r.deviceId = f.text(2);
    const std::int32_t n = f.list(3);
    for (std::int32_t i = 0; i < n; ++i) r.launches.push_back(readLaunch(is, "launch " + std::to_string(i)));
    r.userInfoValues = f.map(4);
  }
  f.endOfInput();
}

void checkHeaders(const ZodCollector::Received& r) {
  auto header = [&](const char* name) -> std::optional<std::string> {
    auto it = r.headers.find(name);
    if (it == r.headers.end()) return std::nullopt;
    return it->second;
  };
  const auto tls = header("tls");
  if (r.tls && tls != std::optional<std::string>("1")) refuse("an HTTPS request without \"tls\" \"1\"");
  if (!r.tls && tls) refuse("a plain-HTTP request with \"tls\"");
  const std::pair<const char*, const char*> pairs[] = {
      {"pid", "productId"}, {"pver", "productVersion"}, {"bid", "bundleId"}};
  for (const auto& [name, field] : pairs) {
    if (header(name).value_or("") != r.header.at(field)) {
      refuse(std::string("header field \"") + name + "\" differs from the package's " + field);
    }
  }
}

// ---- the reply ----

struct ReplyHeader : analyticstaf::TlvStructBase {
  const ZodCollector::ReplyPlan* plan = nullptr;
  std::int32_t cmd = 0;
  std::string body;
  std::int64_t serverTime = 0;
  std::int8_t result = 0;

  std::string className() const override { return "zod.ResponsePkg"; }
  void writeTo(TlvOutputStream& os) const override {
    os.write(result, 0);
    os.write(cmd, 1);
    if (!body.empty()) os.writeBytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), 2);
    if (plan->gateWayIp) os.write(*plan->gateWayIp, 3);
    os.write(serverTime, 4);
    if (plan->status) os.write(*plan->status, 5);
    if (plan->zidev) os.write(*plan->zidev, 6);
  }
  void readFrom(TlvInputStream&) override { throw std::logic_error("the stand-in only writes replies"); }
};

std::string strategyBytes(const ZodCollector::Strategy& s) {
  TlvOutputStream os;
  os.write(s.enable, 0);
  os.write(s.userInfoEnable, 1);
  os.write(s.queryEnable, 2);
  os.write(s.url, 3);
  os.write(s.expUrl, 4);
  if (s.withKeys) {
    os.writeHead(analyticstaf::kTlvStructBegin, 5);
    os.write(s.encKey, 0);
    os.write(s.encPubKey, 1);
    os.writeHead(analyticstaf::kTlvStructEnd, 0);
  }
  os.write(s.valueMap, 6);
  os.write(s.strategylastUpdateTime, 7);
  const auto bytes = os.bytes();
  return std::string(bytes.begin(), bytes.end());
}

std::string envelope(const ReplyHeader& header, std::int32_t requestId) {
  analyticspkg::UniPacket packet;
  packet.requestId = requestId;
  packet.servantName = "ZodServer";
  packet.funcName = "sync";
  packet.put("detail", header);
  std::vector<std::uint8_t> out;
  packet.encode(out);
  return std::string(out.begin(), out.end());
}

std::string replyFor(const ZodCollector::ReplyPlan& plan, const std::string& key, int result,
                     std::optional<int> command, std::int32_t requestId) {
  ReplyHeader header;
  header.plan = &plan;
  header.result = static_cast<std::int8_t>(result);
  header.serverTime = plan.serverTime ? *plan.serverTime : static_cast<std::int64_t>(pf::Clock::now() * 1000.0);
  if (plan.strategy) {
    header.cmd = 510;
    auto enciphered = des(gzipOne(strategyBytes(*plan.strategy)), key, true);
    if (!enciphered) throw std::runtime_error("the response key is shorter than 8 bytes");
    header.body = *enciphered;
  }
  if (command) header.cmd = *command;
  return envelope(header, requestId);
}

// Texts as they came may hold any bytes; the journal's JSON takes UTF-8
// only, so bad sequences become U+FFFD.
pf::Value printable(const std::string& text) {
  if (pf::text::isValidUtf8(text)) return text;
  return pf::text::fromUtf16(pf::text::toUtf16(text));
}

pf::Value stringMapValue(const StringMap& map) {
  pf::Value v = pf::Value::dictionary();
  for (const auto& [k, val] : map) v.set(printable(k).string(), printable(val));
  return v;
}

}  // namespace

struct ZodCollector::State {
  bool tls = false;
  std::string responseKey;
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<std::string> requestKeys;
  ReplyPlan plan;
  Faults faults;
  std::vector<Received> received;
  std::shared_ptr<RequestJournal> journal;
};

std::optional<std::string> ZodCollector::desDecrypt(const std::string& data, const std::string& key) {
  return des(data, key, false);
}

std::optional<std::string> ZodCollector::desEncrypt(const std::string& data, const std::string& key) {
  return des(data, key, true);
}

ZodCollector::Received ZodCollector::decode(const RecordedRequest& request, bool tls,
                                            const std::vector<std::string>& requestKeys) {
  Received r;
  r.tls = tls;
  for (const auto& [name, value] : request.headers) r.headers.emplace(lower(name), value);
  try {
    if (request.method != "POST") refuse("method " + request.method + " instead of POST");
    std::vector<std::uint8_t> headerBytes;
    decodeEnvelope(request.body, r, headerBytes);
    const std::vector<std::uint8_t> sealed = decodeHeader(headerBytes, r);
    checkHeaders(r);
    if (sealed.empty()) refuse("the header carries no body");
    const std::string sealedText(sealed.begin(), sealed.end());
    std::string plain;
    std::string reason = "the body deciphers with no known request key";
    bool opened = false;
    for (const std::string& key : requestKeys) {
      auto zipped = des(sealedText, key, false);
      if (!zipped) continue;
      if (gunzipOne(*zipped, plain, reason)) {
        r.requestKey = key;
        opened = true;
        break;
      }
    }
    if (!opened) refuse(reason);
    decodeBody(plain, r);
    r.accepted = true;
  } catch (const Refused& e) {
    r.reason = e.what();
  } catch (const std::exception& e) {
    r.reason = std::string("malformed: ") + e.what();
  }
  return r;
}

std::string ZodCollector::replyBody(const ReplyPlan& plan, const std::string& key) {
  return replyFor(plan, key, plan.result, std::nullopt, 0);
}

std::string ZodCollector::describe(const Received& r) {
  pf::Value v = pf::Value::dictionary();
  v.set("accepted", r.accepted);
  if (!r.accepted) v.set("reason", printable(r.reason));
  v.set("cmd", r.cmd);
  v.set("header", stringMapValue(r.header));
  if (r.cmd == 630 && r.accepted) {
    pf::Value records = pf::Value::array();
    for (const auto& e : r.records) {
      pf::Value one = pf::Value::dictionary();
      one.set("crashType", printable(e.crashType));
      one.set("cashTime", e.cashTime);
      one.set("exceptionType", printable(e.exceptionType));
      one.set("causedBy", printable(e.causedBy));
      one.set("threadName", printable(e.threadName));
      one.set("expUid", printable(e.expUid));
      one.set("dcount", e.dcount);
      one.set("userId", printable(e.userId));
      one.set("deviceId", printable(e.deviceId));
      one.set("appInfoCount", static_cast<std::int64_t>(e.appInfoCount));
      one.set("valueMap", stringMapValue(e.valueMap));
      one.set("userMap", stringMapValue(e.userMap));
      one.set("gatewayIp", printable(e.gatewayIp));
      records.push(one);
    }
    v.set("records", records);
  } else if (r.cmd == 640 && r.accepted) {
    v.set("type", r.userInfoType);
    v.set("proceName", printable(r.proceName));
    v.set("deviceId", printable(r.deviceId));
    pf::Value launches = pf::Value::array();
    for (const auto& l : r.launches) {
      pf::Value one = pf::Value::dictionary();
      one.set("startTime", l.startTime);
      one.set("startType", l.startType);
      one.set("userid", printable(l.userid));
      one.set("proc", printable(l.proc));
      one.set("sessionId", printable(l.sessionId));
      one.set("coldStart", l.coldStart);
      launches.push(one);
    }
    v.set("launches", launches);
    v.set("valueMap", stringMapValue(r.userInfoValues));
  }
  return pf::JSONSerialization::write(v);
}

std::unique_ptr<ZodCollector> ZodCollector::start(Options options) {
  std::unique_ptr<ZodCollector> collector(new ZodCollector());
  auto state = std::make_shared<State>();
  state->tls = options.identity != nullptr;
  state->responseKey = options.responseKey;
  state->requestKeys.push_back(options.requestKey);
  collector->state_ = state;
  if (options.identity) {
    if (options.port != 0) throw std::invalid_argument("an HTTPS collector takes an ephemeral port");
    collector->server_ = HttpServer::startTLS(options.identity);
  } else {
    collector->server_ = HttpServer::start(options.port);
  }
  std::weak_ptr<State> weak = state;
  collector->server_->route("POST", kSyncPath, [weak](const RecordedRequest& request) {
    Reply reply;
    reply.contentType = "application/octet-stream";
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
      reply.status = 503;
      return reply;
    }
    std::vector<std::string> keys;
    ReplyPlan plan;
    Faults faults;
    std::shared_ptr<RequestJournal> journal;
    {
      std::lock_guard lock(state->mutex);
      keys = state->requestKeys;
      plan = state->plan;
      faults = state->faults;
      journal = state->journal;
    }
    Received r = decode(request, state->tls, keys);
    if (journal) journal->record({"zod-collector", "POST", kSyncPath, request.query, describe(r)});

    std::string key = state->responseKey;
    if (faults.wrongKey) key = key == "Wr0ngKey" ? "0therKey" : "Wr0ngKey";
    try {
      if (!r.accepted) {
        ReplyPlan refusal;
        refusal.status = plan.status;
        reply.body = replyFor(refusal, key, kRefusedResult, faults.unregisteredCommand, r.requestId);
      } else {
        reply.body = replyFor(plan, key, plan.result, faults.unregisteredCommand, r.requestId);
      }
    } catch (const std::exception& e) {
      reply.status = 500;
      reply.body = e.what();
    }
    if (faults.threeByteBody) reply.body = "abc";
    if (faults.garbage) reply.body = std::string("\x00\x00\x00\x10\xff\xfe\xfd\x01garbage!", 16);
    {
      std::lock_guard lock(state->mutex);
      state->received.push_back(std::move(r));
    }
    state->cv.notify_all();
    return reply;
  });
  return collector;
}

ZodCollector::~ZodCollector() { stop(); }

void ZodCollector::stop() {
  if (server_) server_->stop();
}

std::string ZodCollector::syncURL() const { return server_->url(kSyncPath); }

void ZodCollector::setReply(ReplyPlan plan) {
  std::lock_guard lock(state_->mutex);
  if (plan.strategy && plan.strategy->withKeys && plan.strategy->encKey.size() >= 8 &&
      std::find(state_->requestKeys.begin(), state_->requestKeys.end(), plan.strategy->encKey) ==
          state_->requestKeys.end()) {
    // The client enciphers with a key the server handed out.
    state_->requestKeys.push_back(plan.strategy->encKey);
  }
  state_->plan = std::move(plan);
}

void ZodCollector::setFaults(Faults faults) {
  {
    std::lock_guard lock(state_->mutex);
    state_->faults = faults;
  }
  Fault fault;
  fault.status = faults.httpStatus;
  fault.delay = faults.noAnswer ? std::chrono::hours(24) : faults.delay;
  fault.dropConnection = faults.dropConnection;
  if (fault.status || fault.delay.count() > 0 || fault.dropConnection) {
    server_->setFault(kSyncPath, fault);
  } else {
    server_->clearFault(kSyncPath);
  }
}

void ZodCollector::acceptRequestKey(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  if (std::find(state_->requestKeys.begin(), state_->requestKeys.end(), key) == state_->requestKeys.end()) {
    state_->requestKeys.push_back(key);
  }
}

std::vector<ZodCollector::Received> ZodCollector::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<ZodCollector::Received> ZodCollector::accepted(std::int32_t cmd) const {
  std::vector<Received> out;
  for (auto& r : received()) {
    if (r.accepted && r.cmd == cmd) out.push_back(std::move(r));
  }
  return out;
}

bool ZodCollector::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

void ZodCollector::setJournal(std::shared_ptr<RequestJournal> journal) {
  std::lock_guard lock(state_->mutex);
  state_->journal = std::move(journal);
}

std::string ZodCollector::rawReply(Framing framing) const {
  ReplyPlan plan;
  {
    std::lock_guard lock(state_->mutex);
    plan = state_->plan;
  }
  const std::string body = replyBody(plan, state_->responseKey);
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
  if (framing == Framing::WrongContentLength) {
    // Chunked framing carries the body whole; the declared length is off by one.
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    out += "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n";
    out += std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  } else {
    out += "\r\n" + body;
  }
  return out;
}

}  // namespace sim
