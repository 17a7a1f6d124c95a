/*
 * Spreads one packed device-id record over five slots so that losing some of them does not lose
 * the record. A write packs the JSON text, splits it and stores part j in slot j. A read gathers
 * whatever slots exist, lets VSECStorageArithmetic::splitArray() vote on the text, refreshes the
 * slots and then unpacks the JSON. Writing, reading and deleting derive the slot accounts from
 * accountForHost(), so its input must stay the same for stored records to be found.
 */
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion3_4.h"

#include <algorithm>

#include "VsecSecurity/net/VOVUtils.h"
#include "VsecSecurity/tsc/identity/VSECStorageArithmetic.h"

namespace vsec {

std::string VSECDeviceIdStorageVersion3_4::accountForHost(const std::string& host,
                                                          std::size_t index) {
  return VOVUtils::md5("egisuuid" + std::to_string(index) + host).value_or(std::string());
}

bool VSECDeviceIdStorageVersion3_4::storageUUID(const std::string& text, const std::string& account,
                                                bool isKeychain) {
  return isKeychain ? keychainStorageJSON(text, account) : userDefaultsStorageJSON(text, account);
}

std::vector<std::string> VSECDeviceIdStorageVersion3_4::readSlots(const std::string& host) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const std::string account = accountForHost(host, i);
    std::optional<std::string> text =
        i < kKeychainSlots ? getKeychainJSON(account) : getUserDefaultsJSON(account);
    // Missing slots are skipped, so a position here is not a slot number; splitArray() needs none,
    // as the pieces carry their own numbers.
    if (text) texts.push_back(std::move(*text));
  }
  return texts;
}

bool VSECDeviceIdStorageVersion3_4::storageUUID(const pf::Value& record, const std::string& host) {
  std::optional<std::string> json = jsonText(record);
  if (!json) return false;
  std::optional<std::string> packed = VSECStorageArithmetic::encodeJSONVersion3_4(*json);
  if (!packed) return false;
  // A record readable now keeps winning the vote until three new parts are
  // in place; with none, two new parts already read back.
  const bool hadRecord =
      VSECStorageArithmetic::splitArray(readSlots(host), kSlotCount, nullptr).has_value();
  // Three new parts form six ordered pairs in the vote, against two from the two old parts left;
  // with two new and three old the counts are reversed.
  const std::size_t needed = hadRecord ? 3 : 2;
  const std::vector<std::string> parts = VSECStorageArithmetic::splitString(*packed, kSlotCount);
  std::size_t written = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (storageUUID(parts[i], accountForHost(host, i), i < kKeychainSlots)) ++written;
  }
  return written >= needed;
}

void VSECDeviceIdStorageVersion3_4::reStorageBadData(const std::vector<std::string>& fresh,
                                                     const std::vector<std::string>& read,
                                                     const std::string& host) {
  for (std::size_t i = 0; i < fresh.size() && i < kSlotCount; ++i) {
    // Whole packed texts are compared, their random digits included.
    if (std::find(read.begin(), read.end(), fresh[i]) != read.end()) continue;
    storageUUID(fresh[i], accountForHost(host, i), i < kKeychainSlots);
  }
}

pf::Value VSECDeviceIdStorageVersion3_4::UUIDForHost(const std::string& host) {
  const std::vector<std::string> texts = readSlots(host);
  std::vector<std::string> fresh;
  std::optional<std::string> packed = VSECStorageArithmetic::splitArray(texts, kSlotCount, &fresh);
  if (!packed) return pf::Value();
  reStorageBadData(fresh, texts, host);
  std::optional<std::string> json = VSECStorageArithmetic::decodeJSONVersion3_4(*packed);
  if (!json) return pf::Value();
  return recordFromJSON(*json);
}

bool VSECDeviceIdStorageVersion3_4::deleteUUIDForHost(const std::string& host) {
  bool all = true;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const std::string account = accountForHost(host, i);
    // The delete call stands left of && so that an earlier failure does not skip it; both stores
    // are tried for each of the five accounts.
    all = deleteKeychainJSON(account) && all;
    all = deleteUserDefaultsJSON(account) && all;
  }
  return all;
}

}  // namespace vsec
