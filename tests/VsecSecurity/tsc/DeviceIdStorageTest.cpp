// The device-id record in the keychain and the user defaults: the current
// format's five slots, the older formats and their migration, the merge,
// deletions, and writes torn part way.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/VOVUtils.h"
#include "VsecSecurity/tsc/identity/VOVDeviceIdUtils.h"
#include "VsecSecurity/tsc/identity/VOVKeychain.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion1.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion3_3.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion3_4.h"
#include "VsecSecurity/tsc/identity/VSECStorageArithmetic.h"
#include "VsecSecurity/tsc/identity/VsecDeviceIdConfig.h"
#include "platform/foundation/Settings.h"
#include "tests/VsecSecurity/tsc/DeviceIdTestSupport.h"

namespace vsec {
namespace {

const std::string kHost = "https://127.0.0.1:4443/did";
constexpr const char* kService = VSECDeviceIdStorageBase::kKeychainService;

pf::Value record(const std::string& uuid, const std::string& deviceId) {
  return pf::Value::dictionary(
      {{"uuid", uuid},
       {"deviceId", deviceId},
       {"params", pf::Value::dictionary({{"os-version", "12.1"}, {"local-time", "+08:00"}})}});
}

// What each of the five slots of a host holds now (nothing where absent).
std::array<std::optional<std::string>, 5> slots(const std::string& host) {
  std::array<std::optional<std::string>, 5> out;
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string account = VSECDeviceIdStorageVersion3_4::accountForHost(host, i);
    if (i < 3) {
      out[i] = VOVKeychain::passwordForService(kService, account);
    } else {
      const pf::Value v = VOVUtils::readConfig(account);
      if (v.isString()) out[i] = v.string();
    }
  }
  return out;
}

void deleteSlot(const std::string& host, std::size_t i) {
  const std::string account = VSECDeviceIdStorageVersion3_4::accountForHost(host, i);
  if (i < 3) {
    ASSERT_TRUE(VOVKeychain::deletePasswordForService(kService, account));
  } else {
    VOVUtils::removeConfig(account);
  }
}

// The current format with every slot write after the first `k` failing.
class TornStorage : public VSECDeviceIdStorageVersion3_4 {
 public:
  explicit TornStorage(std::size_t k) : left_(k) {}
  bool keychainStorageJSON(const std::string& json, const std::string& account) override {
    return take() && VSECDeviceIdStorageVersion3_4::keychainStorageJSON(json, account);
  }
  bool userDefaultsStorageJSON(const std::string& json, const std::string& account) override {
    return take() && VSECDeviceIdStorageVersion3_4::userDefaultsStorageJSON(json, account);
  }

 private:
  bool take() { return left_ > 0 ? (--left_, true) : false; }
  std::size_t left_;
};

class DeviceIdStorageTest : public ::testing::Test {
 protected:
  testing::ScopedDeviceIdHome home_;
};

TEST_F(DeviceIdStorageTest, WrittenRecordReadsBackAndEveryReadRewritesTheSlots) {
  // Random digits that are sure to differ between the write's split and the
  // read's (truly random ones repeat for one slot in a hundred).
  std::uint32_t calls = 0;
  VSECStorageArithmetic::setRandomSource([&calls] { return calls++ / 11; });
  const pf::Value written = record("u-1", "D42");
  ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(written, kHost));
  const auto first = slots(kHost);
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(first[i].has_value()) << i;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(first[i], first[j]);
  }
  EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost), written);
  const auto second = slots(kHost);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NE(second[i], first[i]) << i;
  EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost), written);
  // Another host's record is another record.
  EXPECT_TRUE(VOVDeviceIdUtils::UUIDForHost(kHost + "/").isNil());
}

TEST_F(DeviceIdStorageTest, AnyTwoSlotsLeftRestoreTheOthersOneLeftIsNotEnough) {
  const pf::Value written = record("u-1", "D42");
  for (unsigned mask = 0; mask < 32; ++mask) {
    if (__builtin_popcount(mask) != 3) continue;
    ASSERT_TRUE(VOVDeviceIdUtils::deleteUUIDForHost(kHost));
    ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(written, kHost));
    for (std::size_t i = 0; i < 5; ++i) {
      if (mask & (1u << i)) deleteSlot(kHost, i);
    }
    EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost), written) << mask;
    for (const auto& slot : slots(kHost)) EXPECT_TRUE(slot.has_value()) << mask;
  }
  for (std::size_t i = 0; i < 4; ++i) deleteSlot(kHost, i);
  EXPECT_TRUE(VOVDeviceIdUtils::UUIDForHost(kHost).isNil());
}

TEST_F(DeviceIdStorageTest, AnAlteredSlotIsIgnoredAndRepaired) {
  const pf::Value written = record("u-1", "D42");
  ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(written, kHost));
  const std::string account = VSECDeviceIdStorageVersion3_4::accountForHost(kHost, 3);
  std::string text = VOVUtils::readConfig(account).string();
  text[12] = text[12] == 'Q' ? 'R' : 'Q';
  VOVUtils::setConfig(account, pf::Value(text));
  EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost), written);
  const std::string repaired = VOVUtils::readConfig(account).string();
  EXPECT_NE(repaired, text);
  EXPECT_TRUE(VSECStorageArithmetic::decodeJSONVersion3_4(repaired).has_value());
}

TEST_F(DeviceIdStorageTest, OlderFormatsAreFoundAndCopiedIntoTheCurrentOne) {
  const std::string production = VsecDeviceIdConfig::defaultServiceURL();
  const pf::Value old = record("u-33", "D33");
  VSECDeviceIdStorageVersion3_3 v33;
  ASSERT_TRUE(v33.storageUUID(old, production));
  ASSERT_TRUE(VOVKeychain::passwordForService(kService, "egisuuid").has_value());

  EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(production), old);
  VSECDeviceIdStorageVersion3_4 v34;
  EXPECT_EQ(v34.UUIDForHost(production), old);
  // The older copy stays where it was.
  EXPECT_TRUE(VOVKeychain::passwordForService(kService, "egisuuid").has_value());

  // Format 1: only the uuid, for whatever host.
  ASSERT_TRUE(VOVKeychain::setPassword("legacy-uuid", kService, "uuid"));
  const pf::Value legacy = pf::Value::dictionary({{"uuid", "legacy-uuid"}});
  EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost("any host"), legacy);
  EXPECT_EQ(v34.UUIDForHost("any host"), legacy);
}

TEST_F(DeviceIdStorageTest, OlderFormatCopyMissingFromOnePlaceIsRestoredFromTheOther) {
  const std::string account = VSECDeviceIdStorageVersion3_3::accountForHost(kHost);
  EXPECT_EQ(account, "egisuuid" + kHost);
  const std::string packed = *VSECStorageArithmetic::encodeJSONVersion3_3("{\"uuid\":\"u\"}");

  VOVUtils::setConfig(account, pf::Value(packed));
  VSECDeviceIdStorageVersion3_3 onlyDefaults;
  EXPECT_EQ(onlyDefaults.UUIDForHost(kHost), pf::Value::dictionary({{"uuid", "u"}}));
  EXPECT_EQ(VOVKeychain::passwordForService(kService, account), packed);

  VOVUtils::removeConfig(account);
  VSECDeviceIdStorageVersion3_3 onlyKeychain;
  EXPECT_EQ(onlyKeychain.UUIDForHost(kHost), pf::Value::dictionary({{"uuid", "u"}}));
  EXPECT_EQ(VOVUtils::readConfig(account), pf::Value(packed));

  // Sound packing of JSON that is not an object is no record.
  ASSERT_TRUE(VOVDeviceIdUtils::deleteUUIDForHost(kHost));
  ASSERT_TRUE(VOVKeychain::setPassword(*VSECStorageArithmetic::encodeJSONVersion3_3("[\"D42\"]"),
                                       kService, account));
  VSECDeviceIdStorageVersion3_3 notARecord;
  EXPECT_TRUE(notARecord.UUIDForHost(kHost).isNil());
}

TEST_F(DeviceIdStorageTest, MergeKeepsStoredParamsAndSkipsAnEqualRecord) {
  // Nothing stored equals an empty record: nothing to write.
  EXPECT_TRUE(VOVDeviceIdUtils::storageUUID(pf::Value::dictionary(), kHost));
  for (const auto& slot : slots(kHost)) EXPECT_FALSE(slot.has_value());

  ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(record("u-1", "D42"), kHost));

  // Equal member by member, listed in another order: nothing is written, so
  // the stored text keeps its own order.
  const pf::Value reordered = pf::Value::dictionary({{"deviceId", "D42"}, {"uuid", "u-1"}});
  ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(reordered, kHost));
  EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost).keys(),
            (std::vector<std::string>{"uuid", "deviceId", "params"}));

  // A record without params keeps the stored ones.
  ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(
      pf::Value::dictionary({{"uuid", "u-2"}, {"deviceId", "D43"}}), kHost));
  EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost), record("u-2", "D43"));
  // Params given replace them.
  const pf::Value fresh = pf::Value::dictionary(
      {{"uuid", "u-2"}, {"deviceId", "D43"}, {"params", pf::Value::dictionary({{"k", "v"}})}});
  ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(fresh, kHost));
  EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost), fresh);
}

TEST_F(DeviceIdStorageTest, DeletionRemovesEveryFormatAndAnswersWhetherNoneIsLeft) {
  // Nothing stored: nothing left, which is what a deletion is for.
  EXPECT_TRUE(VOVDeviceIdUtils::deleteUUIDForHost(kHost));

  ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(record("u-1", "D42"), kHost));
  VSECDeviceIdStorageVersion3_3 v33;
  ASSERT_TRUE(v33.storageUUID(record("u-1", "D42"), kHost));
  VSECDeviceIdStorageVersion1 v1;
  ASSERT_TRUE(v1.storageUUID(record("u-1", "D42"), kHost));
  VOVUtils::setConfig(VSECDeviceIdStorageVersion3_3::accountForHost(kHost), pf::Value("x"));

  EXPECT_TRUE(VOVDeviceIdUtils::deleteUUIDForHost(kHost));
  EXPECT_TRUE(VOVDeviceIdUtils::UUIDForHost(kHost).isNil());
  for (const auto& slot : slots(kHost)) EXPECT_FALSE(slot.has_value());
  EXPECT_TRUE(VOVUtils::readConfig(VSECDeviceIdStorageVersion3_3::accountForHost(kHost)).isNil());

  // Format 1 writes nothing without a uuid.
  EXPECT_FALSE(v1.storageUUID(pf::Value::dictionary({{"deviceId", "D"}}), kHost));
}

// A write that stops after k of the five slots: the record read afterwards
// is the old one or the new one, never a mix, and the write's answer says
// which.
TEST_F(DeviceIdStorageTest, TornWriteReadsTheOldRecordUntilThreeSlotsAreNew) {
  const pf::Value before = record("u-old", "D-old");
  const pf::Value after = record("u-new", "D-new");
  for (std::size_t k = 0; k <= 5; ++k) {
    ASSERT_TRUE(VOVDeviceIdUtils::deleteUUIDForHost(kHost));
    ASSERT_TRUE(VOVDeviceIdUtils::storageUUID(before, kHost));
    TornStorage torn(k);
    EXPECT_EQ(torn.storageUUID(after, kHost), k >= 3) << k;
    EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost), k >= 3 ? after : before) << k;
    // The read repaired every slot to the record it chose.
    for (const auto& slot : slots(kHost)) EXPECT_TRUE(slot.has_value()) << k;
  }
  // With no record before, two slots already read back.
  for (std::size_t k = 0; k <= 5; ++k) {
    ASSERT_TRUE(VOVDeviceIdUtils::deleteUUIDForHost(kHost));
    TornStorage torn(k);
    EXPECT_EQ(torn.storageUUID(after, kHost), k >= 2) << k;
    EXPECT_EQ(VOVDeviceIdUtils::UUIDForHost(kHost), k >= 2 ? after : pf::Value()) << k;
  }
}

TEST_F(DeviceIdStorageTest, ProductionHostsAreTheConfiguredBaseUrlsExactly) {
  const std::string base = VsecDeviceIdConfig::defaultServiceURL();
  EXPECT_EQ(base, "https://" + pf::Settings::string("VsecDeviceIdServiceHost") + "/did");
  EXPECT_TRUE(VOVDeviceIdUtils::isProductionHost(base));
  EXPECT_EQ(VsecDeviceIdConfig::productionServiceURLs().size(), 3u);
  for (const std::string& url : VsecDeviceIdConfig::productionServiceURLs()) {
    EXPECT_TRUE(VOVDeviceIdUtils::isProductionHost(url)) << url;
  }
  EXPECT_FALSE(VOVDeviceIdUtils::isProductionHost(base + "/"));
  EXPECT_FALSE(VOVDeviceIdUtils::isProductionHost(kHost));
  EXPECT_FALSE(VOVDeviceIdUtils::isProductionHost(""));

  ::setenv(pf::Settings::environmentName("VsecProductionServiceURLs").c_str(),
           "https://a.test/did, https://b.test/did", 1);
  EXPECT_TRUE(VOVDeviceIdUtils::isProductionHost("https://b.test/did"));
  ::unsetenv(pf::Settings::environmentName("VsecProductionServiceURLs").c_str());
  EXPECT_FALSE(VOVDeviceIdUtils::isProductionHost("https://b.test/did"));
}

TEST_F(DeviceIdStorageTest, KeychainWrapperAnswersWithItsOwnErrors) {
  pf::ErrorPtr error;
  EXPECT_FALSE(VOVKeychain::setPassword("x", "", "acct", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "com.kelbrandt.sskeychain");
  EXPECT_EQ(error->code(), -1001);
  EXPECT_FALSE(VOVKeychain::passwordForService("svc", "", &error).has_value());
  EXPECT_EQ(error->code(), -1001);

  // Deleting what is not there fails with the keychain's status.
  EXPECT_FALSE(VOVKeychain::deletePasswordForService("svc", "acct", &error));
  EXPECT_EQ(error->code(), pf::errSecItemNotFound);
  EXPECT_TRUE(VOVKeychain::allAccounts().isNil());

  // Setting twice replaces; an empty secret reads as none.
  ASSERT_TRUE(VOVKeychain::setPassword("one", "svc", "acct", &error));
  EXPECT_FALSE(error);
  ASSERT_TRUE(VOVKeychain::setPassword("two", "svc", "acct"));
  EXPECT_EQ(VOVKeychain::passwordForService("svc", "acct"), "two");
  ASSERT_TRUE(VOVKeychain::setPassword("", "svc", "empty"));
  EXPECT_EQ(VOVKeychain::passwordForService("svc", "empty"), std::nullopt);
  EXPECT_EQ(VOVKeychain::passwordDataForService("svc", "empty"), pf::Data());
  ASSERT_TRUE(VOVKeychain::setPassword("3", "other", "acct"));

  EXPECT_EQ(VOVKeychain::allAccounts().count(), 3u);
  const pf::Value mine = VOVKeychain::accountsForService("other");
  ASSERT_EQ(mine.count(), 1u);
  EXPECT_EQ(mine.at(0), pf::Value::dictionary({{"svce", "other"}, {"acct", "acct"}}));
  EXPECT_TRUE(VOVKeychain::deletePasswordForService("svc", "acct"));
  EXPECT_EQ(VOVKeychain::passwordForService("svc", "acct"), std::nullopt);
}

}  // namespace
}  // namespace vsec
