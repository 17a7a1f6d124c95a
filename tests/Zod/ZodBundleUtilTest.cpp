// Bundle keys, the keychain's error scheme, the two device identifiers and
// field-by-field archiving of records.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Zod/ZodBundleUtil.h"
#include "Zod/ZodModelBase.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/runtime/Runtime.h"
#include "platform/security/Keychain.h"
#include "tests/Zod/ZodTestHome.h"

namespace zod {
namespace {

// Base of a two-level record: each class registers its own fields only, and the archiving test
// expects those of both levels from one call on the derived object.
class ArchivedBase : public pf::Object {
  PF_CLASS(ArchivedBase, pf::Object)
 public:
  pf::Value appId;
  std::int64_t count = 0;
};
PF_FIELDS(ArchivedBase, PF_FIELD(appId, Text), PF_FIELD(count, Int64))

class ArchivedRecord : public ArchivedBase {
  PF_CLASS(ArchivedRecord, ArchivedBase)
 public:
  pf::Value name;
  bool flag = false;
};
PF_FIELDS(ArchivedRecord, PF_FIELD(name, Text), PF_FIELD(flag, Bool))

constexpr const char* kService = "svc";

TEST(ZodBundleUtilTest, BundleKeysAndAbsentOnes) {
  // The home's info dictionary holds just these three keys, so the calls further down that ask for
  // other keys must come back empty.
  testing::ZodTestHome home(pf::Value::dictionary({{"CFBundleIdentifier", pf::Value("com.x")},
                                                    {"CFBundleName", pf::Value("X")},
                                                    {"com.dizizid.rdm.uuid", pf::Value("RDM")}}));
  // value_or turns an absent value into a plain mismatch instead of an exception.
  EXPECT_EQ("com.x", ZodBundleUtil::getBundleId().value_or(""));
  EXPECT_EQ("X", ZodBundleUtil::getBundleName().value_or(""));
  EXPECT_EQ("RDM", ZodBundleUtil::getRDMCIBuildUUID().value_or(""));
  EXPECT_FALSE(ZodBundleUtil::getBundleVersion());
  EXPECT_FALSE(ZodBundleUtil::getBundleExe());
  EXPECT_FALSE(ZodBundleUtil::isATSAllowsArbitraryLoads("collect.example"));
}

// Walks one error variable through the whole scheme, so the order of the calls matters: -2000 for
// a missing argument, -1999 for an item without data, and no error at all when there is simply no
// item.
TEST(ZodBundleUtilTest, KeychainErrorScheme) {
  testing::ZodTestHome home;
  pf::ErrorPtr error;
  // The three calls leave out the username, the password and the service in turn; each omission
  // alone gives -2000.
  EXPECT_FALSE(ZodBundleUtil::getPasswordForUsername(std::nullopt, kService, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(kRuzarKeychainErrorDomain, error->domain());
  EXPECT_EQ(-2000, error->code());
  EXPECT_FALSE(ZodBundleUtil::storeUsername("a", std::nullopt, kService, true, &error));
  EXPECT_EQ(-2000, error->code());
  EXPECT_FALSE(ZodBundleUtil::deleteItemForUsername("a", std::nullopt, &error));
  EXPECT_EQ(-2000, error->code());

  // A missing item is no error.
  EXPECT_FALSE(ZodBundleUtil::getPasswordForUsername("a", kService, &error));
  // The variable still held the -2000 error from the call before, so this also shows that a lookup
  // without a result clears it.
  EXPECT_FALSE(error);

  EXPECT_TRUE(ZodBundleUtil::storeUsername("a", "one", kService, true, &error));
  EXPECT_EQ("one", ZodBundleUtil::getPasswordForUsername("a", kService, &error).value_or(""));
  // Not allowed to update: true, nothing written.
  EXPECT_TRUE(ZodBundleUtil::storeUsername("a", "two", kService, false, &error));
  EXPECT_EQ("one", ZodBundleUtil::getPasswordForUsername("a", kService, nullptr).value_or(""));
  // A null error pointer is accepted on success as well as on failure.
  EXPECT_TRUE(ZodBundleUtil::storeUsername("a", "two", kService, true, nullptr));
  EXPECT_EQ("two", ZodBundleUtil::getPasswordForUsername("a", kService, nullptr).value_or(""));

  // An item with attributes but no data: -1999, then replaced on store.
  ASSERT_EQ(pf::errSecSuccess, pf::Keychain::standard().addGenericPassword(kService, "b", pf::Data()));
  EXPECT_FALSE(ZodBundleUtil::getPasswordForUsername("b", kService, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(-1999, error->code());
  // Updating is not allowed here, yet the value is written: the flag protects an existing
  // password, and an item without data has none.
  EXPECT_TRUE(ZodBundleUtil::storeUsername("b", "fresh", kService, false, &error));
  EXPECT_EQ("fresh", ZodBundleUtil::getPasswordForUsername("b", kService, nullptr).value_or(""));

  EXPECT_TRUE(ZodBundleUtil::deleteItemForUsername("b", kService, &error));
  EXPECT_FALSE(ZodBundleUtil::deleteItemForUsername("b", kService, nullptr));  // nothing to delete
}

TEST(ZodBundleUtilTest, FailedWritesAnswerFalseWithOrWithoutAnErrorParameter) {
  testing::ZodTestHome home;
  // A keychain whose folder cannot be made: every write fails.
  const std::string blocker = home.home() + "/blocker";
  // A regular file stands where a parent folder would be needed, so the keychain folder below it
  // cannot be created, whatever rights the test runs with.
  pf::testing::writeFile(blocker, "a file");
  ZodBundleUtil::setKeychain(std::make_shared<pf::Keychain>(blocker + "/Keychains"));
  pf::ErrorPtr error;
  EXPECT_FALSE(ZodBundleUtil::storeUsername("a", "p", kService, true, &error));
  ASSERT_TRUE(error);
  // The code comes from the failed write, so only its being set is checked, not a particular
  // number.
  EXPECT_NE(0, error->code());
  EXPECT_FALSE(ZodBundleUtil::storeUsername("a", "p", kService, true, nullptr));
  EXPECT_FALSE(ZodBundleUtil::deleteItemForUsername("a", kService, nullptr));
  // The open UDID is still answered.
  EXPECT_EQ(36u, ZodBundleUtil::getAnaSharedUdid().size());
  // The keychain is set for the whole class, so the failing one must not stay behind for later
  // tests.
  ZodBundleUtil::setKeychain(nullptr);
}

// True for 36 characters with dashes at 8, 13, 18 and 23 and digits or A to F elsewhere;
// lower-case letters fail.
bool isUpperUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Catches both a missing dash and a dash in the wrong place.
    if (dash != (s[i] == '-')) return false;
    // The cast matters because std::isdigit is undefined for a negative char.
    if (!dash && !(std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] >= 'A' && s[i] <= 'F'))) return false;
  }
  return true;
}

TEST(ZodBundleUtilTest, TheSdksOwnDeviceIdIsCreatedOnceAndSurvivesTheSettingsFile) {
  // Where the SDK's own device id is kept: the settings key and the keychain item.
  const std::string account = "zod.openuuid";
  const std::string service = "zod.service";
  testing::ZodTestHome home;
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  // The first call creates the id and stores it in the settings and in the keychain; the checks
  // below read both copies, then ask again to see that no second id is made.
  const std::string first = ZodBundleUtil::getAnaSharedUdid();
  EXPECT_TRUE(isUpperUuid(first)) << first;
  EXPECT_EQ(first, model.getKey(account).string());
  EXPECT_EQ(first, ZodBundleUtil::getPasswordForUsername(account, service, nullptr).value_or(""));
  EXPECT_EQ(first, ZodBundleUtil::getAnaSharedUdid());

  // The settings file is gone (a second run over an empty folder) but the
  // keychain kept the item: the same id comes back into the settings.
  model.persistAllKey();
  // Writes finish in the background. Without the wait, a late one could put the settings file back
  // after it is removed.
  model.waitForPendingWrites();
  pf::FileManager::removeItem(model.settingsFilePath());
  // A second model built after the removal plays the next run: it has no id until getAnaSharedUdid
  // copies the keychain's one into it.
  ZodModelBase nextRun;
  EXPECT_TRUE(nextRun.getKey(account).isNil());
  EXPECT_EQ(first, ZodBundleUtil::getAnaSharedUdid(nextRun));
  EXPECT_EQ(first, nextRun.getKey(account).string());
}

TEST(ZodBundleUtilTest, ZidevFromSettingsElseKeychain) {
  testing::ZodTestHome home;
  EXPECT_FALSE(ZodBundleUtil::getZidev());
  ZodModelBase::getDefualtAnaModel().setZidev(std::string("Z-1"));
  EXPECT_EQ("Z-1", ZodBundleUtil::getZidev().value_or(""));
  // The keychain copy is written on a global queue.
  pf::dispatch::Semaphore done;
  // Nothing signals the semaphore, so each wait is a plain pause of 0.05 seconds. 600 rounds allow
  // about 30 seconds, and the check after the loop reports the failure if the copy never arrives.
  for (int i = 0; i < 600 && !ZodBundleUtil::getPasswordForUsername("zod.zidev", "dizizid.zov.analytics", nullptr); ++i) {
    done.wait(0.05);
  }
  EXPECT_EQ("Z-1", ZodBundleUtil::getPasswordForUsername("zod.zidev", "dizizid.zov.analytics", nullptr).value_or(""));
}

TEST(ZodBundleUtilTest, ArchivingByFieldsLeavesNilOut) {
  auto record = std::make_shared<ArchivedRecord>();
  record->appId = pf::Value("app");
  record->count = 7;
  record->flag = true;  // name stays nil
  pf::Value coder = pf::Value::dictionary();
  ZodBundleUtil::encodeWithCoder(coder, *record);
  EXPECT_FALSE(coder.has("name"));
  // Four fields less the nil one: three entries, which also shows that the base class's appId and
  // count were written.
  EXPECT_EQ((std::vector<std::string>{"name", "flag", "appId", "count"}).size() - 1, coder.size());

  pf::ErrorPtr error;
  const pf::Data bytes = pf::KeyedArchiver::archive(coder, &error);
  ASSERT_FALSE(error);
  pf::Value decoded = pf::KeyedArchiver::unarchive(bytes, &error);
  auto restored = std::make_shared<ArchivedRecord>();
  // Set beforehand to show that a key absent from the archive leaves the field alone instead of
  // clearing it.
  restored->name = pf::Value("untouched");
  auto same = ZodBundleUtil::initWithCoder(decoded, restored);
  // The object passed in is filled and handed back, not replaced by a new one; a null object gives
  // null.
  EXPECT_EQ(restored, same);
  EXPECT_EQ("app", restored->appId.string());
  EXPECT_EQ(7, restored->count);
  EXPECT_TRUE(restored->flag);
  EXPECT_EQ("untouched", restored->name.string());
  EXPECT_EQ(nullptr, ZodBundleUtil::initWithCoder(decoded, nullptr));
}

}  // namespace
}  // namespace zod
