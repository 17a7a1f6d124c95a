// Registration with the Yoowa app: the record on "yoowa_register", the icon
// choice, and the statistics it starts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/yoowa/YoowaFixtures.h"
#include "yoowa/AppRegisterInfo.h"
#include "yoowa/YWApi.h"
#include "yoowa/YWAppRegister.h"
#include "yoowa/YWStat.h"

namespace yoowa {
namespace {

using pf::testing::writeFile;

// Each test gets a temporary directory in the role of the app's bundle and a recording statistics
// hook. Registration then runs against a known Info.plist and known icon files, and its result is
// read back from the pasteboard rather than from the SDK.
class RegisterTest : public testing::YoowaTest {
 protected:
  void SetUp() override {
    // The base set-up goes first and the hook after it: a fresh runtime brings a hook of its own,
    // so one installed before a reset would be lost.
    YoowaTest::SetUp();
    stat_ = std::make_shared<RecordingYWStat>();
    YWStat::install(stat_);
    // The bundle name and the display name differ on purpose, so that the name found in the record
    // shows which of the two keys it came from.
    writeInfo(pf::Value::dictionary({{"CFBundleIdentifier", "com.example.app"},
                                     {"CFBundleName", "Example"},
                                     {"CFBundleDisplayName", "示例"},
                                     {"CFBundleIconFiles", pf::Value::array({"Icon.png", "Icon@2x.png"})}}));
    // The two icon files hold different bytes, so the appIcon field of a record tells which file
    // was read.
    writeFile(bundle_.file("Icon.png"), "one-x icon");
    writeFile(bundle_.file("Icon@2x.png"), "two-x icon");
  }
  void TearDown() override {
    // The hook and the resource variable are taken back and the main bundle dropped while the
    // directory still exists. bundle_ is deleted with the fixture object, and a main bundle still
    // pointing there would reach into the next test.
    YWStat::install(nullptr);
    ::unsetenv("BRENOXA_RESOURCES");
    pf::Bundle::resetMain();
    YoowaTest::TearDown();
  }
  // Replaces Info.plist as a whole, so keys of an earlier call do not linger. The main bundle is
  // reset last, because it has to be looked up again after both the file and the variable have
  // changed.
  void writeInfo(const pf::Value& info) {
    pf::Data xml = pf::PropertyList::write(info, pf::PlistFormat::Xml);
    writeFile(bundle_.file("Info.plist"), std::string(xml.begin(), xml.end()));
    ::setenv("BRENOXA_RESOURCES", bundle_.path().c_str(), 1);
    pf::Bundle::resetMain();
  }
  // Reads the board as another app would. Passing false means the board is not created by looking
  // at it, which NilAppIdDoesNothing depends on. Without a board or without content the result is
  // nil.
  static pf::Value registry() {
    auto board = pf::Pasteboard::withName("yoowa_register", false);
    if (!board) return pf::Value();
    auto data = board->dataForPasteboardType("content");
    return data ? pf::PropertyList::read(*data) : pf::Value();
  }

  pf::testing::TempDir bundle_;
  std::shared_ptr<RecordingYWStat> stat_;
};

// The statistics hook is the runtime's: a fresh runtime starts with a
// recording one of its own.
TEST_F(RegisterTest, AFreshRuntimeForgetsTheInstalledStatistics) {
  ASSERT_EQ(YWStat::current(), stat_);
  resetRuntime();
  std::shared_ptr<YWStat> fresh = YWStat::current();
  // stat_ still holds the old hook, so its address cannot be reused and the inequality really
  // means a different object.
  EXPECT_NE(fresh, stat_);
  EXPECT_TRUE(std::dynamic_pointer_cast<RecordingYWStat>(fresh));
  EXPECT_EQ(YWStat::current(), fresh);
}

TEST_F(RegisterTest, RecordKeepsTheFirstLaunchAndRefreshesTheLatest) {
  // The clock starts at a fraction of .75 to show that launch times are cut to whole seconds:
  // 1700000000.75 is stored as "1700000000", where rounding would give "1700000001".
  pf::ScopedVirtualClock clock(1'700'000'000.75);
  ASSERT_TRUE(YWApi::registerApp(std::string("wxA"), std::string("A shop")));
  pf::Value record = registry().get("wxA");
  EXPECT_EQ(record.get("appID").stringValue(), "wxA");
  EXPECT_EQ(record.get("appIdentifier").stringValue(), "com.example.app");
  // CFBundleDisplayName wins over CFBundleName, which is "Example" in this bundle.
  EXPECT_EQ(record.get("appName").stringValue(), "示例");
  EXPECT_EQ(record.get("firstLaunchTime").stringValue(), "1700000000");
  EXPECT_EQ(record.get("laststLaunchTime").stringValue(), "1700000000");
  EXPECT_EQ(record.get("appDescriptionSDK").stringValue(), "A shop");
  EXPECT_EQ(record.get("appIcon").data(), testing::bytesOf("two-x icon")) << "2x screen";
  // Made, made persistent and filled in one write: the Yoowa app never
  // finds the board empty or without this record.
  auto board = pf::Pasteboard::withName("yoowa_register", false);
  EXPECT_TRUE(board->isPersistent());
  // Creation, persistence and content together count as a single change. A separate write for one
  // of them would make this 2.
  EXPECT_EQ(board->changeCount(), 1);

  // An hour later the clock reads 1700003600.75, so the latest launch becomes "1700003600" while
  // the first launch keeps the value taken from the stored record.
  clock.advance(3600);
  ASSERT_TRUE(YWApi::registerApp(std::string("wxA")));
  EXPECT_EQ(board->changeCount(), 2) << "one write a registration";
  record = registry().get("wxA");
  EXPECT_EQ(record.get("firstLaunchTime").stringValue(), "1700000000");
  EXPECT_EQ(record.get("laststLaunchTime").stringValue(), "1700003600");
  EXPECT_TRUE(record.get("appDescriptionSDK").isNil()) << "rebuilt without a description";
}

// Registers four times over the same board. An unsuitable description is left out of the record
// but does not make the registration fail, and the entry of "wxB" has to survive each rewrite with
// its unknown "custom" field intact.
TEST_F(RegisterTest, DescriptionLimitAndOtherAppsRecords) {
  // Another app's record, and a broken own one, as another app may leave them.
  pf::Pasteboard::withName("yoowa_register", true)
      ->setData(pf::PropertyList::write(
                    pf::Value::dictionary({{"wxB", pf::Value::dictionary({{"appID", "wxB"},
                                                                           {"custom", pf::Value(5)}})},
                                           {"wxA", "not a record"}}),
                    pf::PlistFormat::Binary),
                "content");
  // The limit is inclusive: 1024 is stored and 1025 is dropped as a whole, not shortened. An empty
  // description counts as none.
  struct Case {
    Text description;
    bool stored;
  } cases[] = {{testing::repeat(1024), true},
               {testing::repeat(1025), false},
               {std::string(), false},
               {std::string("中文描述"), true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(YWAppRegister::registerApp(std::string("wxA"), c.description));
    pf::Value all = registry();
    EXPECT_EQ(all.get("wxA").get("appDescriptionSDK").isString(), c.stored);
    EXPECT_EQ(all.get("wxB").get("custom").integerValue(), 5);
    // The board started with the text "not a record" under "wxA". A first launch time shows that
    // this text gave way to a proper dictionary instead of stopping the registration.
    EXPECT_FALSE(all.get("wxA").get("firstLaunchTime").isNil());
  }
}

TEST_F(RegisterTest, UnreadableRegistryIsReplaced) {
  auto board = pf::Pasteboard::withName("yoowa_register", true);
  // Two ways of being unreadable: bytes that begin like a binary property list but do not parse,
  // and a valid list whose root is an array instead of a dictionary.
  for (const pf::Data& junk :
       {testing::bytesOf("bplist00 broken"),
        pf::PropertyList::write(pf::Value::array({"x"}), pf::PlistFormat::Binary)}) {
    board->setData(junk, "content");
    ASSERT_TRUE(YWAppRegister::registerApp(std::string("wxA")));
    // The key list must be exactly the app's own, so nothing of the junk is carried over into the
    // new dictionary.
    EXPECT_EQ(registry().dictionaryRef()->keys(), std::vector<std::string>{"wxA"});
  }
}

// A nil app ID is refused before any side effect: no board comes into being and the statistics are
// not started.
TEST_F(RegisterTest, NilAppIdDoesNothing) {
  EXPECT_FALSE(YWAppRegister::registerApp(std::nullopt));
  EXPECT_FALSE(pf::Pasteboard::withName("yoowa_register", false));
  EXPECT_TRUE(stat_->calls().empty());
}

TEST_F(RegisterTest, IconChoiceTable) {
  struct Case {
    double scale;
    pf::Value files;  // nil: no list
    pf::Value file;
    const char* chosen;
  } cases[] = {
      {2.0, pf::Value::array({"Icon.png", "Icon@2x.png"}), pf::Value(), "Icon@2x.png"},
      {1.0, pf::Value::array({"Icon.png", "Icon@2x.png"}), pf::Value(), "Icon.png"},
      {1.0, pf::Value::array({"Icon@2x.png"}), pf::Value(), "Icon@2x.png"},
      {2.0, pf::Value::array({"a.png", "b.png"}), pf::Value(), "b.png"},
      {2.0, pf::Value::array({}), pf::Value(), "Icon@2x.png"},
      {1.0, pf::Value::array({}), pf::Value(), "Icon.png"},
      {3.0, pf::Value(), pf::Value("Custom"), "Custom"},
      {2.0, pf::Value(), pf::Value(), "Icon@2x.png"},
  };
  for (const auto& c : cases) {
    pf::Value info = pf::Value::dictionary({{"CFBundleName", "x"}});
    // Nil columns are left out of the dictionary altogether, so that an absent key and an empty
    // list are tested as different inputs.
    if (!c.files.isNil()) info.set("CFBundleIconFiles", c.files);
    if (!c.file.isNil()) info.set("CFBundleIconFile", c.file);
    writeInfo(info);
    pf::Screen::main().setScale(c.scale);
    // A fresh runtime for each row, so that nothing remembered under the previous row's scale
    // decides this one.
    resetRuntime();
    // The result is a full path made from the bundle's path and the name. It need not exist:
    // "a.png", "b.png" and "Custom" are never written to the directory.
    EXPECT_EQ(YWAppRegister::getIconString(), bundle_.path() + "/" + c.chosen) << c.chosen;
  }
  // Puts back the 2x scale that the record test counts on.
  pf::Screen::main().setScale(2.0);
}

TEST_F(RegisterTest, IconFallsBackToIconPngAndMayBeAbsent) {
  // "Missing.png" is named but not on disk, so the icon bytes come from Icon.png instead. The
  // plist also lacks a display name and an identifier: the name falls back to CFBundleName, and
  // the identifier field is left out of the record.
  writeInfo(pf::Value::dictionary({{"CFBundleIconFile", "Missing.png"}, {"CFBundleName", "N"}}));
  ASSERT_TRUE(YWAppRegister::registerApp(std::string("wxA")));
  pf::Value record = registry().get("wxA");
  EXPECT_EQ(record.get("appIcon").data(), testing::bytesOf("one-x icon"));
  EXPECT_EQ(record.get("appName").stringValue(), "N");
  EXPECT_TRUE(record.get("appIdentifier").isNil());
  ::unlink(bundle_.file("Icon.png").c_str());
  ASSERT_TRUE(YWAppRegister::registerApp(std::string("wxA")));
  EXPECT_TRUE(registry().get("wxA").get("appIcon").isNil());
}

// Registers twice to tell apart what happens per registration, the start of the statistics, from
// what is set up once, the observer for going to the background.
TEST_F(RegisterTest, StatisticsStartAndOneEventPerBackground) {
  ASSERT_TRUE(YWApi::registerApp(std::string("wxA"), std::string("d")));
  ASSERT_TRUE(YWApi::registerApp(std::string("wxA"), std::string("d")));
  auto calls = stat_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "startWithAppkey");
  // The statistics key is the app ID with "IYWOP" put in front, and the background events below
  // use the same key.
  EXPECT_EQ(calls[0].appkey, "IYWOPwxA");

  pf::Application::shared().enterBackground();
  pf::Application::shared().enterForeground();
  pf::Application::shared().enterBackground();
  // The list was copied above, so it is fetched again. Two starts and two trips to the background
  // make 4; an observer added by each registration would give 2 + 2 * 2 = 6.
  calls = stat_->calls();
  ASSERT_EQ(calls.size(), 4u) << "observed once, not once per registration";
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(calls[i].operation, "trackCustomKeyValueEvent");
    EXPECT_EQ(calls[i].eventId, "onBackground_YW");
    EXPECT_EQ(calls[i].appkey, "IYWOPwxA");
    EXPECT_TRUE(calls[i].isRealTime);
    EXPECT_TRUE(calls[i].props.isNil());
  }
  // A nil app ID stays nil and does not become the bare prefix.
  EXPECT_EQ(YWStatLink::ConvertYWappkey(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace yoowa

namespace yoowa {
namespace {

// Pins the archived form of the two record types: key names, their order, the kind of each number,
// and which fields are left out. Archives written earlier are read by these names, so renaming a
// key would lose its value.
TEST(AppRegisterInfoTest, ArchivesInItsKeyOrderWithEachKindAndReadsBack) {
  AppRegisterInfo info;
  info.setAppName("Shop");
  info.setAppID("wxA");
  // 1 << 40 does not fit in 32 bits, and 4000000000 on the next line is above the signed 32-bit
  // maximum of 2147483647. Both would come back changed if a narrower or signed type were used on
  // the way.
  info.setAppInfoVer(1ull << 40);
  info.setNextUpdateInfoTime(4000000000u);
  info.setAppInfoFlag(7);
  info.setAppAddedByUser(true);
  info.setRankWeight(9);
  pf::Dictionary coder;
  info.encodeWithCoder(coder);
  std::vector<std::string> keys = coder.keys();
  // Fifteen keys in the order of writing, with their mixed capitals. Numbers and flags that were
  // not set above still appear; appDescription, a nil text, does not, and rankWeight is not there
  // although it was set.
  std::vector<std::string> expected{
      "added", "appID", "appName", "needUpdateInfo", "needUpdateIcon", "needUpdateWaterMark",
      "appInfoVer", "lastUpdateInfoTime", "lastUpdateWatermarkTime", "lastUpdateIconTime",
      "appinfoflag", "appupdateversion", "appcanshownew", "isnewapp", "nextupdateinfotime"};
  EXPECT_EQ(keys, expected) << "nil texts are left out";
  EXPECT_EQ(coder.get("appInfoVer").kind(), pf::Value::Kind::Int64);
  EXPECT_EQ(coder.get("appinfoflag").kind(), pf::Value::Kind::Int32);
  EXPECT_EQ(coder.get("added").kind(), pf::Value::Kind::Bool);

  // Goes through real archive bytes and not just the coder's dictionary, so the kinds of the
  // values have to survive the archiver as well.
  pf::Value back = pf::KeyedArchiver::unarchive(pf::KeyedArchiver::archive(pf::Value(coder)));
  auto read = AppRegisterInfo::initWithCoder(*back.dictionaryRef());
  EXPECT_EQ(read->appInfoVer(), 1ull << 40);
  EXPECT_EQ(read->nextUpdateInfoTime(), 4000000000u);
  EXPECT_EQ(read->appInfoFlag(), 7u);
  EXPECT_TRUE(read->appAddedByUser());
  EXPECT_EQ(read->rankWeight(), 0u) << "not archived";
  EXPECT_FALSE(read->appDescription());
  EXPECT_EQ(read->description(), "{ name:Shop appid:wxA}");

  AppSettingItem item;
  // All 32 bits are set. The coder stores the flag as a signed Int32, where this pattern is -1,
  // and reading must turn it back into the same unsigned value.
  item.setFlag(0xFFFFFFFFu);
  item.setOpenID("o");
  pf::Dictionary itemCoder;
  item.encodeWithCoder(itemCoder);
  EXPECT_EQ(itemCoder.get("flag").kind(), pf::Value::Kind::Int32);
  auto itemBack = AppSettingItem::initWithCoder(itemCoder);
  EXPECT_EQ(itemBack->flag(), 0xFFFFFFFFu);
  EXPECT_EQ(itemBack->openID(), "o");
  EXPECT_FALSE(itemBack->appID());
}

}  // namespace
}  // namespace yoowa
