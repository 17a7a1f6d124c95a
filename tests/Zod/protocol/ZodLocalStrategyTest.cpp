// The server strategy: defaults, a command-510 body, transport security,
// comparison and texts.
#include <gtest/gtest.h>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodRecordStructs.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "tests/Zod/ZodTestBytes.h"
#include "tests/Zod/protocol/ZodCodecTestSupport.h"

namespace zod {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex;

// Decodes into a freshly built strategy, so whatever the decoder leaves alone keeps its built-in
// value. The tests on incomplete bodies depend on that starting point.
std::shared_ptr<ZodLocalStrategy> decoded(const Bytes& b) {
  auto s = std::make_shared<ZodLocalStrategy>();
  analyticstaf::TlvInputStream is(b.data(), b.size());
  s->initLocalObjWithPkgBuffer(&is);
  return s;
}

// Apart from userInfoEnable, the values differ from a strategy's defaults, so a field the decoder
// skipped would show up as a mismatch. Both keys are eight characters long, and the request key is
// accepted as usable.
Bytes fullBody() {
  ZodStrategy st;
  st.enable = false;
  st.userInfoEnable = true;
  st.queryEnable = false;
  st.url = "https://u.example/zod/sync";
  st.expUrl = "https://e.example/zod/sync";
  st.security.encKey = "k1234567";
  st.security.encPubKey = "p1234567";
  st.valueMap = {{"B1", "false"}, {"isMerge", "true"}};
  st.strategylastUpdateTime = 1700000000000;
  analyticstaf::TlvOutputStream os;
  st.writeTo(os);
  return os.bytes();
}

TEST(ZodLocalStrategyTest, DefaultsUseTheBuiltInValues) {
  ZodLocalStrategy s;
  EXPECT_TRUE(s.enable);
  EXPECT_TRUE(s.userInfoEnable);
  EXPECT_TRUE(s.queryEnable);
  EXPECT_TRUE(s.ATSEnabled());
  EXPECT_EQ(s.strategylastUpdateTime(), 0);
  EXPECT_EQ(s.url(), ZodLocalStrategy::httpsSyncUrl());
  EXPECT_EQ(s.expUrl(), ZodLocalStrategy::httpsSyncUrl());
  EXPECT_TRUE(s.url().starts_with("https://"));
  EXPECT_TRUE(s.url().ends_with("/zod/sync"));
  EXPECT_TRUE(ZodLocalStrategy::httpSyncUrl().starts_with("http://"));
  EXPECT_TRUE(ZodLocalStrategy::httpSyncUrl().ends_with("/zod/sync"));
  EXPECT_EQ(s.encKey.string(), pf::Settings::string("ZodRequestKey"));
  EXPECT_EQ(s.encPubKey.string(), pf::Settings::string("ZodResponseKey"));
  // The built-in "B1" is a boolean, not text. The equality test further down depends on this
  // difference.
  EXPECT_TRUE(s.valueMap == pf::Value::dictionary({{"B1", pf::Value(true)}}));
}

TEST(ZodLocalStrategyTest, BodyFillsEveryField) {
  auto s = decoded(fullBody());
  EXPECT_FALSE(s->enable);
  EXPECT_TRUE(s->userInfoEnable);
  EXPECT_FALSE(s->queryEnable);
  EXPECT_EQ(s->url(), "https://u.example/zod/sync");
  EXPECT_EQ(s->expUrl(), "https://e.example/zod/sync");
  EXPECT_EQ(s->encKey.string(), "k1234567");
  EXPECT_EQ(s->encPubKey.string(), "p1234567");
  EXPECT_EQ(s->strategylastUpdateTime(), 1700000000000);
  // Map values stay text after decoding: "false" is a string here and is not turned into a
  // boolean.
  EXPECT_TRUE(s->valueMap == pf::Value::dictionary({{"B1", pf::Value("false")},
                                                    {"isMerge", pf::Value("true")}}));
  EXPECT_EQ(s->usableRequestKey(), "k1234567");
  // Any non-zero char is true.
  auto t = decoded(hex("00 07 10 FF 20 01"));
  EXPECT_TRUE(t->enable);
  EXPECT_TRUE(t->userInfoEnable);
}

TEST(ZodLocalStrategyTest, MissingRequiredSwitchLogsAndKeepsTheDefaults) {
  pf::LogCapture log;
  // The level is raised so that the decoder's error reaches the log capture.
  setConsoleLogLevel(1);
  // Carries the switches with tags 0 and 1 but not the required one with tag 2. The decoder logs
  // the error instead of letting it escape to the caller, and the endpoints, map and key stay at
  // their defaults.
  auto s = decoded(hex("00 01 10 01"));
  EXPECT_TRUE(log.contains(
      "<ERROR> Ruzar: strategy processing occur error: require field not exist, tag: 2."));
  ZodLocalStrategy def;
  EXPECT_EQ(s->url(), def.url());
  EXPECT_TRUE(s->valueMap == def.valueMap);
  EXPECT_EQ(s->encKey.string(), def.encKey.string());
  // Garbage is handled the same way.
  auto g = decoded(hex("0A 0A 0A"));
  EXPECT_TRUE(g->enable);
  // The level is not tied to this test's objects, so it is put back for the tests that follow.
  setConsoleLogLevel(0);
}

TEST(ZodLocalStrategyTest, SwitchesOnlyBodyEmptiesEverythingElse) {
  // All three required switches are present, so this body decodes successfully. The absent
  // optional fields then replace the defaults with empty values, unlike the failed decode above,
  // which keeps them. The map becomes an empty dictionary, not a null value.
  auto s = decoded(hex("00 01 10 01 20 01"));
  EXPECT_EQ(s->url(), "");
  EXPECT_EQ(s->expUrl(), "");
  EXPECT_EQ(s->encKey.string(), "");
  EXPECT_EQ(s->encPubKey.string(), "");
  EXPECT_EQ(s->valueMap.size(), 0u);
  EXPECT_TRUE(s->valueMap.isDictionary());
  EXPECT_EQ(s->strategylastUpdateTime(), 0);
  // A key too short for the cipher stays in the record but never enciphers.
  EXPECT_FALSE(s->usableRequestKey());
}

TEST(ZodLocalStrategyTest, EqualityFollowsTheFieldsButNotTransportSecurity) {
  ZodLocalStrategy def;
  auto a = decoded(fullBody());
  auto b = decoded(fullBody());
  EXPECT_TRUE(a->isEqual(a.get()));
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_FALSE(a->isEqual(nullptr));
  b->setATSEnabled(false);
  // Turning transport security off has just replaced both endpoints. They are set back so that the
  // flag is the sole difference left, and the comparison must ignore it.
  b->setUrl(a->url());
  b->setExpUrl(a->expUrl());
  EXPECT_TRUE(a->isEqual(b.get()));
  // A different update time alone is enough to make two strategies unequal.
  b->setStrategylastUpdateTime(1);
  EXPECT_FALSE(a->isEqual(b.get()));

  // A default never equals a decoded strategy, even with the same values:
  // its "B1" is a boolean, a decoded map holds text.
  ZodStrategy st;
  st.url = def.url();
  st.expUrl = def.expUrl();
  st.security.encKey = def.encKey.string();
  st.security.encPubKey = def.encPubKey.string();
  // Every other value is copied from the default, so the map is what sets the two apart: the text
  // "1" against the boolean true.
  st.valueMap = {{"B1", "1"}};
  analyticstaf::TlvOutputStream os;
  st.writeTo(os);
  auto same = decoded(os.bytes());
  EXPECT_FALSE(def.isEqual(same.get()));
  // Swapping in the default's map makes the two equal, which shows that nothing else differed.
  same->valueMap = def.valueMap;
  EXPECT_TRUE(def.isEqual(same.get()));
}

TEST(ZodLocalStrategyTest, TransportSecurityMovesBothEndpoints) {
  auto s = decoded(fullBody());
  // The setter acts only on a change of value. Here true meets true, so the endpoints from the
  // body survive.
  s->setATSEnabled(true);  // unchanged: the server's endpoints stay
  EXPECT_EQ(s->url(), "https://u.example/zod/sync");
  s->setATSEnabled(false);
  EXPECT_EQ(s->url(), ZodLocalStrategy::httpSyncUrl());
  EXPECT_EQ(s->expUrl(), ZodLocalStrategy::httpSyncUrl());
  EXPECT_FALSE(s->ATSEnabled());
  // Switching back gives the built-in https endpoint for both, not the u.example and e.example
  // ones from the body; those were lost when the flag went off.
  s->setATSEnabled(true);
  EXPECT_EQ(s->url(), ZodLocalStrategy::httpsSyncUrl());
  EXPECT_EQ(s->expUrl(), ZodLocalStrategy::httpsSyncUrl());
}

TEST(ZodLocalStrategyTest, ArchiveUsesThePhoneNames) {
  auto s = decoded(fullBody());
  // A non-default flag goes into the archive, so that reading it back can be told apart from a
  // flag left at its default.
  s->setATSEnabled(false);
  const pf::Value dict = s->archiveDictionary();
  // The archive keys are matched literally, leading underscores included, so renaming a member in
  // the code must not change the key it is stored under.
  for (const char* key : {"encKey", "encPubKey", "enable", "userInfoEnable", "queryEnable", "_url",
                          "_expUrl", "valueMap", "_ATSEnabled", "_strategylastUpdateTime", "md5",
                          "time", "dcount", "encLen"}) {
    EXPECT_TRUE(dict.has(key)) << key;
  }
  ZodLocalStrategy back;
  ASSERT_TRUE(back.setEncodeData(s->encodeData()));
  EXPECT_TRUE(back.isEqual(s.get()));
  // Checked on its own because isEqual ignores this flag and would pass even if the archive had
  // lost it.
  EXPECT_FALSE(back.ATSEnabled());
}

TEST(ZodLocalStrategyTest, Texts) {
  const std::string web = ZodLocalStrategy::vendorUrl();
  EXPECT_EQ(ZodLocalStrategy::reasonDesc("IN_BLACK_LIST"),
            "Appid is in black list,please contact " + web + " for more infomation");
  EXPECT_EQ(ZodLocalStrategy::reasonDesc("VERSION_DELETE"),
            "Current App Version is deleted,please contact " + web + " for more infomation");
  EXPECT_EQ(ZodLocalStrategy::reasonDesc("NOT_REGISTER"),
            "Appid is not registered,register your app at " + web);
  // An unlisted reason and a missing one both end in the same fallback text.
  EXPECT_EQ(ZodLocalStrategy::reasonDesc("OK"), "Unknown Reason");
  EXPECT_EQ(ZodLocalStrategy::reasonDesc(std::nullopt), "Unknown Reason");

  ZodLocalStrategy def;
  // The second line of the text follows queryEnable and the third userInfoEnable. The defaults
  // have all switches on and cannot show this; the decoded body below, with true for
  // userInfoEnable and false for the other two, gives NO, NO, YES.
  EXPECT_EQ(def.description(),
            "\nStrategy (0): \nCrash Report Enable : YES            \nBlock Monitor Enable : YES"
            "            \nAnalytics Enable : YES            \n");
  // The status lives in the shared model, not in the strategy, and the description picks it up
  // from there to add its last paragraph. It is set after the default's text has been checked,
  // since that text is expected without the paragraph.
  ZodModelBase::getDefualtAnaModel().setStrategyStatus(std::string("NOT_REGISTER"));
  auto off = decoded(fullBody());
  EXPECT_EQ(off->description(),
            "\nStrategy (1700000000000): \nCrash Report Enable : NO            \nBlock Monitor "
            "Enable : NO            \nAnalytics Enable : YES            \n\nInfomation:Appid is "
            "not registered,register your app at " + web + "\n\n");
  // Keys appear in no text.
  EXPECT_EQ(off->debugDescription().find("k1234567"), std::string::npos);
  EXPECT_EQ(off->description().find("k1234567"), std::string::npos);
}

}  // namespace
}  // namespace zod
