// The crash collection stand-in's side of a request: the strict TLV walk of
// envelope, header and bodies over its own TLV reader, and its own DES and
// gunzip.
// DES goes through OpenSSL's low-level API, as OpenSSL 3 keeps it in its
// legacy provider only.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "sim/zodcollect/ZodCollector.h"

#include <openssl/des.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "sim/zodcollect/internal/CollectTlv.h"

namespace sim {
namespace {

using TlvReader = zodwire::Reader;
using StringMap = std::map<std::string, std::string>;

// Compared after each chunk of output, not at the end, so a small body that inflates enormously is
// given up at most one 16 KiB chunk past this size.
constexpr std::size_t kMaxInflated = 32u << 20;

// A request the collection server turns down, with the reason.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Leaves the walk from whatever depth it has reached; decode() catches it and keeps the text as
// the request's reason. What was written into Received before the throw stays there.
[[noreturn]] void refuse(const std::string& reason) { throw Refused(reason); }

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char holds for bytes from 0x80 up. The lookups in checkHeaders() use lower-case names and rely
// on this.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// ---- the TLV shapes the server insists on ----

enum class Kind { Char, Short, Int, Long, String, Map, List, Struct, Bytes };

// Serves the text of refusals only; typeFits() makes the decision.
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

// An integer may come in any type narrower than its own, or as the zero type.
bool typeFits(Kind kind, std::uint8_t type) {
  using namespace zodwire;
  // The value 5 of a Long may thus come as kInt8, and 0 as kZero with no payload at all. The
  // reverse is refused: a Char sent as kInt16 does not fit, however small its value.
  switch (kind) {
    case Kind::Char: return type == kZero || type == kInt8;
    case Kind::Short: return type == kZero || type == kInt8 || type == kInt16;
    case Kind::Int: return type == kZero || type == kInt8 || type == kInt16 || type == kInt32;
    case Kind::Long: return type == kZero || type == kInt8 || type == kInt16 || type == kInt32 || type == kInt64;
    case Kind::String: return type == kText1 || type == kText4;
    case Kind::Map: return type == kMap;
    case Kind::List: return type == kList;
    case Kind::Struct: return type == kStructBegin;
    case Kind::Bytes: return type == kBytes;
  }
  return false;
}

// Reads one structure's fields strictly: each tag in turn, of its kind.
class Fields {
 public:
  // Keeps a reference to the reader, so several Fields over one reader share its position: what a
  // nested one reads, the outer one has passed as well. `where` only names the place in refusals.
  Fields(TlvReader& is, std::string where) : is_(is), where_(std::move(where)) {}

  // Looks at the head without taking it; the caller takes it with next(). The end mark is tested
  // before the kind, so a structure that stops early is reported as lacking the tag, not as having
  // a field of the wrong type.
  void expect(std::uint8_t tag, Kind kind) {
    if (is_.remaining() == 0) refuse(where_ + ": tag " + std::to_string(tag) + " missing");
    const auto head = is_.peek();
    if (head.type == zodwire::kStructEnd || head.tag != tag) {
      refuse(where_ + ": tag " + std::to_string(tag) + " missing or out of order");
    }
    if (!typeFits(kind, head.type)) {
      refuse(where_ + ": tag " + std::to_string(tag) + " is not a " + kindName(kind) + " (type " +
             std::to_string(head.type) + ")");
    }
  }
  // The kind bounds the result as well as the type: an Int comes from at most four bytes and a
  // Char from at most one, so the callers' casts to 32 bits lose nothing.
  std::int64_t integer(std::uint8_t tag, Kind kind) {
    expect(tag, kind);
    return is_.integer(is_.next().type);
  }
  std::string text(std::uint8_t tag) {
    expect(tag, Kind::String);
    return is_.text(is_.next().type);
  }
  // A repeated key still consumes its entry, which keeps the reader in step with the count. The
  // result is empty only for a count of 0, so callers can test empty() to insist on an empty map.
  StringMap map(std::uint8_t tag) {
    StringMap v;
    const std::int64_t n = mapHead(tag);
    for (std::int64_t i = 0; i < n; ++i) {
      Fields entry(is_, where_ + " map " + std::to_string(tag));
      std::string key = entry.text(0);
      std::string value = entry.text(1);
      v.emplace(std::move(key), std::move(value));  // a repeated key keeps its first value
    }
    return v;
  }
  // A map's head and count; the entries follow, keys at tag 0, values at 1.
  std::int64_t mapHead(std::uint8_t tag) {
    // The caller must read exactly the returned number of entries before it asks for the next tag,
    // since nothing here skips them.
    expect(tag, Kind::Map);
    is_.next();
    return count(tag, "map");
  }
  // A byte array: the inner head 0x00, the length at tag 0, the bytes.
  std::string bytes(std::uint8_t tag) {
    expect(tag, Kind::Bytes);
    is_.next();
    // The reader would throw at the end of input by itself; testing first gives a reason that
    // names the field.
    if (is_.remaining() == 0) refuse(where_ + ": bytes " + std::to_string(tag) + " end at their head");
    const auto inner = is_.next();
    if (inner.type != zodwire::kInt8 || inner.tag != 0) {
      refuse(where_ + ": bytes " + std::to_string(tag) + " without their inner head");
    }
    const std::int64_t n = count(tag, "bytes");
    // count() has ruled out negative values, so the cast keeps the number. With 10 bytes left, a
    // length of 11 is refused here before anything is copied.
    if (static_cast<std::uint64_t>(n) > is_.remaining()) {
      refuse(where_ + ": bytes " + std::to_string(tag) + " run past the end");
    }
    return is_.raw(static_cast<std::size_t>(n));
  }
  // A list's head and count; the elements follow, each at tag 0.
  std::int32_t list(std::uint8_t tag) {
    expect(tag, Kind::List);
    is_.next();
    // The count was read as an Int and is not negative, so it fits 32 bits. It isn't compared with
    // the bytes left; a count that is too high fails when an element's head is missing.
    return static_cast<std::int32_t>(count(tag, "list"));
  }
  // A nested structure's head; end() reads its end mark.
  void beginStruct(std::uint8_t tag) {
    expect(tag, Kind::Struct);
    is_.next();
  }
  // Call it after the last field the structure may have: a further field there is refused instead
  // of skipped.
  void endStruct() {
    if (is_.remaining() == 0) refuse(where_ + ": no end mark");
    const auto head = is_.next();
    if (head.type != zodwire::kStructEnd) refuse(where_ + ": more fields than it has");
  }
  // For the outermost level, which has no end mark to close it; a nested structure is closed by
  // endStruct().
  void endOfInput() {
    if (is_.remaining() != 0) refuse(where_ + ": bytes follow its last field");
  }

 private:
  // The count of a map, list or byte array: an int at tag 0, not negative.
  std::int64_t count(std::uint8_t tag, const char* what) {
    // The count is itself a field and follows the container's head on the same reader. For
    // example, 300 entries come as a kInt16 at tag 0 with the bytes 01 2C.
    Fields inner(is_, where_ + " " + what + " " + std::to_string(tag));
    const std::int64_t n = inner.integer(0, Kind::Int);
    if (n < 0) refuse(where_ + ": " + what + " " + std::to_string(tag) + " has a negative count");
    return n;
  }

  TlvReader& is_;
  std::string where_;
};

// `outer` opens the structure at the caller's tag and `f` reads inside it, with a longer name for
// refusals. After the end mark the caller's own Fields carries on at its next tag.
void readAppSession(TlvReader& is, std::uint8_t tag, const std::string& where, std::string& sessionId,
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

// Serves both the single structure at tag 13 and the elements of list 14, which sit at tag 0. Tags
// 1 to 5 are read for their type and order, then dropped; only the process name is returned.
std::string readAppInfo(TlvReader& is, std::uint8_t tag, const std::string& where) {
  Fields outer(is, where);
  outer.beginStruct(tag);
  Fields f(is, where);
  std::string processName = f.text(0);
  for (std::uint8_t t = 1; t <= 4; ++t) f.text(t);
  f.map(5);
  f.endStruct();
  return processName;
}

// Nothing is kept of an attachment; each field is still read, because the reader can reach the
// next element only by passing through this one.
void readAttachment(TlvReader& is, const std::string& where) {
  Fields outer(is, where);
  outer.beginStruct(0);
  Fields f(is, where);
  f.integer(0, Kind::Char);
  f.text(1);
  f.bytes(2);
  f.endStruct();
}

// The statements follow the order of the tags on the wire, including the helpers that read from
// `is` directly, so moving one breaks the walk. A refusal midway drops this record, while those
// already added to Received stay.
ZodCollector::ExceptionRecord readException(TlvReader& is, const std::string& where) {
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
  // Since only a count of 0 passes, there are no elements to read before tag 16.
  if (f.list(15) != 0) refuse(where + ": tag 15 is not an empty list");
  const std::int32_t attachments = f.list(16);
  for (std::int32_t i = 0; i < attachments; ++i) readAttachment(is, where + " attachment");
  r.attachmentCount = static_cast<std::size_t>(attachments);
  r.valueMap = f.map(17);
  r.userMap = f.map(18);
  r.gatewayIp = f.text(19);
  // A false value arrives as the zero type, which a Char allows, so the value has to be tested
  // apart from the type.
  if (f.integer(20, Kind::Char) != 1) refuse(where + ": tag 20 is not true");
  f.endStruct();
  return r;
}

ZodCollector::Launch readLaunch(TlvReader& is, const std::string& where) {
  ZodCollector::Launch l;
  Fields outer(is, where);
  outer.beginStruct(0);
  Fields f(is, where);
  l.startTime = f.integer(0, Kind::Long);
  l.startType = static_cast<std::int32_t>(f.integer(1, Kind::Char));
  l.userid = f.text(2);
  l.proc = f.text(3);
  l.sessionId = f.text(4);
  // The map is read through before the test, so a malformed entry is reported as such and not as a
  // map that should be empty.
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
  // Only the first 8 bytes of a longer key count; the rest is ignored, both here and in the IV.
  if (key.size() < 8) return std::nullopt;
  DES_cblock keyBlock;
  DES_cblock iv;
  std::memcpy(keyBlock, key.data(), 8);
  // A fresh copy for each call, as DES_ncbc_encrypt writes the last cipher block back into the IV
  // it is given.
  std::memcpy(iv, key.data(), 8);
  DES_key_schedule schedule;
  // The unchecked variant accepts keys with wrong parity bits or on the weak-key list, so text of
  // 8 bytes works as a key.
  DES_set_key_unchecked(&keyBlock, &schedule);
  if (encrypt) {
    std::string plain = data;
    // The padding is 1 to 8 bytes, never none: 13 bytes gain 3 and become 16, while 16 bytes gain
    // a full block of 8 and become 24.
    const std::size_t pad = 8 - plain.size() % 8;
    plain.append(pad, static_cast<char>(pad));
    std::string out(plain.size(), '\0');
    DES_ncbc_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(out.data()),
                     static_cast<long>(plain.size()), &schedule, &iv, DES_ENCRYPT);
    return out;
  }
  // Even empty text enciphers to one block, so empty input is no valid cipher text. The test also
  // makes sure that out.back() below has a byte to read.
  if (data.empty() || data.size() % 8 != 0) return std::nullopt;
  std::string out(data.size(), '\0');
  DES_ncbc_encrypt(reinterpret_cast<const unsigned char*>(data.data()), reinterpret_cast<unsigned char*>(out.data()),
                   static_cast<long>(data.size()), &schedule, &iv, DES_DECRYPT);
  const auto pad = static_cast<unsigned char>(out.back());
  if (pad < 1 || pad > 8) return std::nullopt;
  // A last byte of 3 requires the last three bytes all to be 3. A wrong key usually fails here but
  // can pass by chance, for instance when the last byte comes out as 1, so decode() also needs the
  // result to inflate.
  for (std::size_t i = out.size() - pad; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) != pad) return std::nullopt;
  }
  out.resize(out.size() - pad);
  return out;
}

// Exactly one gzip member, nothing after it, at most kMaxInflated bytes.
bool gunzipOne(const std::string& in, std::string& out, std::string& reason) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only a gzip wrapper; raw deflate data or a zlib
  // header is an error.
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
    // avail_out is what inflate left unused, so the difference is what it wrote: 20000 bytes of
    // output come as 16384 and then 3616.
    out.append(chunk, sizeof chunk - zs.avail_out);
    if (out.size() > kMaxInflated) {
      // Every way out after a successful start has to call inflateEnd, or zlib's state leaks.
      inflateEnd(&zs);
      reason = "the body inflates past 32 MiB";
      return false;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  // inflate stops at the end of the member, so whatever follows, even a second gzip member, is
  // still counted here.
  const uInt left = zs.avail_in;
  inflateEnd(&zs);
  // A stream cut short never reaches Z_STREAM_END: once its input is used up, inflate can make no
  // progress and returns Z_BUF_ERROR.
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

// ---- the request ----

void decodeEnvelope(const std::string& body, ZodCollector::Received& r, std::string& header) {
  // Checks the outer wrapping and hands back the bytes of the inner package, which decodeHeader()
  // reads next. `header` is set only after all the checks have passed.
  if (body.size() < 4) refuse("no length prefix");
  // Big-endian, and the prefix counts its own four bytes: a body of 300 bytes starts with 00 00 01
  // 2C. Without the unsigned char casts a byte such as 0xC8 would be sign-extended and spoil the
  // higher bits.
  const std::size_t declared = (std::size_t{static_cast<unsigned char>(body[0])} << 24) |
                               (std::size_t{static_cast<unsigned char>(body[1])} << 16) |
                               (std::size_t{static_cast<unsigned char>(body[2])} << 8) |
                               std::size_t{static_cast<unsigned char>(body[3])};
  if (declared != body.size()) refuse("the length prefix is not the body's length");
  TlvReader is(body.data() + 4, body.size() - 4);
  Fields f(is, "envelope");
  // The envelope's tags start at 1, not 0.
  if (f.integer(1, Kind::Short) != 2) refuse("envelope: version is not 2");
  if (f.integer(2, Kind::Char) != 0) refuse("envelope: packet type is not 0");
  if (f.integer(3, Kind::Int) != 0) refuse("envelope: message type is not 0");
  r.requestId = static_cast<std::int32_t>(f.integer(4, Kind::Int));
  if (f.text(5) != "ZodServer") refuse("envelope: servant is not ZodServer");
  if (f.text(6) != "sync") refuse("envelope: function is not sync");
  const std::string buffer = f.bytes(7);
  if (f.integer(8, Kind::Int) != 0) refuse("envelope: timeout is not 0");
  if (!f.map(9).empty()) refuse("envelope: the context is not empty");
  if (!f.map(10).empty()) refuse("envelope: the status is not empty");
  f.endOfInput();

  // The attributes: a map from name to a map from type name to bytes.
  TlvReader attributes(buffer.data(), buffer.size());
  Fields a(attributes, "attributes");
  std::map<std::string, std::map<std::string, std::string>> map;
  // Two levels of maps share one reader, so each inner map has to be read to its end before the
  // next name.
  const std::int64_t names = a.mapHead(0);
  for (std::int64_t i = 0; i < names; ++i) {
    Fields entry(attributes, "attributes");
    std::string name = entry.text(0);
    std::map<std::string, std::string> types;
    const std::int64_t n = entry.mapHead(1);
    for (std::int64_t j = 0; j < n; ++j) {
      Fields typed(attributes, "attribute " + name);
      std::string type = typed.text(0);
      std::string bytes = typed.bytes(1);
      types.emplace(std::move(type), std::move(bytes));
    }
    map.emplace(std::move(name), std::move(types));
  }
  a.endOfInput();
  if (map.size() != 1 || !map.count("detail")) refuse("attributes: not exactly one \"detail\"");
  const auto& inner = map.at("detail");
  if (inner.size() != 1 || !inner.count("zod.RequestPkg")) refuse("attributes: not exactly one zod.RequestPkg");
  header = inner.at("zod.RequestPkg");
}

// Returns the body at tag 7 still enciphered. Fields go into `r` as they are read, so a refused
// request shows its header up to the point of refusal.
std::string decodeHeader(const std::string& bytes, ZodCollector::Received& r) {
  TlvReader is(bytes.data(), bytes.size());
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
  std::string body = f.bytes(7);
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
  // `outer` and `f` share the reader, so this looks just past the end mark that `f` has read.
  outer.endOfInput();

  // These values are tested once the whole structure has been read, so an error of shape is
  // reported first and r.header is complete by now.
  if (platformId != 2) refuse("header: platform is not 2");
  if (h["sdkId"] != "com.dizizid.ruzar") refuse("header: unknown SDK id");
  if (h["networkType"] != "unknown") refuse("header: network type is not \"unknown\"");
  // decodeBody() depends on this: it reads whatever is not 630 as a 640 body.
  if (r.cmd != 630 && r.cmd != 640) refuse("header: unknown command " + std::to_string(r.cmd));
  return body;
}

void decodeBody(const std::string& plain, ZodCollector::Received& r) {
  TlvReader is(plain.data(), plain.size());
  Fields f(is, r.cmd == 630 ? "630 body" : "640 body");
  if (r.cmd == 630) {
    const std::int32_t n = f.list(0);
    // An empty list is accepted and leaves no records. The index in the reason counts from 0.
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

// Must run after decodeHeader(): at() throws for a name that isn't in r.header, and the three used
// here are stored there.
void checkHeaders(const ZodCollector::Received& r) {
  auto header = [&](const char* name) -> std::optional<std::string> {
    auto it = r.headers.find(name);
    if (it == r.headers.end()) return std::nullopt;
    return it->second;
  };
  const auto tls = header("tls");
  // A missing header compares as unequal to "1", so absence and a wrong value are both refused.
  // Over plain HTTP the mere presence of "tls" is refused, whatever it holds.
  if (r.tls && tls != std::optional<std::string>("1")) refuse("an HTTPS request without \"tls\" \"1\"");
  if (!r.tls && tls) refuse("a plain-HTTP request with \"tls\"");
  const std::pair<const char*, const char*> pairs[] = {
      {"pid", "productId"}, {"pver", "productVersion"}, {"bid", "bundleId"}};
  for (const auto& [name, field] : pairs) {
    // A missing header counts as an empty one, so it passes only when the package's field is empty
    // too.
    if (header(name).value_or("") != r.header.at(field)) {
      refuse(std::string("header field \"") + name + "\" differs from the package's " + field);
    }
  }
}

}  // namespace

std::optional<std::string> ZodCollector::desDecrypt(const std::string& data, const std::string& key) {
  return des(data, key, false);
}

std::optional<std::string> ZodCollector::desEncrypt(const std::string& data, const std::string& key) {
  return des(data, key, true);
}

// Works from the outside in: the envelope yields the header, the header yields the command and the
// sealed body, and only then can the body be opened and read. Refusals end up in `reason`, and
// `accepted` is set last, after every check.
ZodCollector::Received ZodCollector::decode(const RecordedRequest& request, bool tls,
                                            const std::vector<std::string>& requestKeys) {
  Received r;
  r.tls = tls;
  // emplace keeps the first value when two names differ only in case.
  for (const auto& [name, value] : request.headers) r.headers.emplace(lower(name), value);
  try {
    if (request.method != "POST") refuse("method " + request.method + " instead of POST");
    std::string headerBytes;
    decodeEnvelope(request.body, r, headerBytes);
    const std::string sealed = decodeHeader(headerBytes, r);
    checkHeaders(r);
    // Tested before the keys are tried; otherwise an empty body would be blamed on the keys.
    if (sealed.empty()) refuse("the header carries no body");
    std::string plain;
    // This text stands only if no key gives valid padding. Once one does and the result fails to
    // inflate, gunzipOne() replaces it with its own reason.
    std::string reason = "the body deciphers with no known request key";
    bool opened = false;
    // Keys are tried in order, and the first that both deciphers and inflates is recorded.
    // gunzipOne() clears `plain` before it writes, so a failed try leaves nothing behind for the
    // next.
    for (const std::string& key : requestKeys) {
      auto zipped = des(sealed, key, false);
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
    // Refused is itself a std::exception, so its handler must come first, or each refusal would be
    // labelled "malformed".
    r.reason = e.what();
  } catch (const std::exception& e) {
    r.reason = std::string("malformed: ") + e.what();
  }
  return r;
}

}  // namespace sim
