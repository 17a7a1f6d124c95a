// VSECDeviceIdStorageVersion3_4 — the current format: the record's JSON text,
// packed with the 3.4 checksum, cut into five parts of which any two rebuild
// it. Slots 0-2 are keychain items, slots 3-4 user-defaults keys; their
// accounts are the MD5 of "egisuuid", the slot number and the host.
//
// A read that rebuilds the record writes a fresh split back over every slot
// that differs. A write counts the slots it wrote: it answers true only when
// enough of them took to outvote what was there before (three of five, or two
// when no record could be read before), so a torn write never reads as a mix.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageBase.h"

namespace vsec {

class VSECDeviceIdStorageVersion3_4 : public VSECDeviceIdStorageBase {
 public:
  static constexpr std::size_t kSlotCount = 5;
  // Slots below this index live in the keychain, the others in the defaults.
  static constexpr std::size_t kKeychainSlots = 3;

  bool storageUUID(const pf::Value& record, const std::string& host) override;
  pf::Value UUIDForHost(const std::string& host) override;
  bool deleteUUIDForHost(const std::string& host) override;

  // 32 lower-case hex digits of MD5("egisuuid" + index + host).
  static std::string accountForHost(const std::string& host, std::size_t index);
  // Writes one slot text to the keychain or to the defaults; whether it took.
  bool storageUUID(const std::string& text, const std::string& account, bool isKeychain);
  // Writes each part of `fresh` that is not among `read` to its slot.
  void reStorageBadData(const std::vector<std::string>& fresh, const std::vector<std::string>& read,
                        const std::string& host);

 private:
  // The slot texts present, in slot order.
  std::vector<std::string> readSlots(const std::string& host);
};

}  // namespace vsec
