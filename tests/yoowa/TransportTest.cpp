// The pasteboard transport, the URL helpers, the cached device facts and the
// SDK's Base64 coder.
#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/yoowa/YoowaFixtures.h"
#include "yoowa/AppCommunicate.h"
#include "yoowa/YoowaApiUtil.h"
#include "yoowa/internal/Base64.h"

namespace yoowa {
namespace {

using testing::bytesOf;

// The tests look at the boards directly with these helpers, so that the layout shared with the
// Yoowa app is checked and not just that the SDK can read what it wrote itself.
class TransportTest : public testing::YoowaTest {
 protected:
  // The request is released on return while the message lives on, so the message has to hold the
  // text on its own.
  static std::unique_ptr<AppCommunicateData> textMessage(const std::string& text) {
    auto req = std::make_shared<SendMessageToYWReq>();
    req->setBText(true);
    req->setText(text);
    auto m = std::make_unique<AppCommunicateData>();
    EXPECT_TRUE(m->ReqToData(req.get()));
    return m;
  }
  // Nil when the board has no "content" item.
  static pf::Value boardPlist(const std::shared_ptr<pf::Pasteboard>& board) {
    auto data = board->dataForPasteboardType("content");
    return data ? pf::PropertyList::read(*data) : pf::Value();
  }
  // Makes the board if needed and replaces its content, in the binary format that the transport
  // writes too.
  static void putPlist(const std::string& board, const pf::Value& v) {
    pf::Pasteboard::withName(board, true)
        ->setData(pf::PropertyList::write(v, pf::PlistFormat::Binary), "content");
  }
};

// Below version 7 the messages lie on the named boards "yoowa_data" and "yoowa_file", in a
// dictionary keyed by app ID. Writing merges into that dictionary; reading takes the app's own
// entry and clears the whole item.
TEST_F(TransportTest, BeforeIos7MessagesOfOtherAppsAreKeptUntilARead) {
  setSystemVersion("6.1");
  ASSERT_FALSE(YoowaApiUtil::isiOS7plus());
  putPlist("yoowa_data", pf::Value::dictionary({{"appB", pf::Value::dictionary({{"x", "1"}})}}));
  pf::Pasteboard::withName("yoowa_file", true)->setData(bytesOf("old file"), "content");

  auto message = textMessage("for yoowa");
  ASSERT_TRUE(AppCommunicate::setAppCommunicateData(message.get(), std::string("appA")));
  auto dataBoard = pf::Pasteboard::withName("yoowa_data", false);
  auto raw = dataBoard->dataForPasteboardType("content");
  ASSERT_TRUE(raw);
  ASSERT_GE(raw->size(), 8u);
  // The Yoowa app shares this format, so the signature of a binary property list is checked on the
  // raw bytes.
  EXPECT_EQ(std::string(raw->begin(), raw->begin() + 8), "bplist00");
  pf::Value all = boardPlist(dataBoard);
  EXPECT_EQ(all.get("appB").get("x").stringValue(), "1");
  // The text of a message travels under "title".
  EXPECT_EQ(all.get("appA").get("title").stringValue(), "for yoowa");
  EXPECT_TRUE(dataBoard->isPersistent());
  // No file with this message: the old one must not travel with it.
  EXPECT_EQ(pf::Pasteboard::withName("yoowa_file", false)->dataForPasteboardType("content"),
            pf::Data());

  auto back = AppCommunicate::appCommunicateDataForAppID(std::string("appA"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->textMessage(), "for yoowa");
  // Cleared means an item of zero bytes, not an absent one. The entry of appB, which was kept by
  // the write, goes with this read.
  EXPECT_EQ(dataBoard->dataForPasteboardType("content"), pf::Data()) << "both entries cleared";
  EXPECT_FALSE(AppCommunicate::appCommunicateDataForAppID(std::string("appA")));
}

// appA has no entry here. The data item is emptied nevertheless, but since no message was taken,
// the bytes on the file board are left for the one they belong to.
TEST_F(TransportTest, ReadingAnotherAppsEntryStillClearsTheItemButNotTheFile) {
  setSystemVersion("6.1");
  putPlist("yoowa_data", pf::Value::dictionary({{"appB", pf::Value::dictionary({{"command", "2020"}})}}));
  pf::Pasteboard::withName("yoowa_file", true)->setData(bytesOf("file"), "content");
  EXPECT_FALSE(AppCommunicate::appCommunicateDataForAppID(std::string("appA")));
  EXPECT_EQ(pf::Pasteboard::withName("yoowa_data", false)->dataForPasteboardType("content"),
            pf::Data());
  EXPECT_EQ(pf::Pasteboard::withName("yoowa_file", false)->dataForPasteboardType("content"),
            bytesOf("file"));
}

// The bytes of a file are put on a board of their own instead of into the message's dictionary,
// and the read joins the two again.
TEST_F(TransportTest, FileBytesBeforeIos7TravelOnTheFileBoard) {
  setSystemVersion("6.1");
  auto file = YWFileObject::object();
  file->setFileData(bytesOf("PDF"));
  auto message = YWMediaMessage::message();
  message->setMediaObject(file);
  auto req = std::make_shared<SendMessageToYWReq>();
  req->setMessage(message);
  AppCommunicateData m;
  ASSERT_TRUE(m.ReqToData(req.get()));
  ASSERT_TRUE(AppCommunicate::setAppCommunicateData(&m, std::string("appA")));
  EXPECT_EQ(pf::Pasteboard::withName("yoowa_file", false)->dataForPasteboardType("content"),
            bytesOf("PDF"));
  auto back = AppCommunicate::appCommunicateDataForAppID(std::string("appA"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fileData(), bytesOf("PDF"));
}

// From version 7 on, the general pasteboard is used and a write replaces the whole content: after
// appA and then appB, just appB is left. This is the opposite of the merging on the named boards.
TEST_F(TransportTest, FromIos7TheGeneralBoardHoldsOneEntryWithItsBytes) {
  ASSERT_TRUE(YoowaApiUtil::isiOS7plus());
  auto first = textMessage("one");
  auto second = textMessage("two");
  ASSERT_TRUE(AppCommunicate::setAppCommunicateData(first.get(), std::string("appA")));
  ASSERT_TRUE(AppCommunicate::setAppCommunicateData(second.get(), std::string("appB")));
  pf::Value all = boardPlist(pf::Pasteboard::general());
  EXPECT_EQ(all.dictionaryRef()->keys(), std::vector<std::string>{"appB"});

  // Here the file bytes lie inside the entry under "fileData", so no second board is involved in
  // the read.
  pf::Pasteboard::general()->setData(
      pf::PropertyList::write(pf::Value::dictionary({{"appA", pf::Value::dictionary(
                                                                  {{"command", "2020"},
                                                                   {"fileData", pf::Value(bytesOf("b"))}})}}),
                              pf::PlistFormat::Binary),
      "content");
  auto back = AppCommunicate::appCommunicateDataForAppID(std::string("appA"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fileData(), bytesOf("b"));
}

// Goes through content that the SDK did not write, as the general pasteboard is open to other
// apps. Content that does not parse may belong to someone else and stays; content that parses as a
// property list is used up even if it holds nothing usable.
TEST_F(TransportTest, HostileBoardContentYieldsNothing) {
  auto general = pf::Pasteboard::general();
  // Not a property list: left where it is.
  general->setData(bytesOf("garbage"), "content");
  EXPECT_FALSE(AppCommunicate::appCommunicateDataForAppID(std::string("appA")));
  EXPECT_EQ(general->dataForPasteboardType("content"), bytesOf("garbage"));
  // A list whose root is no dictionary: cleared, nothing read.
  general->setData(pf::PropertyList::write(pf::Value::array({"x"}), pf::PlistFormat::Binary),
                   "content");
  EXPECT_FALSE(AppCommunicate::appCommunicateDataForAppID(std::string("appA")));
  EXPECT_EQ(general->dataForPasteboardType("content"), pf::Data());
  // An entry that is no dictionary.
  general->setData(pf::PropertyList::write(pf::Value::dictionary({{"appA", "text"}}),
                                           pf::PlistFormat::Binary),
                   "content");
  // "appA" is found, but its value is a text, so no message can be built from it. The next line
  // has no app ID to look up at all.
  EXPECT_FALSE(AppCommunicate::appCommunicateDataForAppID(std::string("appA")));
  EXPECT_FALSE(AppCommunicate::appCommunicateDataForAppID(std::nullopt));
}

TEST_F(TransportTest, SystemVersionBranchesAndItsCache) {
  struct Case {
    const char* version;
    bool ios7;
  } cases[] = {{"6.1", false}, {"6.9", false}, {"7.0", true}, {"7.0.4", true}, {"10.3", true}};
  for (const auto& c : cases) {
    setSystemVersion(c.version);
    EXPECT_EQ(YoowaApiUtil::isiOS7plus(), c.ios7) << c.version;
  }
  // An unreadable version gives NO and is read again on the next call.
  setSystemVersion("unknown");
  EXPECT_FALSE(YoowaApiUtil::isiOS7plus());
  // Set on the device directly, without the fixture's helper, so that the change does not also
  // drop what was remembered. YES here shows that the failed reading of "unknown" was not kept.
  pf::Device::current().setSystemVersion("8.0");
  EXPECT_TRUE(YoowaApiUtil::isiOS7plus());
  // Once read it stays.
  pf::Device::current().setSystemVersion("6.0");
  // Same direct change, but now the answer for 8.0 has been kept, so 6.0 is not noticed.
  EXPECT_TRUE(YoowaApiUtil::isiOS7plus());
}

TEST_F(TransportTest, UrlHelpers) {
  EXPECT_EQ(YoowaApiUtil::getYoowaUrl(std::string("wx1"))->string(), "yoowa://app/wx1/");
  // An empty rest gives the same URL as none, without a second slash at the end.
  EXPECT_EQ(YoowaApiUtil::getYoowaUrl(std::string("wx1"), std::string())->string(),
            "yoowa://app/wx1/");
  // The rest is appended as it comes, so its "?" and "=" keep their meaning. Callers have to
  // escape single values themselves.
  EXPECT_EQ(YoowaApiUtil::getYoowaUrl(std::string("wx1"), std::string("pay/?a=1"))->string(),
            "yoowa://app/wx1/pay/?a=1");
  EXPECT_FALSE(YoowaApiUtil::getYoowaUrl(std::nullopt));
  // A space cannot stand in a URL, so the result is nil instead of a repaired URL.
  EXPECT_FALSE(YoowaApiUtil::getYoowaUrl(std::string("has space")));
  EXPECT_EQ(YoowaApiUtil::getAppUrl(std::string("wx1"))->string(), "wx1://");
  EXPECT_EQ(YoowaApiUtil::getAppUrlWithPlatformId(std::string("wx1"), std::string("x"))->string(),
            "wx1://platformId=yoowa/x");
  EXPECT_TRUE(YoowaApiUtil::isAppOpenUrl("wx1://anything", std::string("wx1")));
  // The whole scheme has to match: "wx12" begins with "wx1" but belongs to a different app.
  EXPECT_FALSE(YoowaApiUtil::isAppOpenUrl("wx12://", std::string("wx1")));
  EXPECT_FALSE(YoowaApiUtil::isAppOpenUrl("wx1://", std::nullopt));
}

// Takes the sources in rising order of preference: nothing known gives the empty text, a
// registered "yoowa" scheme without details gives "1.0", and the version on the information board
// wins over that.
TEST_F(TransportTest, SdkVersionFallsBackToEmptyText) {
  EXPECT_EQ(YoowaApiUtil::getSDKVersion(), "");
  pf::URLSchemeRegistry::current()->registerScheme("yoowa", "com.yoowa.app",
                                                   [](auto&, auto&) { return true; });
  EXPECT_EQ(YoowaApiUtil::getSDKVersion(), "1.0");
  pf::Pasteboard::withName("yoowa_sdk_infomation", true)
      ->setData(pf::PropertyList::write(pf::Value::dictionary({{"version", "2.3"}}),
                                        pf::PlistFormat::Binary),
                "content");
  EXPECT_EQ(YoowaApiUtil::getSDKVersion(), "2.3");
}

TEST_F(TransportTest, TwoXScreenIsCachedOnFirstUse) {
  pf::Screen::main().setScale(2.0);
  EXPECT_TRUE(YoowaApiUtil::is2xScreen());
  pf::Screen::main().setScale(3.0);
  // The answer from scale 2.0 is kept although the screen has changed.
  EXPECT_TRUE(YoowaApiUtil::is2xScreen());
  resetRuntime();
  // The reset drops the kept answer but not the scale, so 3.0 counts now. It gives NO: the test is
  // for exactly 2x and not for 2x or more.
  EXPECT_FALSE(YoowaApiUtil::is2xScreen());
  pf::Screen::main().setScale(2.0);
}

// One and two bytes are padded with "=" to a full group of four characters, three need no padding.
// "M" is 01001101, which splits into 010011 and 010000, so "T" and "Q", followed by "==".
TEST(Base64Test, EncodesOneTwoAndThreeBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"Many", "TWFueQ=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(YoowaApiUtil::EncodeBase64(std::string(c.in)), c.out);
  }
  // Empty input gives nil, not an empty text, so callers must tell the two apart.
  EXPECT_FALSE(YoowaApiUtil::EncodeBase64(std::string()));
  EXPECT_FALSE(YoowaApiUtil::NsDataEncodeBase64(pf::Data()));
  // FF FE splits into 63, 63 and 56. Value 63 comes out as "/", so this is the standard alphabet
  // and not the URL-safe one; the result needs escaping before it goes into a query.
  EXPECT_EQ(YoowaApiUtil::NsDataEncodeBase64(pf::Data{0xFF, 0xFE}), "//4=");
}

// Fixes how the decoder treats irregular input. Other code may depend on these results, so a
// stricter decoder would change behaviour.
TEST(Base64Test, DecoderKeepsItsLenientRules) {
  EXPECT_EQ(YoowaApiUtil::DecodeWithBase64(std::string("TQ==")), bytesOf("M"));
  EXPECT_EQ(YoowaApiUtil::DecodeWithBase64(std::string("TWFu")), bytesOf("Man"));
  // One to three characters decode to nothing.
  for (const char* s : {"T", "TW", "TWF"}) {
    EXPECT_FALSE(YoowaApiUtil::DecodeWithBase64(std::string(s))) << s;
    EXPECT_FALSE(YoowaApiUtil::DecodeBase64(std::string(s))) << s;
  }
  // Characters past the last whole group are ignored.
  EXPECT_EQ(YoowaApiUtil::DecodeWithBase64(std::string("TWFuTW")), bytesOf("Man"));
  // A line break inside a group is value 0, not skipped.
  EXPECT_EQ(YoowaApiUtil::DecodeWithBase64(std::string("TW\nu")),
            (pf::Data{0x4D, 0x60, 0x2E}));
  // Only "=": a negative length, so nothing.
  EXPECT_FALSE(YoowaApiUtil::DecodeWithBase64(std::string("====")));
  EXPECT_EQ(YoowaApiUtil::DecodeBase64(std::string("TWFu")), "Man");
  // The group decodes to FF FE FD, and FF occurs nowhere in UTF-8. The text variant therefore
  // gives nil where the byte variant would return data.
  EXPECT_FALSE(YoowaApiUtil::DecodeBase64(std::string("//79"))) << "not UTF-8";
}

TEST(Base64Test, BytesAbove127DecodeAsZeroWithoutReadingPastTheTable) {
  // Every byte value in every position: the table has 128 entries, so a
  // high byte must not index past it (ASan would report the read).
  for (int b = 128; b < 256; ++b) {
    std::string s = "TWF";
    // Where char is signed, these values turn negative, so an index taken from the plain char
    // would also reach before the table.
    s.push_back(static_cast<char>(b));
    auto out = YoowaApiUtil::DecodeWithBase64(s);
    ASSERT_TRUE(out);
    // The last character counts as 0: F is 5, whose low two bits are 01, so the third byte is 01
    // followed by six zero bits, 0x40.
    EXPECT_EQ(*out, (pf::Data{'M', 'a', 0x40})) << b;
  }
  std::uint8_t buffer[8] = {};
  const char high[] = "\xC3\xA9\xFF\x80";
  // The caller provides the buffer, and it must have room for the terminator as well: four
  // characters give 3 bytes and one NUL.
  EXPECT_EQ(base64::ywBase64DecodeBytes(high, buffer, 4), 3);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[3], 0) << "NUL after the output";
}

}  // namespace
}  // namespace yoowa
