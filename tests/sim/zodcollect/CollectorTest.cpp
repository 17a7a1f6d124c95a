// The crash collection server stand-in: what it refuses (each rule of the
// collection server, one case each) and what it records and writes to the
// journal.
#include "sim/zodcollect/ZodCollector.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <vector>

#include "Zod/ZodEncryptUtil.h"
#include "Zod/ZodZipUtil.h"
#include "Zod/protocol/internal/ZodReqDataPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/UniPacket.h"
#include "sim/journal/RequestJournal.h"
#include "tests/support/TestSupport.h"

namespace sim {
namespace {

using analyticstaf::TlvOutputStream;
using StringMap = std::map<std::string, std::string>;

// Eight bytes, the length of a DES key. Drafts are sealed under it unless a case sets another key,
// and the tests hand it to the collector as a request key it knows.
constexpr const char* kKey = "Rq8bytes";

// One field of a structure: its tag and how it is written.
struct Field {
  // Kept beside the writer, which has its own copy of the tag, so that without() and replaced()
  // can find a field without running it. Changing only this member would not change the bytes
  // written.
  int tag;
  std::function<void(TlvOutputStream&)> write;
};
using Fields = std::vector<Field>;

// The value is captured by copy, here and in the helpers below, because the field is written long
// after the call that made it has returned.
Field text(int tag, std::string v) {
  return {tag, [tag, v](TlvOutputStream& os) { os.write(v, static_cast<std::uint8_t>(tag)); }};
}
// Serves for integers of every width and for booleans: the launch time, the command and the
// cold-start flag all come from here. A boolean is therefore given as 0 or 1, and 2 makes a
// malformed one.
Field number(int tag, std::int64_t v) {
  return {tag, [tag, v](TlvOutputStream& os) { os.write(v, static_cast<std::uint8_t>(tag)); }};
}
Field map(int tag, StringMap v = {}) {
  return {tag, [tag, v](TlvOutputStream& os) { os.write(v, static_cast<std::uint8_t>(tag)); }};
}
// The fields go out in the order given, with no sorting or checking, so a case can leave out, swap
// or add tags. The closing head has tag 0 whatever the tag of the structure.
void writeStruct(TlvOutputStream& os, int tag, const Fields& fields) {
  os.writeHead(analyticstaf::kTlvStructBegin, static_cast<std::uint8_t>(tag));
  for (const Field& f : fields) f.write(os);
  os.writeHead(analyticstaf::kTlvStructEnd, 0);
}
// A field written by hand: its head, then `after` as it stands.
Field raw(int tag, std::uint8_t type, std::string after) {
  // The type and the bytes after the head are independent, so the head can promise what the bytes
  // do not hold. Nothing is added: `after` must bring its own length or count where the type calls
  // for one.
  return {tag, [tag, type, after](TlvOutputStream& os) {
            os.writeHead(type, static_cast<std::uint8_t>(tag));
            os.buffer().writeBuf(after.data(), after.size());
          }};
}
Field structure(int tag, Fields fields) {
  return {tag, [tag, fields](TlvOutputStream& os) { writeStruct(os, tag, fields); }};
}
// The list's head is followed by the element count, written as an integer with tag 0, and then by
// each element as a structure with tag 0. An empty `elements` leaves just the head and a count of
// 0.
Field structList(int tag, std::vector<Fields> elements) {
  return {tag, [tag, elements](TlvOutputStream& os) {
            os.writeHead(analyticstaf::kTlvList, static_cast<std::uint8_t>(tag));
            os.write(static_cast<std::int32_t>(elements.size()), 0);
            for (const Fields& e : elements) writeStruct(os, 0, e);
          }};
}

// Tags 0 to 5, each once and in order. The collector refuses a field beyond the sixth, so a new
// one here would break every record that holds this structure.
Fields appInfo() {
  return {text(0, "brenoxa"), text(1, "x86_64"), text(2, "UUID"), text(3, "0x1000"), text(4, "3.1.4"), map(5)};
}
// Tags 0 to 20 without a gap, as the collector checks them in order. Two values are fixed by its
// rules: the list at tag 15 must be empty and tag 20 must be true. The application structure
// appears twice, alone at tag 13 and as the one element of the list at tag 14.
Fields record() {
  return {text(0, "100"), number(1, 1'800'000'000'000), text(2, "SIGABRT"), text(3, "abort() called"),
          text(4, "0x0"), text(5, "main"), text(6, "0 brenoxa 0x1000"), map(7, {{"main", "0 brenoxa"}}),
          text(8, "uid-1"), structure(9, {text(0, "session-1"), structList(1, {})}), number(10, 0),
          text(11, "user-7"), text(12, "device-1"), structure(13, appInfo()), structList(14, {appInfo()}),
          structList(15, {}), structList(16, {}), map(17, {{"A23", "3.1.4"}}), map(18), text(19, "10.0.0.1"),
          number(20, 1)};
}
// Tags 0 to 7 in order. The last is the cold-start flag, which must be 0 or 1.
Fields launch() {
  return {number(0, 1'800'000'000'000), number(1, 1), text(2, "user-7"), text(3, "brenoxa"),
          text(4, "session-1"), map(5), text(6, ""), number(7, 1)};
}

// A request with every part open to change.
struct Draft {
  // The defaults together make a crash request that is accepted over plain HTTP, so a test changes
  // only what it is about.
  std::string method = "POST";
  bool tls = false;       // sends "tls" "1"
  // build() does not look at this: the test passes it to decode() as the transport. Being separate
  // from `tls`, it lets the header and the transport contradict each other.
  bool overTls = false;   // came over HTTPS
  // These must equal the product id, version and bundle id that build() writes at tags 1, 3 and 2
  // of the packet's header; a change on one side alone gets the request refused.
  std::vector<std::pair<std::string, std::string>> httpHeaders{
      {"pid", "app-42"}, {"pver", "3.1.4"}, {"bid", "com.brenoxa.ordering"}};
  // Also picks the body: 640 sends `launches`, anything else sends `records`. Setting launches
  // without setting 640 has no effect.
  int cmd = 630;
  std::vector<Fields> records{record()};
  std::vector<Fields> launches{launch(), launch()};
  std::string bodyTail;  // after the body's last field
  std::string key = kKey;
  bool gzip = true;
  // Added before the encryption, so the collector meets it only after it has deciphered the body.
  std::string zipTail;   // after the gzip member
  // Runs on the finished list of header fields, just before they are encoded, so it can remove,
  // reorder or replace any of them, the sealed body at tag 7 included.
  std::function<void(Fields&)> header = [](Fields&) {};
  std::string servant = "ZodServer";
  std::string typeName = "zod.RequestPkg";
  bool secondAttribute = false;
  // Added to the true length of the packet in its first four bytes; the packet itself keeps its
  // size.
  int prefixDelta = 0;
};

// An unknown command such as 650 gets the layout of a crash body, so the command number is what is
// wrong with it. The tail is appended as raw bytes behind the encoded fields.
std::string plainBody(const Draft& s) {
  TlvOutputStream os;
  if (s.cmd == 640) {
    os.write(std::int8_t{1}, 0);
    os.write(std::string("brenoxa"), 1);
    os.write(std::string("device-1"), 2);
    structList(3, s.launches).write(os);
    os.write(StringMap{{"B01", "x"}}, 4);
  } else {
    structList(0, s.records).write(os);
  }
  const auto bytes = os.bytes();
  return std::string(bytes.begin(), bytes.end()) + s.bodyTail;
}

// Stands in for the client's header structure when packing, since that one could not be written
// with missing or misplaced tags. The packet takes the type name from className(), which is why
// the name is a member that a case can change.
struct RawHeader : analyticstaf::TlvStructBase {
  Fields fields;
  std::string name;
  std::string className() const override { return name; }
  void writeTo(TlvOutputStream& os) const override {
    for (const Field& f : fields) f.write(os);
  }
  // Empty because the header is only ever encoded here; decoding is the collector's part.
  void readFrom(analyticstaf::TlvInputStream&) override {}
};

// Works from the inside out: encode the body, compress it, encrypt it, place it at tag 7 of the
// header, wrap the header in a packet, then set the length prefix. Each fault of the draft is put
// in at its own layer, so the layers around it stay well formed and the collector gets as far as
// the fault.
RecordedRequest build(const Draft& s) {
  const std::string plain = plainBody(s);
  std::string zipped = plain;
  if (s.gzip) {
    auto z = zod::ZodZipUtil::gzip(zod::makeData(pf::Data(plain.begin(), plain.end())));
    zipped.assign(z->begin(), z->end());
  }
  zipped += s.zipTail;
  auto sealed = zod::ZodEncryptUtil::enCryptDES(zod::makeData(pf::Data(zipped.begin(), zipped.end())), s.key);
  const std::vector<std::uint8_t> body(sealed->begin(), sealed->end());

  RawHeader header;
  header.name = s.typeName;
  header.fields = {number(0, 2), text(1, "app-42"), text(2, "com.brenoxa.ordering"), text(3, "3.1.4"), text(4, ""),
                   text(5, "1.4.5.1"), number(6, s.cmd),
                   {7, [body](TlvOutputStream& os) { os.write(body, 7); }},
                   text(8, "x86_64"), text(9, "12"), map(10), text(11, "session-1"), number(12, 0),
                   text(13, "com.dizizid.ruzar"), text(14, "device-1"), text(15, "unknown"), number(16, 0),
                   text(17, ""), text(18, "zid"), text(19, ""), text(20, ""), text(21, ""), text(22, "unknown"),
                   text(23, "idfv")};
  // Must come after the defaults are complete and before packet.put(), which is where the header
  // is handed over for encoding.
  s.header(header.fields);

  analyticspkg::UniPacket packet;
  packet.servantName = s.servant;
  packet.funcName = "sync";
  packet.put("detail", header);
  // The same header under a second name: each attribute is valid alone, and only their number
  // breaks the rule.
  if (s.secondAttribute) packet.put("extra", header);
  std::vector<std::uint8_t> out;
  packet.encode(out);
  // The prefix is big-endian and counts its own four bytes, as out.size() does. With a delta of 1,
  // a packet of 600 bytes claims 601.
  const std::uint32_t length = static_cast<std::uint32_t>(static_cast<int>(out.size()) + s.prefixDelta);
  out[0] = static_cast<std::uint8_t>(length >> 24);
  out[1] = static_cast<std::uint8_t>(length >> 16);
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);

  RecordedRequest r;
  r.method = s.method;
  r.path = ZodCollector::kSyncPath;
  r.headers = s.httpHeaders;
  if (s.tls) r.headers.emplace_back("tls", "1");
  r.body.assign(out.begin(), out.end());
  return r;
}

// Works on its own copy and leaves the other fields in order, so the gap is the only fault. A tag
// that is not there changes nothing.
Fields without(Fields f, int tag) {
  std::erase_if(f, [tag](const Field& x) { return x.tag == tag; });
  return f;
}
// The new field takes the place of the old one, so the tags stay in order and only the content is
// at fault. It never adds: if no field has the tag, the list comes back unchanged.
Fields replaced(Fields f, Field with) {
  for (Field& x : f) {
    if (x.tag == with.tag) x = with;
  }
  return f;
}

TEST(ZodCollectorDecode, AcceptsWellFormedRequestsOfBothCommands) {
  Draft crash;
  // The key that fits is second in the list, so this passes only if decode() goes on after a key
  // that does not fit. requestKey then tells which one did.
  const auto r = ZodCollector::decode(build(crash), false, {"Other8by", kKey});
  ASSERT_TRUE(r.accepted) << r.reason;
  EXPECT_EQ(630, r.cmd);
  EXPECT_EQ(kKey, r.requestKey);
  ASSERT_EQ(1u, r.records.size());
  EXPECT_EQ("SIGABRT", r.records[0].exceptionType);
  EXPECT_EQ("abort() called", r.records[0].causedBy);
  EXPECT_EQ("session-1", r.records[0].sessionId);
  EXPECT_EQ("brenoxa", r.records[0].appProcessName);
  EXPECT_EQ(1u, r.records[0].appInfoCount);
  EXPECT_EQ((StringMap{{"A23", "3.1.4"}}), r.records[0].valueMap);
  EXPECT_EQ("10.0.0.1", r.records[0].gatewayIp);
  EXPECT_EQ("app-42", r.header.at("productId"));
  EXPECT_EQ("idfv", r.header.at("idfv"));

  Draft launches;
  launches.cmd = 640;
  // Over HTTPS the "tls" header is required, over plain HTTP it is refused, so this has to match
  // the `true` given to decode() below.
  launches.tls = true;
  const auto l = ZodCollector::decode(build(launches), true, {kKey});
  ASSERT_TRUE(l.accepted) << l.reason;
  EXPECT_EQ(640, l.cmd);
  EXPECT_EQ("brenoxa", l.proceName);
  EXPECT_EQ("device-1", l.deviceId);
  ASSERT_EQ(2u, l.launches.size());
  EXPECT_TRUE(l.launches[1].coldStart);
  EXPECT_EQ((StringMap{{"B01", "x"}}), l.userInfoValues);
}

TEST(ZodCollectorDecode, RefusesWhatBreaksARule) {
  struct Case {
    const char* name;
    std::function<void(Draft&)> change;
    const char* reason;  // a fragment of the reason
  };
  // Each case breaks one rule of an otherwise valid request. Checking the fragment matters as much
  // as the refusal: without it, a case refused for some other reason would still pass.
  const Case cases[] = {
      {"GET", [](Draft& s) { s.method = "GET"; }, "instead of POST"},
      {"tls over plain HTTP", [](Draft& s) { s.tls = true; }, "plain-HTTP request with \"tls\""},
      {"no tls over HTTPS", [](Draft& s) { s.overTls = true; }, "HTTPS request without \"tls\" \"1\""},
      {"pid differs", [](Draft& s) { s.httpHeaders[0].second = "other"; }, "\"pid\" differs"},
      {"no bid", [](Draft& s) { s.httpHeaders.pop_back(); }, "\"bid\" differs"},
      {"length prefix", [](Draft& s) { s.prefixDelta = 1; }, "length prefix"},
      {"servant", [](Draft& s) { s.servant = "Other"; }, "servant"},
      {"type name", [](Draft& s) { s.typeName = "zod.Other"; }, "zod.RequestPkg"},
      {"two attributes", [](Draft& s) { s.secondAttribute = true; }, "exactly one \"detail\""},
      {"header tag 17 missing", [](Draft& s) { s.header = [](Fields& f) { f = without(f, 17); }; },
       "header: tag 17 missing or out of order"},
      {"header tags swapped", [](Draft& s) {
         // The header's tags run from 0 without a gap, so index and tag agree here. The reader
         // meets tag 13 where it expects 12, and names 12.
         s.header = [](Fields& f) { std::swap(f[12], f[13]); };
       }, "header: tag 12 missing or out of order"},
      {"header tag of another type", [](Draft& s) {
         s.header = [](Fields& f) { f = replaced(f, text(6, "630")); };
       }, "header: tag 6 is not a int"},
      {"header field past 23", [](Draft& s) { s.header = [](Fields& f) { f.push_back(text(24, "x")); }; },
       "header: more fields than it has"},
      {"tag 16 set", [](Draft& s) { s.header = [](Fields& f) { f = replaced(f, number(16, 5)); }; },
       "tag 16 is not 0"},
      {"unknown SDK", [](Draft& s) { s.header = [](Fields& f) { f = replaced(f, text(13, "x")); }; },
       "unknown SDK id"},
      {"unknown command", [](Draft& s) { s.cmd = 650; }, "unknown command 650"},
      {"unknown key", [](Draft& s) { s.key = "Unknown!"; }, "no known request key"},
      {"not gzip", [](Draft& s) { s.gzip = false; }, "no gzip stream"},
      {"bytes after the gzip member", [](Draft& s) { s.zipTail = "xy"; }, "bytes follow the gzip member"},
      {"bytes after the body", [](Draft& s) { s.bodyTail = std::string(1, '\x0c'); }, "bytes follow its last field"},
      {"record without tag 19", [](Draft& s) { s.records = {without(record(), 19)}; },
       "record 0: tag 19 missing"},
      {"record tag 20 false", [](Draft& s) { s.records = {replaced(record(), number(20, 0))}; },
       "tag 20 is not true"},
      {"record tag 15 filled", [](Draft& s) { s.records = {replaced(record(), structList(15, {appInfo()}))}; },
       "tag 15 is not an empty list"},
      {"image with a seventh field", [](Draft& s) {
         Fields image = appInfo();
         image.push_back(text(6, "x"));
         s.records = {replaced(record(), structure(13, image))};
       }, "record 0 appInfo: more fields than it has"},
      {"launch without tag 7", [](Draft& s) {
         s.cmd = 640;
         s.launches = {without(launch(), 7)};
       }, "launch 0: "},
      {"launch cold start 2", [](Draft& s) {
         s.cmd = 640;
         s.launches = {replaced(launch(), number(7, 2))};
       }, "tag 7 is not a boolean"},
      // Frames that no reader of the format can take: refused, nothing read
      // past the end or allocated from a length the bytes do not back.
      {"a string running past the end", [](Draft& s) {
         // The length byte 0xc8 promises 200 bytes, and only the four of "idfv" and the few that
         // close the packet follow.
         s.header = [](Fields& f) { f = replaced(f, raw(23, analyticstaf::kTlvString1, "\xc8idfv")); };
       }, "malformed: a string runs past the end"},
      {"a string longer than 100 MiB", [](Draft& s) {
         // The four length bytes 0x06400001 make 104857601, one more than 100 MiB. The explicit
         // size of 8 keeps the zero byte from ending the string early.
         s.header = [](Fields& f) {
           f = replaced(f, raw(23, analyticstaf::kTlvString4, std::string("\x06\x40\x00\x01idfv", 8)));
         };
       }, "past 100 MiB"},
      {"a byte array without its inner head", [](Draft& s) {
         // 0x10 is a head with tag 1, where the inner head of a byte array is 0x00.
         s.header = [](Fields& f) { f = replaced(f, raw(7, analyticstaf::kTlvSimpleList, "\x10\x0c")); };
       }, "header: bytes 7 without their inner head"},
      {"a byte array running past the end", [](Draft& s) {
         s.header = [](Fields& f) {
           // After the inner head, 0x01 announces a two-byte length and 0x03e8 is 1000, with three
           // bytes behind it. The literal is split because "abc" are hex digits and would be read
           // as part of the escape \xe8.
           f = replaced(f, raw(7, analyticstaf::kTlvSimpleList, std::string("\x00\x01\x03\xe8" "abc", 7)));
         };
       }, "header: bytes 7 run past the end"},
      {"a map with a negative count", [](Draft& s) {
         // The count is a one-byte integer with tag 0, and 0xff read as signed is -1.
         s.header = [](Fields& f) { f = replaced(f, raw(10, analyticstaf::kTlvMap, std::string("\x00\xff", 2))); };
       }, "header: map 10 has a negative count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft s;
    c.change(s);
    const auto r = ZodCollector::decode(build(s), s.overTls, {kKey});
    EXPECT_FALSE(r.accepted);
    EXPECT_NE(std::string::npos, r.reason.find(c.reason)) << r.reason;
  }
}

// The reply envelope byte for byte as the format lays it out, so that a
// fault shared by the stand-in's writer and the client's reader shows.
TEST(ZodCollectorDecode, WritesTheReplyEnvelopeByteForByte) {
  ZodCollector::ReplyPlan plan;
  plan.serverTime = 1765700000000;  // past 32 bits: the 64-bit form
  plan.zidev = "zid";
  // In each head byte the high half is the tag and the low half the type: 0x43 is tag 4 as a
  // 64-bit integer, 0x66 is tag 6 as a string with a one-byte length. Type 12 means zero and has
  // no value bytes, so result and cmd take one byte each.
  const std::string header = std::string("\x0a"                                  // struct, tag 0
                                         "\x0c"                                  // result 0
                                         "\x1c"                                  // cmd 0
                                         "\x43\x00\x00\x01\x9b\x1b\xeb\xd9\x00"  // serverTime
                                         "\x66\x03zid"                           // zidev
                                         "\x0b",
                                         18);
  // The last byte, 0x12, is the size of `header`, 18. Lengths are nested here, so a change to the
  // header also changes this one, the 0x35 in `fields` and the prefix 0x58.
  const std::string attributes = std::string("\x08\x00\x01\x06\x06" "detail" "\x18\x00\x01\x06\x0f" "zod.ResponsePkg"
                                             "\x1d\x00\x00\x12", 35) + header;
  const std::string fields = std::string("\x10\x02\x2c\x3c\x4c\x56\x09" "ZodServer" "\x66\x04" "sync"
                                         "\x7d\x00\x00\x35", 26) +
                             attributes + std::string("\x8c\x98\x0c\xa8\x0c", 5);
  // 35 bytes plus the 18 of the header make 53, the 0x35 written in `fields`. The whole is then 4
  // + 26 + 53 + 5 = 88, or 0x58, with the prefix counting itself.
  ASSERT_EQ(53u, attributes.size());
  EXPECT_EQ(std::string("\x00\x00\x00\x58", 4) + fields, ZodCollector::replyBody(plan, "Rs8bytes"));
}

TEST(ZodCollectorDecode, ItsCipherAgreesWithAnIndependentOne) {
  // DES-CBC, the key also the IV, PKCS#7: the 8-byte block "12345678"
  // enciphered under "Rq8bytes" by the openssl command line
  // (openssl enc -des-cbc -K 5271386279746573 -iv 5271386279746573 -provider legacy -provider default).
  const auto sealed = ZodCollector::desEncrypt("12345678", kKey);
  ASSERT_TRUE(sealed);
  // Sixteen bytes for eight: PKCS#7 always pads, so input that fills its block gets a whole block
  // of padding.
  EXPECT_EQ(std::string("\x3b\x41\x92\x79\x28\x83\xc5\x12\x1a\x28\x26\x68\x11\xcb\x9c\x75", 16), *sealed);
  const auto client = zod::ZodEncryptUtil::enCryptDES(zod::makeData(pf::Data{'1', '2', '3', '4', '5', '6', '7', '8'}), kKey);
  EXPECT_EQ(*sealed, std::string(client->begin(), client->end()));
  EXPECT_EQ(std::optional<std::string>("12345678"), ZodCollector::desDecrypt(*sealed, kKey));
  // A key that is not eight bytes and a ciphertext that is not whole blocks both give an empty
  // optional, not garbled text.
  EXPECT_FALSE(ZodCollector::desDecrypt(*sealed, "short"));
  EXPECT_FALSE(ZodCollector::desDecrypt(sealed->substr(0, 7), kKey));
}

TEST(ZodCollectorServer, RecordsEachRequestAnswersAndWritesItToTheJournal) {
  pf::testing::TempDir dir;
  const std::string path = dir.path() + "/journal.jsonl";
  auto journal = RequestJournal::open(path);
  ASSERT_TRUE(journal);
  auto collector = ZodCollector::start({0, nullptr, kKey, "Rs8bytes"});
  collector->setJournal(journal);
  ZodCollector::ReplyPlan plan;
  plan.zidev = "zid-9";
  collector->setReply(plan);

  Draft good;
  // The accepted request is a launch report and the refused one keeps the default command 630. The
  // counts by command at the end rely on this: 0 for 630 shows that a refused request is not among
  // the accepted.
  good.cmd = 640;
  Draft bad;
  bad.key = "Unknown!";
  httplib::Client client("127.0.0.1", collector->server().port());
  client.set_read_timeout(30, 0);
  std::vector<int> results;
  for (const Draft* s : {&good, &bad}) {
    const RecordedRequest r = build(*s);
    httplib::Headers headers;
    for (const auto& [n, v] : r.headers) headers.emplace(n, v);
    auto res = client.Post(collector->server().target(ZodCollector::kSyncPath).c_str(), headers, r.body, "application/octet-stream");
    ASSERT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
    // Both requests get status 200. The refusal shows only in the result inside the reply
    // envelope, so the test has to decode the body.
    ASSERT_EQ(200, res->status);
    // The reply, read by the client's codec with the response key.
    zod::ZodReqDataPackage codec;
    codec.setEncPubKey("Rs8bytes");
    pf::ErrorPtr error;
    auto reply = codec.createRspData(zod::makeData(pf::Data(res->body.begin(), res->body.end())), &error);
    ASSERT_TRUE(reply) << (error ? error->description() : "");
    results.push_back(reply->result());
  }
  EXPECT_EQ((std::vector<int>{0, ZodCollector::kRefusedResult}), results);

  const auto received = collector->received();
  ASSERT_EQ(2u, received.size());
  EXPECT_TRUE(received[0].accepted) << received[0].reason;
  EXPECT_FALSE(received[1].accepted);
  EXPECT_EQ(1u, collector->accepted(640).size());
  EXPECT_EQ(0u, collector->accepted(630).size());

  // Read right after the last reply, without waiting, so each entry must be in the file by the
  // time its request is answered.
  const std::string lines = pf::testing::readFile(path);
  const auto firstEnd = lines.find('\n');
  ASSERT_NE(std::string::npos, firstEnd) << lines;
  const std::string first = lines.substr(0, firstEnd);
  const std::string second = lines.substr(firstEnd + 1);
  EXPECT_NE(std::string::npos, first.find(R"("peer":"zod-collector")")) << first;
  EXPECT_NE(std::string::npos, first.find(R"("path":"/zod/sync")")) << first;
  // The decoded request is JSON text inside a JSON string, so its quotes appear in the line with
  // backslashes. The raw literal matches those backslashes as they stand.
  EXPECT_NE(std::string::npos, first.find(R"(\"cmd\":640)")) << first;
  EXPECT_NE(std::string::npos, first.find(R"(\"proceName\":\"brenoxa\")")) << first;
  EXPECT_NE(std::string::npos, second.find(R"(\"accepted\":false)")) << second;
  EXPECT_NE(std::string::npos, second.find("no known request key")) << second;
}

}  // namespace
}  // namespace sim
