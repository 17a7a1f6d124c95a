// The body codec: request envelopes byte for byte, and replies decoded or
// refused with the right error.
#include "Zod/protocol/internal/ZodReqDataPackage.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodEncryptUtil.h"
#include "Zod/ZodRuntime.h"
#include "Zod/ZodZipUtil.h"
#include "Zod/protocol/RequestPkg.h"
#include "Zod/protocol/ResponsePkg.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "tests/Zod/ZodTestBytes.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::bytes;
using testing::concat;
using testing::hex;
using testing::NoteBody;
using testing::toHex;

// A header with no body and only the fixed texts set.
std::shared_ptr<ZodRequestPackage> minimalPackage() {
  auto p = std::make_shared<ZodRequestPackage>();
  p->setPlatformId(2);
  p->setCmd(630);
  p->setSdkId("com.dizizid.ruzar");
  p->setNetworkType("unknown");
  return p;
}

// That header's envelope, worked out by hand field by field.
Bytes expectedMinimalEnvelope(const char* requestIdField, const char* lengthPrefix) {
  // Each field opens with a byte holding the tag in its high four bits and the type in its low
  // four: 61 is tag 6, type 1 (a two-byte integer), and 02 76 is 630. Tags from 15 up do not fit,
  // so F6 0F is type 6 with the tag 15 in a byte of its own. Zero is a type by itself, 12, with no
  // value byte, hence the lone CC for tag 12.
  const Bytes header = concat({
      hex("0A"),                 // struct, tag 0
      hex("00 02"),              // 0 platformId 2
      hex("16 00 26 00 36 00 46 00 56 00"),  // 1-5 empty strings
      hex("61 02 76"),           // 6 cmd 630
      hex("7D 00 0C"),           // 7 empty body
      hex("86 00 96 00"),        // 8, 9
      hex("A8 0C"),              // 10 empty map
      hex("B6 00"),              // 11
      hex("CC"),                 // 12 time 0
      hex("D6 11"), bytes("com.dizizid.ruzar"),  // 13
      hex("E6 00"),              // 14
      hex("F6 0F 00"),           // 15
      hex("FC 10"),              // 16 zero
      hex("F6 11 00 F6 12 00 F6 13 00 F6 14 00 F6 15 00"),  // 17-21
      hex("F6 16 07"), bytes("unknown"),  // 22
      hex("F6 17 00"),           // 23
      hex("0B"),
  });
  // Changing a header field shifts three hand-written lengths: this 83, its hex form 53 in front
  // of the header below, and the sums built on it.
  EXPECT_EQ(header.size(), 83u);
  // A map with one entry, from the attribute name to a second one-entry map, from the type name to
  // the encoded header as raw bytes.
  const Bytes attributes = concat({
      hex("08 00 01"), hex("06 06"), bytes("detail"),
      hex("18 00 01"), hex("06 0E"), bytes("zod.RequestPkg"),
      hex("1D 00 00 53"), header,
  });
  // 34 bytes of names and markers plus the 83 of the header; the envelope repeats the sum as 75
  // hex.
  EXPECT_EQ(attributes.size(), 117u);
  return concat({
      hex(lengthPrefix),
      hex("10 02 2C 3C"), hex(requestIdField),
      hex("56 09"), bytes("ZodServer"),
      hex("66 04"), bytes("sync"),
      hex("7D 00 00 75"), attributes,
      hex("8C 98 0C A8 0C"),
  });
}

TEST(ZodReqDataPackageTest, RequestEnvelopesByteForByteWithRisingIds) {
  // A fresh runtime: no network change seen by an earlier case, request ids from 0.
  ZodRuntime::reset();
  // Id 0 is written as the single byte 4C, while ids 1 and 2 need a value byte. The total
  // therefore grows from 4 + 4 + 1 + 11 + 6 + 4 + 117 + 5 = 152 (98 hex) to 153 (99 hex); the
  // prefix counts its own four bytes.
  const char* idFields[] = {"4C", "40 01", "40 02"};
  const char* prefixes[] = {"00 00 00 98", "00 00 00 99", "00 00 00 99"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Reading the next id does not use it up: the envelope made afterwards still carries i. The
    // codec is new in each round, so the counter has to be shared between codecs for the ids to
    // rise.
    EXPECT_EQ(ZodReqDataPackage::nextRequestId(), i);
    ZodReqDataPackage codec;
    codec.setRequestPackage(minimalPackage());
    pf::ErrorPtr error;
    ZodData envelope = codec.createReqData(&error);
    ASSERT_TRUE(envelope) << (error ? error->description() : "");
    EXPECT_FALSE(error);
    EXPECT_EQ(toHex(*envelope), toHex(expectedMinimalEnvelope(idFields[i], prefixes[i])));
  }
}

// Reads back the request header that an envelope carries.
RequestPkg headerOf(const ZodData& envelope) {
  // The packet takes the whole envelope, length prefix included. The names are checked with
  // EXPECT, so a wrong one is reported and the header is still read.
  analyticspkg::UniPacket packet;
  packet.decode(envelope->data(), envelope->size());
  EXPECT_EQ(packet.servantName, "ZodServer");
  EXPECT_EQ(packet.funcName, "sync");
  RequestPkg header;
  packet.get("detail", header);
  return header;
}

TEST(ZodReqDataPackageTest, BodyIsCompressedThenEnciphered) {
  auto pkg = minimalPackage();
  // A long run of one letter gives gzip something to shrink. Compression has to come first,
  // because enciphered bytes hold no repetition to remove.
  pkg->setSBuffer(std::make_shared<NoteBody>(std::string(3000, 's'), 1700000000000));
  ZodReqDataPackage codec;
  codec.setEncKey("Req-Key1");
  codec.setRequestPackage(pkg);
  pf::ErrorPtr error;
  ZodData envelope = codec.createReqData(&error);
  ASSERT_TRUE(envelope);
  const RequestPkg header = headerOf(envelope);
  EXPECT_EQ(header.cmd, 630);
  // DES works on blocks of 8 bytes, so an enciphered body has a length divisible by 8.
  EXPECT_EQ(header.sBuffer.size() % 8, 0u);

  // Undoing the steps goes in reverse order: decipher here, unzip below.
  ZodData zipped = ZodEncryptUtil::deCryptDES(makeData(header.sBuffer), "Req-Key1");
  ASSERT_TRUE(zipped);
  // What the gzip tool makes of it is the body's own TLV.
  pf::testing::TempDir dir;
  // The external tool is used in place of ZodZipUtil so that a mistake shared by the project's own
  // packing and unpacking cannot hide.
  pf::testing::writeFile(dir.file("b.gz"), std::string(zipped->begin(), zipped->end()));
  ASSERT_EQ(std::system(("gzip -dc '" + dir.file("b.gz") + "' > '" + dir.file("b") + "'").c_str()), 0);
  analyticstaf::TlvOutputStream expected;
  NoteBody(std::string(3000, 's'), 1700000000000).setDataToBuffer(&expected);
  EXPECT_EQ(bytes(pf::testing::readFile(dir.file("b"))), expected.bytes());
}

TEST(ZodReqDataPackageTest, RequestFailures) {
  pf::ErrorPtr error;
  ZodReqDataPackage codec;
  // No request package has been set yet, which is reported as code 8. Below, a key failure gives 5
  // and a refused envelope gives 7.
  EXPECT_FALSE(codec.createReqData(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 8);
  EXPECT_EQ(error->localizedDescription(), "error requestPackage is nil ");
  EXPECT_FALSE(codec.createReqData(nullptr));  // no out-parameter: still just nil

  // A key that is too short cannot encipher a body.
  auto pkg = minimalPackage();
  // The body matters here: an empty one is not enciphered, so the short key would go unnoticed.
  pkg->setSBuffer(std::make_shared<NoteBody>("x", 1));
  codec.setRequestPackage(pkg);
  codec.setEncKey("short");
  // The capture has to exist before the failing call, as the log lines are examined afterwards.
  pf::LogCapture log;
  setConsoleLogLevel(1);
  // Cleared so that the checks below see the error of this call and not the code 8 left from the
  // first one.
  error.reset();
  EXPECT_FALSE(codec.createReqData(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "RuzarErrorDomain");
  EXPECT_EQ(error->code(), 5);
  EXPECT_EQ(error->localizedDescription(), "error encrypt data");
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: error encrypt data"));
  // The rejected key must not leak into the log, whatever the message says.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("short"), std::string::npos);

  // With a usable key the body passes, and the empty servant name is what stops the request.
  codec.setEncKey("Req-Key1");
  codec.setReqServant("");
  error.reset();
  EXPECT_FALSE(codec.createReqData(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 7);
  EXPECT_EQ(error->localizedDescription(), "encode request data occur error: ServantName must not be empty");
  codec.setReqServant("ZodServer");
  codec.setReqFunc("");
  // The error still holds the ServantName failure here, so the FuncName text also shows that a new
  // failure replaces the old value.
  EXPECT_FALSE(codec.createReqData(&error));
  EXPECT_EQ(error->localizedDescription(), "encode request data occur error: FuncName must not be empty");
}

// A body whose writer fails.
class FailingBody : public pf::Object, public ZodObjTransToTlvBufferProtocol {
 public:
  explicit FailingBody(bool standard) : standard_(standard) {}
  void setDataToBuffer(analyticstaf::TlvOutputStream*) override {
    if (standard_) throw std::runtime_error("body broke");
    // An int does not derive from std::exception, so it has no what() text and needs a catch-all
    // handler; a handler for std::exception alone would let it escape.
    throw 42;
  }

 private:
  bool standard_;
};

TEST(ZodReqDataPackageTest, ExceptionsBecomeError7) {
  pf::LogCapture log;
  setConsoleLogLevel(1);
  for (bool standard : {true, false}) {
    auto pkg = minimalPackage();
    pkg->setSBuffer(std::make_shared<FailingBody>(standard));
    ZodReqDataPackage codec;
    codec.setRequestPackage(pkg);
    pf::ErrorPtr error;
    EXPECT_FALSE(codec.createReqData(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);
    // The prefix names the stage: "packet" for a fault while the body is written into the header,
    // "encode" for one while the envelope is built, as with the empty servant name.
    EXPECT_EQ(error->localizedDescription(), standard ? "packet request data occur error: body broke"
                                                      : "packet request data occur unknown error");
  }
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: packet request data occur error: body broke"));
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: packet request data occur unknown error"));
}

TEST(ZodReqDataPackageTest, EmptyBodyIsSentEmpty) {
  auto pkg = minimalPackage();
  // A body object that writes nothing.
  class Silent : public pf::Object, public ZodObjTransToTlvBufferProtocol {
    void setDataToBuffer(analyticstaf::TlvOutputStream*) override {}
  };
  pkg->setSBuffer(std::make_shared<Silent>());
  ZodReqDataPackage codec;
  codec.setRequestPackage(pkg);
  ZodData envelope = codec.createReqData(nullptr);
  ASSERT_TRUE(envelope);
  // Neither compressed nor enciphered: an empty byte array (0D 00 0C, tag 7).
  EXPECT_TRUE(headerOf(envelope).sBuffer.empty());
  // The expected bytes contain id 0, and the counter runs on between tests in one process. A next
  // id of 1 means this envelope took 0, so the comparison is made just in that case; it then shows
  // that a silent body gives the same bytes as no body object.
  if (ZodReqDataPackage::nextRequestId() == 1) {
    EXPECT_EQ(*envelope, expectedMinimalEnvelope("4C", "00 00 00 98"));
  }
}

TEST(ZodReqDataPackageTest, KeysComeFromTheSettingsAndTheEnvironment) {
  const std::string requestKey = pf::Settings::string(ZodReqDataPackage::kRequestKeySetting);
  const std::string responseKey = pf::Settings::string(ZodReqDataPackage::kResponseKeySetting);
  // DES takes a key of 8 bytes.
  EXPECT_EQ(requestKey.size(), 8u);
  EXPECT_EQ(responseKey.size(), 8u);
  ZodReqDataPackage codec;
  EXPECT_EQ(codec.encKey(), requestKey);
  EXPECT_EQ(codec.encPubKey(), responseKey);

  ::setenv("BRENOXA_SETTING_ZodRequestKey", "Env-Key1", 1);
  // The same setting was already read above, so this also shows that its value is not cached: a
  // codec built after the variable is set picks up the new key.
  ZodReqDataPackage overridden;
  EXPECT_EQ(overridden.encKey(), "Env-Key1");
  ::unsetenv("BRENOXA_SETTING_ZodRequestKey");
}

// A reply whose body is `body` compressed and enciphered with `key`.
Bytes reply(std::int32_t cmd, const Bytes& plainBody, const std::string& key) {
  // Packs in the order of a request, gzip first and DES second. An empty plainBody leaves sBuffer
  // empty and the key unused. Otherwise the key must be one that enCryptDES accepts, 8 characters
  // in the calls here, because the result is dereferenced directly.
  ResponsePkg header;
  header.result = 1;
  header.cmd = cmd;
  header.gateWayIp = "10.0.0.1";
  header.serverTime = 1700000000123;
  header.status = "ok";
  header.zidev = "zd";
  if (!plainBody.empty()) {
    ZodData enc = ZodEncryptUtil::enCryptDES(ZodZipUtil::gzip(makeData(plainBody)), key);
    header.sBuffer = *enc;
  }
  return testing::replyEnvelope(header);
}

Bytes noteBytes(const std::string& text, std::int64_t n) {
  analyticstaf::TlvOutputStream os;
  NoteBody(text, n).setDataToBuffer(&os);
  return os.bytes();
}

TEST(ZodReqDataPackageTest, ReplyBodyIsDecipheredUnzippedAndDecoded) {
  // The reply carries no class for its body; the register maps cmd 510 to NoteBody, and the
  // decoder builds that type. The register is a shared instance, so the entry outlives this test.
  ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      ZodResponseObjectType::of<NoteBody>("NoteBody"), 510);
  ZodReqDataPackage codec;
  pf::ErrorPtr error;
  auto rsp = codec.createRspData(
      makeData(reply(510, noteBytes("strategy", 77), pf::Settings::string("ZodResponseKey"))), &error);
  ASSERT_TRUE(rsp) << (error ? error->description() : "");
  EXPECT_FALSE(error);
  EXPECT_EQ(rsp->result(), 1);
  EXPECT_EQ(rsp->cmd(), 510);
  EXPECT_EQ(rsp->gateWayIp(), "10.0.0.1");
  EXPECT_EQ(rsp->serverTime(), 1700000000123);
  EXPECT_EQ(rsp->status(), "ok");
  EXPECT_EQ(rsp->zidev(), "zd");
  // The package hands out the body through a general type; a null cast would mean that another
  // class had been built for 510.
  auto body = std::dynamic_pointer_cast<NoteBody>(rsp->sBuffer());
  ASSERT_TRUE(body);
  EXPECT_EQ(body->text, "strategy");
  EXPECT_EQ(body->number, 77);

  // An empty encPubKey falls back to the built-in response key.
  codec.setEncPubKey("");
  EXPECT_TRUE(codec.createRspData(
      makeData(reply(510, noteBytes("s", 1), pf::Settings::string("ZodResponseKey"))), &error));
}

TEST(ZodReqDataPackageTest, ShortRepliesAreNilWithoutError) {
  ZodReqDataPackage codec;
  pf::ErrorPtr error;
  EXPECT_FALSE(codec.createRspData(nullptr, &error));
  EXPECT_FALSE(codec.createRspData(makeData({}), &error));
  // Three bytes are one short of the length prefix. Callers must expect nil with no error for such
  // input, and not read an error without checking it.
  EXPECT_FALSE(codec.createRspData(makeData(hex("00 00 00")), &error));
  EXPECT_FALSE(error);
}

TEST(ZodReqDataPackageTest, ReplyFailures) {
  pf::LogCapture log;
  setConsoleLogLevel(1);
  const std::string key = pf::Settings::string("ZodResponseKey");
  ResponsePkg plainHeader;
  plainHeader.cmd = 0;

  // A type name with a question mark is accepted even though it differs from zod.ResponsePkg,
  // whereas zod.Other below is refused.
  Bytes questionMarked = testing::replyEnvelope(plainHeader, "zod.Resp?");
  struct Case {
    std::string name;
    Bytes input;
    std::int64_t code;  // 0: success
    // Left empty on a failing case, it means that just the fixed start of the message is compared.
    std::string description;
  };
  // The reply has no body, so cutting it in half damages the envelope itself and the failure comes
  // before any deciphering.
  Bytes truncated = reply(0, {}, key);
  truncated.resize(truncated.size() / 2);
  Bytes notGzip;
  {
    ResponsePkg h;
    h.cmd = 0;
    // Enciphered with the right key, so deciphering succeeds and the fault is left for the unzip
    // step to find.
    h.sBuffer = *ZodEncryptUtil::enCryptDES(makeData(bytes("plain, not gzip")), key);
    notGzip = testing::replyEnvelope(h);
  }
  // Key and gzip faults share code 5 and differ in their text, while envelope faults give 7. In
  // the garbage case the prefix says 16 but the input has 4 + 15 = 19 bytes.
  const Case cases[] = {
      {"no detail", testing::replyEnvelope(plainHeader, "zod.ResponsePkg", "other"), 7,
       "decode response data occur error: UniAttribute not found key:detail,type:zod.ResponsePkg"},
      {"other type", testing::replyEnvelope(plainHeader, "zod.Other"), 7,
       "decode response data occur error: UniAttribute type match fail,key:detail,type:"
       "zod.ResponsePkg,may be:zod.Other"},
      {"wildcard type", questionMarked, 0, ""},
      {"wrong key", reply(510, noteBytes("x", 1), "WrongKey"), 5, "error encrypt data"},
      {"not gzip", notGzip, 5, "error unzip data"},
      {"truncated", truncated, 7, ""},
      {"garbage", concat({hex("00 00 00 10"), bytes("garbage garbage")}), 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZodReqDataPackage codec;
    pf::ErrorPtr error;
    auto rsp = codec.createRspData(makeData(c.input), &error);
    if (c.code == 0) {
      EXPECT_TRUE(rsp);
      EXPECT_FALSE(error);
      continue;
    }
    EXPECT_FALSE(rsp);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    if (!c.description.empty()) {
      EXPECT_EQ(error->localizedDescription(), c.description);
    } else {
      // Searching backwards from position 0 can match just at the start, so this is a starts-with
      // test.
      EXPECT_EQ(error->localizedDescription().rfind("decode response data occur error: ", 0), 0u)
          << error->localizedDescription();
    }
  }
  // The log texts have two spaces before "data" and are worded apart from the errors: a wrong key
  // logs "decrypt" while its error says "encrypt". They are looked up after the loop because the
  // capture gathers the lines of all cases.
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: error decrypt  data"));
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: error unzip  data"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos);
}

TEST(ZodReqDataPackageTest, BodyDecodeFaultsBecomeError7) {
  ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      ZodResponseObjectType::of<NoteBody>("NoteBody"), 510);
  ZodReqDataPackage codec;
  pf::ErrorPtr error;
  // The body holds a number where the note's text should be.
  analyticstaf::TlvOutputStream wrong;
  // The value 5 fits in one byte and is stored as type 0, which is the type quoted at the end of
  // the expected message.
  wrong.write(std::int32_t{5}, 0);
  ::testing::internal::CaptureStdout();
  // Whatever the call prints is captured and dropped, so it does not clutter the test output.
  auto rsp = codec.createRspData(makeData(reply(510, wrong.bytes(), pf::Settings::string("ZodResponseKey"))),
                                 &error);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(rsp);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 7);
  // "packet response" marks a fault inside the body; a broken envelope says "decode response"
  // instead.
  EXPECT_EQ(error->localizedDescription(),
            "packet response data occur error: read 'string' type mismatch, tag: 0, get type: 0.");
}

}  // namespace
}  // namespace zod
