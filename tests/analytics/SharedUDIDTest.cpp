/*
 * Exercises the device identifier that apps share through numbered pasteboard slots, and the
 * company pasteboard and keychain wrappers beside it. A lookup weighs the record in the app's own
 * user defaults against the copies in the slots, settles on one identifier, claims a free slot if
 * the app has none and caches the answer. Tests therefore create the environment first, plant
 * defaults and slots next, and ask for the value last, since a later call answers from the cache.
 * The error object reports the outcome in each case, with code 0 for success.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "analytics/YWStatHelper.h"
#include "analytics/YWStatKeyChain.h"
#include "analytics/YWStatPasteboard.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatSharedUDID.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics {
namespace {

using testing::AnalyticsEnvironment;

// Two identifiers of the real length, 39 letters and a digit making 40, that cannot be mistaken
// for each other.
const std::string kA = std::string(39, 'a') + "1";
const std::string kB = std::string(39, 'b') + "2";

// Creates the slot's pasteboard if needed and writes the bytes as they are, so a test can also
// plant content that does not decode.
void putSlotBytes(int n, const pf::Data& bytes) {
  auto board = pf::Pasteboard::withName(YWStatSharedUDID::slotName(n), true);
  board->setData(bytes, "org.SharedUDID");
}

void putSlot(int n, const pf::Value& record) { putSlotBytes(n, pf::KeyedArchiver::archive(record)); }

// Opens the slot without creating it, so that looking at a slot does not make it exist.
pf::Value slotRecord(int n) {
  return YWStatSharedUDID::_getDictFromPasteboard(
      pf::Pasteboard::withName(YWStatSharedUDID::slotName(n), false));
}

// The least a slot needs to count: an identifier, and the id of the app that wrote it, by which an
// app knows its own slot.
pf::Value record(const std::string& udid, const std::string& appUID) {
  return pf::Value::dictionary({{"SharedUDID", pf::Value(udid)},
                                {"SharedUDID_appUID", pf::Value(appUID)}});
}

std::string description(const pf::ErrorPtr& error) {
  return error ? error->userInfo().get("description").string() : "no error";
}

// The first 32 digits depend on the UUID text alone, the last eight are the number in hexadecimal,
// padded with zeros: 42 gives 0000002a. Fixed inputs make the result repeatable, while two
// generated identifiers must differ.
TEST(YWStatSharedUDIDTest, FreshIdentifierIsTheDigestOfAUUIDTextAndARandomNumber) {
  EXPECT_EQ("c199e4f4eed5309b824eca68fd918c78deadbeef",
            YWStatSharedUDID::freshSharedUDIDFor("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", 0xdeadbeef));
  EXPECT_EQ("c199e4f4eed5309b824eca68fd918c780000002a",
            YWStatSharedUDID::freshSharedUDIDFor("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", 42));
  std::string a = YWStatSharedUDID::_generateFreshSharedUDID();
  EXPECT_TRUE(testing::allOf(a, 40, "0123456789abcdef")) << a;
  EXPECT_NE(a, YWStatSharedUDID::_generateFreshSharedUDID());
  std::string uuid = YWStatSharedUDID::newUUIDText();
  ASSERT_EQ(36u, uuid.size());
  // The text has the usual 8-4-4-4-12 form, and the 4 at index 14 marks a random UUID (version 4).
  // Without its four dashes, 32 upper-case digits remain.
  for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ('-', uuid[dash]);
  EXPECT_EQ('4', uuid[14]);
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  EXPECT_TRUE(testing::allOf(uuid, 32, "0123456789ABCDEF")) << uuid;
}

TEST(YWStatSharedUDIDTest, FirstLaunchWithoutSlotsMakesRecordAndClaimsSlotZero) {
  AnalyticsEnvironment env;
  pf::ScopedVirtualClock clock(1'800'000'000.0);
  pf::ErrorPtr error;
  std::string id = YWStatSharedUDID::valueWithError(&error);
  // An error object is set on success too, so callers have to look at the code and not at whether
  // the pointer is set.
  ASSERT_TRUE(error);
  EXPECT_EQ("org.SharedUDID", error->domain());
  EXPECT_EQ(0, error->code());
  EXPECT_EQ("SharedUDID succesfully retrieved", description(error));
  EXPECT_TRUE(testing::allOf(id, 40, "0123456789abcdef")) << id;

  pf::Value local = pf::UserDefaults::standard().objectForKey("SharedUDID");
  ASSERT_TRUE(local.isDictionary());
  EXPECT_EQ(id, local.get("SharedUDID").string());
  EXPECT_EQ(36u, local.get("SharedUDID_appUID").string().size());
  EXPECT_EQ(1'800'000'000.0, local.get("SharedUDID_createdTS").date().secondsSince1970);
  EXPECT_EQ("org.SharedUDID.slot.0", local.get("SharedUDID_slot").string());
  // The top-level app id key is never written.
  EXPECT_TRUE(pf::UserDefaults::standard().objectForKey("SharedUDID_appUID").isNil());

  auto slot0 = pf::Pasteboard::withName("org.SharedUDID.slot.0", false);
  ASSERT_TRUE(slot0);
  EXPECT_TRUE(slot0->isPersistent());
  // The slot gets the finished record, slot name and creation time included, so both copies are
  // equal.
  EXPECT_EQ(local, slotRecord(0));
  EXPECT_FALSE(pf::Pasteboard::withName("org.SharedUDID.slot.1", false));
}

// Slots 0 and 2 give two votes for kA against one for kB in slot 5. Slots 3 and 4 hold
// dictionaries without an identifier: they cast no vote, and they stay untouched because slot 1 is
// free and comes before them.
TEST(YWStatSharedUDIDTest, ANewAppAdoptsTheMajorityAndClaimsTheFirstFreeSlot) {
  AnalyticsEnvironment env;
  putSlot(0, record(kA, "APP-0"));
  putSlot(2, record(kA, "APP-2"));
  putSlot(5, record(kB, "APP-5"));
  for (int n : {3, 4}) putSlot(n, pf::Value::dictionary({{"other", pf::Value("x")}}));
  pf::ErrorPtr error;
  EXPECT_EQ(kA, YWStatSharedUDID::valueWithError(&error));
  EXPECT_EQ(0, error->code());
  pf::Value local = pf::UserDefaults::standard().objectForKey("SharedUDID");
  EXPECT_EQ("org.SharedUDID.slot.1", local.get("SharedUDID_slot").string());
  EXPECT_EQ(kA, slotRecord(1).get("SharedUDID").string());
  // The slots of the others are left alone.
  EXPECT_EQ("APP-0", slotRecord(0).get("SharedUDID_appUID").string());
  EXPECT_FALSE(slotRecord(3).has("SharedUDID"));
}

// Two votes each. kB wins because slot 0 is read first; that kA fills two neighbouring slots makes
// no difference.
TEST(YWStatSharedUDIDTest, OfEqualCountsTheFirstInSlotOrderWins) {
  AnalyticsEnvironment env;
  putSlot(0, record(kB, "APP-0"));
  putSlot(1, record(kA, "APP-1"));
  putSlot(2, record(kA, "APP-2"));
  putSlot(3, record(kB, "APP-3"));
  EXPECT_EQ(kB, YWStatSharedUDID::value());
}

// The slots favour kA by two to one, but the app's own record says kB. The local one is returned,
// and the disagreement is reported only through the code.
TEST(YWStatSharedUDIDTest, ALocalIdentifierAgainstAnotherMajorityIsKeptWithCodeTwo) {
  AnalyticsEnvironment env;
  pf::UserDefaults::standard().setObject(
      "SharedUDID", pf::Value::dictionary({{"SharedUDID", pf::Value(kB)},
                                           {"SharedUDID_appUID", pf::Value("MINE")},
                                           {"SharedUDID_slot", pf::Value("org.SharedUDID.slot.1")}}));
  putSlot(0, record(kA, "APP-0"));
  putSlot(1, record(kB, "MINE"));
  putSlot(2, record(kA, "APP-2"));
  pf::ErrorPtr error;
  EXPECT_EQ(kB, YWStatSharedUDID::valueWithError(&error));
  EXPECT_EQ(2, error->code());
  EXPECT_EQ(
      "Found a discrepancy between stored SharedUDID (reliable) and redundant copies; one of the "
      "apps on the device is most likely corrupting the SharedUDID protocol",
      description(error));
  // Its own slot is not free: nothing else is claimed.
  EXPECT_FALSE(pf::Pasteboard::withName("org.SharedUDID.slot.3", false));
}

TEST(YWStatSharedUDIDTest, OptOutGivesZerosUntilItIsWithdrawn) {
  AnalyticsEnvironment env;
  pf::ScopedVirtualClock clock(1'800'000'000.0);  // 2027-01-15 08:00:00 UTC
  std::string id = YWStatSharedUDID::value();
  // The message takes the app's id from this top-level key, which a lookup does not write itself,
  // so the test plants it.
  pf::UserDefaults::standard().setString("SharedUDID_appUID", "APP-UID-1");

  // The identifier was cached by the call above, so zeros on the next call show that setting the
  // opt-out also discards the cached value.
  YWStatSharedUDID::setOptOut(true);
  pf::ErrorPtr error;
  EXPECT_EQ(std::string(40, '0'), YWStatSharedUDID::valueWithError(&error));
  EXPECT_EQ(1, error->code());
  EXPECT_EQ("Application with unique id APP-UID-1 is opted-out from SharedUDID as of "
            "2027-01-15 08:00:00 +0000",
            description(error));
  // The opted-out value is cached like any other.
  EXPECT_EQ(std::string(40, '0'), YWStatSharedUDID::valueWithError(&error));
  EXPECT_EQ(0, error->code());

  // The record keeps the real identifier during the opt-out. Withdrawing it removes the time stamp
  // and the cached zeros, and the old identifier comes back instead of a new one.
  YWStatSharedUDID::setOptOut(false);
  EXPECT_EQ(id, YWStatSharedUDID::valueWithError(&error));
  EXPECT_EQ(0, error->code());
  EXPECT_FALSE(pf::UserDefaults::standard().objectForKey("SharedUDID").has("SharedUDID_optOutTS"));
}

// Slot 0 belongs to this app because its app id equals the one in the defaults. That slot has no
// opt-out time, and it prevails over the local record, which has one.
TEST(YWStatSharedUDIDTest, AnOwnSlotWithoutOptOutClearsTheLocalOptOut) {
  AnalyticsEnvironment env;
  pf::UserDefaults::standard().setString("SharedUDID_appUID", "MINE");
  pf::UserDefaults::standard().setObject(
      "SharedUDID", pf::Value::dictionary({{"SharedUDID", pf::Value(kA)},
                                           {"SharedUDID_optOutTS", pf::Value(pf::Date{1.0})}}));
  putSlot(0, record(kA, "MINE"));
  pf::ErrorPtr error;
  EXPECT_EQ(kA, YWStatSharedUDID::valueWithError(&error));
  EXPECT_EQ(0, error->code());
}

TEST(YWStatSharedUDIDTest, ASecondCallAnswersFromTheCacheThoughSlotsChanged) {
  AnalyticsEnvironment env;
  std::string first = YWStatSharedUDID::value();
  // Five votes for kB and no local record would change the result of a real lookup, so the old
  // answer can only come from the cache.
  for (int n = 0; n < 5; ++n) putSlot(n, record(kB, "APP-" + std::to_string(n)));
  pf::UserDefaults::standard().removeObject("SharedUDID");
  pf::ErrorPtr error;
  EXPECT_EQ(first, YWStatSharedUDID::valueWithError(&error));
  EXPECT_EQ(0, error->code());
  EXPECT_EQ("SharedUDID in cache from first call", description(error));
  // Nothing was touched by the cached answer.
  EXPECT_TRUE(pf::UserDefaults::standard().objectForKey("SharedUDID").isNil());
}

// Slots 0 to 59 vote for kA and 60 to 99 for kB, so kA wins by 60 to 40. With no slot left, the
// record is still kept in the defaults but names no slot, and no other app's slot is overwritten.
TEST(YWStatSharedUDIDTest, WithEverySlotFullNoneIsClaimed) {
  AnalyticsEnvironment env;
  for (int n = 0; n < 100; ++n) putSlot(n, record(n < 60 ? kA : kB, "APP-" + std::to_string(n)));
  EXPECT_EQ(kA, YWStatSharedUDID::value());
  pf::Value local = pf::UserDefaults::standard().objectForKey("SharedUDID");
  EXPECT_EQ(kA, local.get("SharedUDID").string());
  EXPECT_FALSE(local.has("SharedUDID_slot"));
  const std::string mine = local.get("SharedUDID_appUID").string();
  for (int n = 0; n < 100; ++n) EXPECT_NE(mine, slotRecord(n).get("SharedUDID_appUID").string());
}

TEST(YWStatSharedUDIDTest, UnreadableSlotsCountAsFree) {
  struct Case {
    const char* name;
    pf::Data bytes;
  };
  pf::Data random(300);
  // A fixed pattern instead of real randomness, so that a failure can be repeated.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // A valid record apart from its size: 70,000 characters of padding exceed 65,536 bytes. If it
  // were read, kB in slot 0 would tie with kA in slot 1 and win by order, so the expected kA shows
  // that it was ignored.
  pf::Data huge = pf::KeyedArchiver::archive(
      pf::Value::dictionary({{"SharedUDID", pf::Value(kB)}, {"pad", pf::Value(std::string(70000, 'x'))}}));
  const std::vector<Case> cases = {
      {"random bytes", random},
      {"an archived array", pf::KeyedArchiver::archive(pf::Value::array({pf::Value(kB)}))},
      {"a numeric SharedUDID",
       pf::KeyedArchiver::archive(pf::Value::dictionary({{"SharedUDID", pf::Value(42)}}))},
      {"a record past 64 KiB", huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own environment, or the cached answer of the case before would be
    // returned.
    AnalyticsEnvironment env;
    putSlotBytes(0, c.bytes);
    putSlot(1, record(kA, "APP-1"));
    pf::ErrorPtr error;
    EXPECT_EQ(kA, YWStatSharedUDID::valueWithError(&error));
    EXPECT_EQ(0, error->code());
    // The unreadable slot is claimed and overwritten with the app's own record, although a
    // readable one follows it.
    EXPECT_EQ("org.SharedUDID.slot.0",
              pf::UserDefaults::standard().objectForKey("SharedUDID").get("SharedUDID_slot").string());
    EXPECT_EQ(kA, slotRecord(0).get("SharedUDID").string());
  }
}

// A local value of the wrong type counts as no record, and a proper one is written in its place.
TEST(YWStatSharedUDIDTest, ALocalValueThatIsNoDictionaryIsReplaced) {
  AnalyticsEnvironment env;
  pf::UserDefaults::standard().setString("SharedUDID", "not a record");
  std::string id = YWStatSharedUDID::value();
  EXPECT_EQ(id, pf::UserDefaults::standard().objectForKey("SharedUDID").get("SharedUDID").string());
}

TEST(YWStatSharedUDIDTest, TwoAppHomesOnOneDeviceConverge) {
  AnalyticsEnvironment env;
  std::string first = YWStatSharedUDID::value();
  {
    // A second app: its own home and runtime, the same device directory.
    pf::testing::ScopedHome second;
    // Drops the cached identifier, as a new process would start without one. Without this the
    // second app would get the first one's answer and claim no slot.
    YWStatRuntime::reset();
    EXPECT_EQ(first, YWStatSharedUDID::value());
    EXPECT_EQ("org.SharedUDID.slot.1",
              pf::UserDefaults::standard().objectForKey("SharedUDID").get("SharedUDID_slot").string());
  }
  // Back in the first home. Its local record and both slots now agree, hence code 0.
  YWStatRuntime::reset();
  pf::ErrorPtr error;
  EXPECT_EQ(first, YWStatSharedUDID::valueWithError(&error));
  EXPECT_EQ(0, error->code());
  EXPECT_EQ(first, slotRecord(1).get("SharedUDID").string());
}

// An identifier of three parts normally loses its last one, so apps of one maker arrive at the
// same pasteboard name. A single part and an empty text come back unchanged.
TEST(YWStatPasteboardTest, CompanyDomainFromTheBundleIdentifier) {
  struct Case {
    const char* identifier;
    const char* domain;
  };
  for (const Case& c : std::vector<Case>{{"alpha.beta.gamma", "alpha.beta"},
                                         {"alpha.shop.shop", "alph"},
                                         {"com.pemberlaxon.brenoxa", "com.pemberlaxon"},
                                         {"solo", "solo"},
                                         {"shop.shop", "shop.shop"},
                                         {"", ""}}) {
    EXPECT_EQ(c.domain, YWStatPasteboard::companyDomainFor(c.identifier)) << c.identifier;
  }
}

// The pasteboard's name comes from the bundle identifier, so the bundle is set before the first
// access. A missing token and an empty one both read as "0", and another key on the same board
// leaves the token alone.
TEST(YWStatPasteboardTest, DeviceTokenOnTheCompanyPasteboard) {
  AnalyticsEnvironment env;
  env.useBundle(pf::Value::dictionary({{"CFBundleIdentifier", pf::Value("alpha.beta.gamma")}}));
  EXPECT_EQ("0", YWStatHelper::getMid());
  YWStatHelper::saveMid("");
  EXPECT_EQ("0", YWStatHelper::getMid());
  YWStatHelper::saveMid("token-1");
  YWStatPasteboard::set("other", "x");
  EXPECT_EQ("token-1", YWStatHelper::getMid());
  EXPECT_EQ("x", testing::show(YWStatPasteboard::get("other")));
  EXPECT_FALSE(YWStatPasteboard::get("none").has_value());
  auto board = pf::Pasteboard::withName("alpha.beta", false);
  ASSERT_TRUE(board);
  EXPECT_TRUE(board->isPersistent());
}

// A second save under the same service replaces the first object instead of failing as a
// duplicate. The service name serves as the account too, which is why the raw entry below is added
// under "svc" twice.
TEST(YWStatKeyChainTest, SavesLoadsAndDeletesArchivedObjects) {
  AnalyticsEnvironment env;
  pf::Keychain::resetStandard();
  pf::Value object = pf::Value::dictionary({{"k", pf::Value(7)}});
  YWStatKeyChain::save("svc", object);
  EXPECT_EQ(object, YWStatKeyChain::load("svc"));
  YWStatKeyChain::save("svc", pf::Value("again"));
  EXPECT_EQ(pf::Value("again"), YWStatKeyChain::load("svc"));
  YWStatKeyChain::deleteItem("svc");
  EXPECT_TRUE(YWStatKeyChain::load("svc").isNil());
  // Data that does not decode loads as nil.
  pf::Keychain::standard().addGenericPassword("svc", "svc", pf::Data{1, 2, 3});
  EXPECT_TRUE(YWStatKeyChain::load("svc").isNil());
  EXPECT_EQ("svc", YWStatKeyChain::getKeychainQuery("svc").get("kSecAttrAccount").string());
}

}  // namespace
}  // namespace analytics
