// Persisted records: archiving by field name (nested records included), the
// launch records of command 640 and the exception records of command 630 on
// the wire.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodExpObj.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "tests/Zod/ZodTestBytes.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex;
using testing::toHex;

template <class S>
Bytes asListElement(const S& st) {
  analyticstaf::TlvOutputStream os;
  // Writing at tag 0 adds the frame a struct has as an element of a list: 0A in front and 0B
  // behind. The expected bytes in the tests below include both.
  os.write(st, 0);
  return os.bytes();
}

// Counterpart of asListElement for packages: their fields go straight to the stream with no frame
// around them, so the result is read back with readFrom.
Bytes body(ZodObjTransToTlvBufferProtocol& p) {
  analyticstaf::TlvOutputStream os;
  p.setDataToBuffer(&os);
  return os.bytes();
}

// Nested records are held in a pf::Value, which can also be nil or of another kind; the tests get
// them back with objectAs.
pf::Value obj(std::shared_ptr<pf::Object> o) { return pf::Value(std::move(o)); }

std::shared_ptr<ZodAppInfo> image(const char* name, const char* end, const char* path) {
  auto a = std::make_shared<ZodAppInfo>();
  a->processName = name;
  a->cpuArchVersion = "x86_64";
  a->processUUID = "UUID-1";
  a->processBaseAddr = "0x1000";
  a->version = "2.1";
  // A null argument leaves the field nil, which is not the same as an empty text: nil fields
  // produce no map entry on the wire and stay nil through an archive.
  if (end) a->endAddress = end;
  if (path) a->path = path;
  return a;
}

// A record with every field set, parts included.
std::shared_ptr<ZodExpObj> fullRecord() {
  // Built directly and not through ZodExpObj::make(), with the gateway set by hand, so the content
  // does not depend on the shared model. The golden archive test relies on these values staying as
  // they are.
  auto r = std::make_shared<ZodExpObj>();
  r->md5 = 77;
  r->time = 1700000000123;
  r->dcount = 2;
  r->crashType = "100";
  r->cashTime = 1700000000000;
  r->exceptionType = "SIGSEGV";
  r->excepitonAddress = "0xdead";
  r->callStack = "0 main\n1 start";
  r->causedBy = "bad access";
  r->threadName = "main";
  r->hash = "0123456789abcdef0123456789abcdef";
  r->allStacks = pf::Value::dictionary({{"main", pf::Value("0 main")}, {"worker", pf::Value("0 run")}});
  r->appInfo = obj(image("brenoxa", "0x9000", "/usr/bin/brenoxa"));
  // The main image appears again as a separate object with equal content; the second image has no
  // end address, to cover a nil field inside a list.
  r->appInfoList = pf::Value::array({obj(image("brenoxa", "0x9000", "/usr/bin/brenoxa")),
                                     obj(image("libc", nullptr, "/lib/libc.so.6"))});
  r->deviceId = "dev-1";
  r->userId = "user-1";
  r->expUid = "uid-1";
  auto att = std::make_shared<ZodExpAttachment>();
  att->type = 3;
  att->fileName = "log.txt";
  att->data = pf::Data{'h', 'i'};
  r->attachmentList = pf::Value::array({obj(att)});
  r->valueMap = pf::Value::dictionary({{"A1", pf::Value("x")}});
  r->userMap = pf::Value::dictionary({{"k", pf::Value("v")}});
  auto session = std::make_shared<ZodAppSession>();
  session->sessionId = "s-1";
  session->events = pf::Value::array({pf::Value("start"), pf::Value("tap")});
  r->sessionInfo = obj(session);
  r->gatewayIp = "10.0.0.1";
  return r;
}

// Two records are compared through their wire bytes. The archive test checks md5, time and hash
// one by one besides this.
Bytes recordBody(const ZodExpObj& r) {
  ExceptionUpload st;
  r.createPKGModel(&st);
  return asListElement(st);
}

// ---- launch records ----

TEST(ZodSummaryInfoTest, WireFormOfDefaultAndFilledSummaries) {
  ZodSummaryInfo def;
  // The struct's own default for coldStart is true; the record's false wins.
  SummaryInfo st;
  // The last field before the closing 0B is 7C, tag 7 with value zero. Had the struct's default
  // survived, it would read 70 01 as in the filled record below.
  def.createPKGModel(&st);
  EXPECT_EQ(toHex(asListElement(st)), toHex(hex("0A 0C 1C 26 00 36 00 46 00 58 0C 66 00 7C 0B")));

  ZodSummaryInfo s;
  // The wire keeps the low 8 bits: 300 - 256 = 44, which is the 2C after 10 in the expected bytes.
  // The start time takes eight bytes.
  s.startType = 300;
  s.startTime = 1700000000000;
  s.userid = "u";
  s.coldStart = true;
  SummaryInfo filled;
  s.createPKGModel(&filled);
  const Bytes b = asListElement(filled);
  EXPECT_EQ(toHex(b), toHex(hex("0A 03 00 00 01 8B CF E5 68 00 10 2C 26 01 75 36 00 46 00 58 0C 66 00 "
                                "70 01 0B")));
}

TEST(ZodUserInfoPackageTest, BodyHasTheFiveFieldsWithoutAFrame) {
  ZodUserInfoPackage p;
  p.type = 1;
  p.proceName = "p";
  p.deviceId = "d";
  // The empty list (39 0C) and the empty map (48 0C) are still written, with a count of zero, so
  // all five tags are present. There is no 0A at the front and no 0B at the end.
  EXPECT_EQ(toHex(body(p)), toHex(hex("00 01 16 01 70 26 01 64 39 0C 48 0C")));

  // 257 is 256 + 1, so 1 comes back.
  p.type = 257;  // low 8 bits
  p.summaryInfos = {std::make_shared<ZodSummaryInfo>(), std::make_shared<ZodSummaryInfo>()};
  p.valueMap = StringMap{{"K", "V"}};
  const Bytes b = body(p);
  analyticstaf::TlvInputStream is(b.data(), b.size());
  UserInfoPackage back;
  back.readFrom(is);
  EXPECT_EQ(back.type, 1);
  EXPECT_EQ(back.proceName, "p");
  EXPECT_EQ(back.deviceId, "d");
  ASSERT_EQ(back.summaryInfos.size(), 2u);
  // The wire struct defaults coldStart to true, so false here must have come from the record and
  // through the stream.
  EXPECT_FALSE(back.summaryInfos[1].coldStart);
  EXPECT_EQ(back.valueMap, (StringMap{{"K", "V"}}));
}

TEST(ZodUserInfoPackageTest, NoStreamWritesNothingAndLogs) {
  pf::LogCapture log;
  setConsoleLogLevel(1);
  ZodUserInfoPackage p;
  // Both packages are given a null stream in turn, and each message carries the name of its own
  // class, which tells the two apart in a log.
  p.setDataToBuffer(nullptr);
  ZodExceptionUploadPackage e;
  e.setDataToBuffer(nullptr);
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: ZodUserInfoPackage setDataToBuffer meet nil jout"));
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: ZodExceptionUploadPackage setDataToBuffer meet nil jout"));
  setConsoleLogLevel(0);
}

// ---- exception records ----

TEST(ZodExpObjTest, FreshRecordWritesAll21TagsWithTheGatewayOfItsMaking) {
  // The gateway is copied into the record by make(), so it has to be set before that call. The
  // address set afterwards must not show up in the bytes.
  ZodModelBase::getDefualtAnaModel().setGatewayIP("Unknown");
  auto r = ZodExpObj::make();
  ZodModelBase::getDefualtAnaModel().setGatewayIP("10.9.9.9");  // later changes do not reach it
  ZodExceptionUploadPackage p;
  p.list = {r};
  // Tags up to 14 share one byte with the type. From 15 on the high half is F and the tag follows
  // in a byte of its own: F6 13 is tag 19, the gateway text of 7 characters, and F0 14 01 is tag
  // 20, the flag set to 1. Tags 0 to 20 make 21.
  EXPECT_EQ(toHex(body(p)),
            toHex(hex("09 00 01 0A 06 00 1C 26 00 36 00 46 00 56 00 66 00 78 0C 86 00 9A 06 00 19 0C "
                      "0B AC B6 00 C6 00 DA 06 00 16 00 26 00 36 00 46 00 58 0C 0B E9 0C F9 0F 0C F9 "
                      "10 0C F8 11 0C F8 12 0C F6 13 07 55 6E 6B 6E 6F 77 6E F0 14 01 0B")));
}

TEST(ZodExpObjTest, EmptyPackageIsAListOfNone) {
  ZodExceptionUploadPackage p;
  // The list is written even when it holds nothing: a list head at tag 0 and a count of zero.
  EXPECT_EQ(toHex(body(p)), toHex(hex("09 0C")));
}

TEST(ZodExpObjTest, ImageEndAndPathOnlyInListElements) {
  auto r = std::make_shared<ZodExpObj>();
  // The same object serves as main image and as list element, so a difference in the output can
  // come only from the way the record packs the two.
  auto a = std::make_shared<ZodAppInfo>();
  a->endAddress = "e";
  a->path = "p";
  r->appInfo = obj(a);
  r->appInfoList = pf::Value::array({obj(a)});
  ExceptionUpload st;
  r->createPKGModel(&st);
  EXPECT_TRUE(st.appInfo.valueMap.empty());
  ASSERT_EQ(st.appInfoList.size(), 1u);
  // The element's map has two entries, A39 with the end address and A40 with the path. The main
  // image is packed with an empty map, which the last check finds as 58 0C.
  const Bytes element = asListElement(st.appInfoList[0]);
  EXPECT_NE(toHex(element).find(toHex(hex("58 00 02 06 03 41 33 39 16 01 65 06 03 41 34 30 16 01 70"))),
            std::string::npos)
      << toHex(element);
  EXPECT_NE(toHex(asListElement(st.appInfo)).find(toHex(hex("58 0C"))), std::string::npos);

  auto onlyEnd = image("x", "0x2", nullptr);
  AppInfo one;
  // An image packed on its own does carry its end address, so the empty map of the main image
  // above is the record's doing. The nil path adds no A40 entry.
  onlyEnd->createPKGModel(&one);
  EXPECT_EQ(one.valueMap, (StringMap{{"A39", "0x2"}}));
}

TEST(ZodExpObjTest, EveryFieldReachesItsTagAndPackageKeepsOrder) {
  // Checks the struct field by field before anything is encoded, so a wrong mapping is told apart
  // from a wrong encoding. The three-record part then goes through the stream.
  auto r = fullRecord();
  ExceptionUpload st;
  r->createPKGModel(&st);
  EXPECT_EQ(st.crashType, "100");
  EXPECT_EQ(st.cashTime, 1700000000000);
  EXPECT_EQ(st.exceptionType, "SIGSEGV");
  EXPECT_EQ(st.causedBy, "bad access");
  EXPECT_EQ(st.excepitonAddress, "0xdead");
  EXPECT_EQ(st.threadName, "main");
  EXPECT_EQ(st.callStack, "0 main\n1 start");
  EXPECT_EQ(st.allStacks.size(), 2u);
  EXPECT_EQ(st.expUid, "uid-1");
  EXPECT_EQ(st.sessionInfo.sessionId, "s-1");
  EXPECT_EQ(st.sessionInfo.events, (std::vector<std::string>{"start", "tap"}));
  EXPECT_EQ(st.dcount, 2);
  EXPECT_EQ(st.userId, "user-1");
  EXPECT_EQ(st.deviceId, "dev-1");
  EXPECT_EQ(st.appInfo.processName, "brenoxa");
  EXPECT_EQ(st.appInfoList.size(), 2u);
  EXPECT_TRUE(st.reservedAppInfos.empty());
  ASSERT_EQ(st.attachmentList.size(), 1u);
  EXPECT_EQ(st.attachmentList[0].type, 3);
  EXPECT_EQ(st.attachmentList[0].data, (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(st.valueMap, (StringMap{{"A1", "x"}}));
  EXPECT_EQ(st.userMap, (StringMap{{"k", "v"}}));
  EXPECT_EQ(st.gatewayIp, "10.0.0.1");
  // Nothing in fullRecord sets this flag; packing yields true by itself.
  EXPECT_TRUE(st.reservedFlag);

  // Three records: one list, count 3, in the order given.
  ZodExceptionUploadPackage p;
  auto a = fullRecord(), b = std::make_shared<ZodExpObj>(), c = fullRecord();
  // The middle record is nearly empty. If its unset fields were written wrongly, the third record
  // would be read from the wrong place.
  b->expUid = "second";
  c->expUid = "third";
  p.list = {a, b, c};
  const Bytes out = body(p);
  analyticstaf::TlvInputStream is(out.data(), out.size());
  ExceptionUploadPackage back;
  back.readFrom(is);
  ASSERT_EQ(back.list.size(), 3u);
  EXPECT_EQ(back.list[0].expUid, "uid-1");
  EXPECT_EQ(back.list[1].expUid, "second");
  EXPECT_EQ(back.list[2].expUid, "third");
  EXPECT_EQ(back.list[0].attachmentList.size(), 1u);
}

TEST(ZodExpObjTest, EmptyAttachmentDataIsAZeroLengthByteList) {
  auto att = std::make_shared<ZodExpAttachment>();
  // Data that is present but empty has to be written as a byte list with count zero, not left out;
  // it is the 2D 00 0C in the expected bytes.
  att->data = pf::Data{};
  Attachment st;
  att->createPKGModel(&st);
  EXPECT_EQ(toHex(asListElement(st)), toHex(hex("0A 0C 16 00 2D 00 0C 0B")));
}

// ---- archives ----

TEST(ZodLocalObjectTest, ArchiveRestoresEveryFieldButEncLen) {
  auto r = fullRecord();
  // encodeData also changes the record: it sets encLen to the size of the archive it has just
  // made. The length is known only once the bytes exist, so the number inside the archive cannot
  // be relied on and the reader takes the size of its input instead.
  const pf::Data bytes = r->encodeData();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(r->encLen, static_cast<std::int64_t>(bytes.size()));

  ZodExpObj back;
  ASSERT_TRUE(back.setEncodeData(bytes));
  // The restored record carries its real archived size.
  EXPECT_EQ(back.encLen, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(recordBody(back), recordBody(*r));
  EXPECT_EQ(back.md5, 77);
  EXPECT_EQ(back.time, 1700000000123);
  EXPECT_EQ(back.hash.string(), r->hash.string());
  auto main = back.appInfo.objectAs<ZodAppInfo>();
  ASSERT_TRUE(main);
  EXPECT_EQ(main->path.string(), "/usr/bin/brenoxa");
  EXPECT_EQ(main->endAddress.string(), "0x9000");
  ASSERT_EQ(back.appInfoList.count(), 2u);
  // The missing end address comes back as nil and not as an empty text, so the restored image is
  // packed without an A39 entry, as the original is.
  EXPECT_TRUE(back.appInfoList.at(1).objectAs<ZodAppInfo>()->endAddress.isNil());

  ZodSummaryInfo s;
  s.startTime = 5;
  // The archive keeps the full 300; the cut to 8 bits happens on the wire only.
  s.startType = 300;
  s.userid = "u";
  s.proc = "p";
  s.coldStart = true;
  ZodSummaryInfo sb;
  // Filled beforehand to show that restoring overwrites what the target already holds.
  sb.userid = "keep?";
  ASSERT_TRUE(sb.setEncodeData(s.encodeData()));
  EXPECT_EQ(sb.startTime, 5);
  EXPECT_EQ(sb.startType, 300);
  EXPECT_EQ(sb.userid.string(), "u");
  EXPECT_TRUE(sb.sessionId.isNil());
  EXPECT_TRUE(sb.coldStart);
}

TEST(ZodLocalObjectTest, ArchiveStoresFieldsUnderTheirNames) {
  auto r = fullRecord();
  pf::ErrorPtr error;
  // Decoded into plain values without building any record, which makes the stored names visible.
  // They are the link to files already on disk: renaming a field's key would make its stored value
  // unreadable.
  const pf::Value top = pf::KeyedArchiver::unarchive(r->encodeData(), &error);
  ASSERT_FALSE(error);
  for (const char* key : {"crashType", "cashTime", "hash", "appInfo", "appInfoList", "sessionInfo",
                          "md5", "time", "dcount", "encLen"}) {
    EXPECT_TRUE(top.has(key)) << key;
  }
  // The class name is stored beside the fields; it tells the reader which record to build, for
  // nested parts too.
  EXPECT_EQ(top.get("$class").string(), "ZodExpObj");
  EXPECT_EQ(top.get("appInfo").get("path").string(), "/usr/bin/brenoxa");
  // nil fields are left out.
  EXPECT_FALSE(std::make_shared<ZodExpObj>()->archiveDictionary().has("crashType"));
}

TEST(ZodLocalObjectTest, EmptyOrDamagedBytesAreRefused) {
  pf::LogCapture log;
  setConsoleLogLevel(5);
  ZodSummaryInfo s;
  // A marker value: a refused input must leave encLen as it was, so 42 is checked after the empty
  // and after the damaged bytes.
  s.encLen = 42;
  EXPECT_FALSE(s.setEncodeData({}));
  EXPECT_EQ(s.encLen, 42);
  EXPECT_TRUE(log.contains("<WARN> Ruzar: data is nil, can not instance ZodSummaryInfo"));

  // These bytes are not an archive at all. The decoder's failure is caught and logged, and the
  // caller sees just the false.
  EXPECT_FALSE(s.setEncodeData(pf::Data{'n', 'o', 'p', 'e'}));
  EXPECT_EQ(s.encLen, 42);
  EXPECT_TRUE(log.containsFragment("<ERROR> Ruzar: got NSInvalidArchiveOperationException in "
                                   "ZodPersistObject setEncodeData for "));
  // An archive of something that is not a record.
  EXPECT_FALSE(s.setEncodeData(pf::KeyedArchiver::archive(pf::Value("text"))));
  setConsoleLogLevel(0);
}

TEST(ZodLocalObjectTest, ForeignValuesInAnArchiveAreIgnored) {
  // A nested record naming a class that is not a record, a text field
  // holding a number, and a record field holding text.
  pf::Value dict = pf::Value::dictionary({{"$class", pf::Value("ZodExpObj")},
                                          {"crashType", pf::Value(12)},
                                          {"appInfo", pf::Value("not a record")},
                                          {"sessionInfo", pf::Value::dictionary({{"$class", pf::Value("ZodLocalStrategy")}})},
                                          {"appInfoList", pf::Value::array({pf::Value::dictionary({{"$class", pf::Value("NSObject")}})})},
                                          {"cashTime", pf::Value(9)}});
  ZodExpObj r;
  // Wrong parts are dropped one at a time and do not spoil the rest: the call succeeds and
  // cashTime is restored.
  ASSERT_TRUE(r.setEncodeData(pf::KeyedArchiver::archive(dict)));
  EXPECT_TRUE(r.crashType.isNil());
  EXPECT_TRUE(r.appInfo.isNil());
  // A ZodLocalStrategy can itself be archived, as goldenRecord shows, but it is no session, so the
  // field stays nil.
  EXPECT_TRUE(r.sessionInfo.isNil());
  // The list itself is accepted; its one element is left out because its class cannot be built as
  // a record.
  EXPECT_EQ(r.appInfoList.count(), 0u);
  EXPECT_EQ(r.cashTime, 9);
}

// ---- golden archives: the stored files' format ----

const std::string kDataDir = BRENOXA_TEST_DATA_DIR;

// All values are constants, with no clock or shared state behind them, because the archive is
// compared byte for byte with a stored file. Changing one of them means rewriting that file.
std::shared_ptr<ZodLocalObject> goldenRecord(const std::string& name) {
  if (name == "ZodExpObj") return fullRecord();
  if (name == "ZodSummaryInfo") {
    auto s = std::make_shared<ZodSummaryInfo>();
    s->time = 1700000000000;
    s->startTime = 1700000000000;
    s->startType = 1;
    s->userid = "user-1";
    s->proc = "brenoxa";
    s->sessionId = "s-1";
    s->coldStart = true;
    return s;
  }
  // Reached for any name not handled above, so a new entry in the list at the end needs its own
  // branch here or it would be tested as a strategy.
  auto st = std::make_shared<ZodLocalStrategy>();
  st->encKey = "k1234567";
  st->encPubKey = "p1234567";
  st->setUrl("https://a.example/zod/sync");
  st->setExpUrl("https://b.example/zod/sync");
  st->valueMap = pf::Value::dictionary({{"B1", pf::Value("true")}, {"isMerge", pf::Value("true")}});
  st->setStrategylastUpdateTime(1700000000000);
  st->enable = false;
  return st;
}

// The parameter is a class name. It selects the record to build and also the file, so "ZodExpObj"
// is compared with ZodExpObj.archive in the data directory.
class ZodArchiveGoldenTest : public ::testing::TestWithParam<const char*> {};

// BRENOXA_REGENERATE_GOLDEN=1 ctest -R ZodArchiveGolden rewrites the files;
// do so only together with a deliberate change of the stored format.
TEST_P(ZodArchiveGoldenTest, StoredFormIsFrozen) {
  const std::string name = GetParam();
  const std::string path = kDataDir + "/" + name + ".archive";
  auto record = goldenRecord(name);
  const pf::Data bytes = record->encodeData();
  const char* flag = std::getenv("BRENOXA_REGENERATE_GOLDEN");
  // Only the exact value "1" rewrites the file. The comparison below then reads back what was just
  // written, so such a run says nothing about whether the format has changed.
  if (flag && std::string(flag) == "1") {
    pf::testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
  }
  const std::string golden = pf::testing::readFile(path);
  // Stops on an empty or unreadable file, naming its path, before the byte comparison would print
  // the whole archive.
  ASSERT_FALSE(golden.empty()) << path;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), golden);

  // The record's class information makes an empty object of the same class, so one test body
  // serves the three classes without naming them.
  auto back = std::dynamic_pointer_cast<ZodLocalObject>(record->classInfo()->create());
  ASSERT_TRUE(back->setEncodeData(pf::Data(golden.begin(), golden.end())));
  // Equal bytes show that writing is unchanged; this shows that the stored file can still be read
  // into the same fields. encLen agrees as well, since encodeData set it on one side and
  // setEncodeData on the other from inputs of the same size.
  EXPECT_TRUE(back->archiveDictionary() == record->archiveDictionary()) << name;
}

INSTANTIATE_TEST_SUITE_P(Records, ZodArchiveGoldenTest,
                         ::testing::Values("ZodExpObj", "ZodSummaryInfo", "ZodLocalStrategy"));

}  // namespace
}  // namespace zod
