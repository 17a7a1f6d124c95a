// YWStatSharedUDID — the open device identifier that the apps of one device
// share without a server: 40 lowercase hexadecimal characters kept in the
// app's user defaults under "SharedUDID", each app also writing its record
// into one of 100 persistent named pasteboards ("org.SharedUDID.slot.0" to
// "...99", the slots), so that another app adopts the value most slots hold.
//
// The first call in a runtime computes the value and caches it; later calls
// return the cache until setOptOut clears it. Any thread: the computation
// runs under the runtime's identifier lock. Slot records come from any app
// of the device and are read as hostile input (at most 64 KiB, decoded by
// the platform's keyed-archive reader, values of another kind than the
// protocol's count as absent); no decoding error reaches the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace pf {
class Pasteboard;
}

namespace analytics {

class YWStatSharedUDID {
 public:
  static constexpr const char* kErrorDomain = "org.SharedUDID";
  static constexpr std::int64_t kCodeNone = 0;
  static constexpr std::int64_t kCodeOptedOut = 1;
  static constexpr std::int64_t kCodeCompromised = 2;
  static constexpr int kSlotCount = 100;
  // Largest slot record read; a bigger one reads as empty.
  static constexpr std::size_t kMaxSlotBytes = 64 * 1024;

  static std::string value();
  // `error`, when given, is always filled (code 0 on success); the text is
  // under the user-info key "description".
  static std::string valueWithError(pf::ErrorPtr* error);
  static void setOptOut(bool optOut);

  static std::string _generateFreshSharedUDID();
  // The fresh identifier of a given UUID text and random number.
  static std::string freshSharedUDIDFor(const std::string& uuidText, std::uint32_t random);
  // The slot's record as a new dictionary; empty when absent or unreadable.
  static pf::Value _getDictFromPasteboard(const std::shared_ptr<pf::Pasteboard>& pasteboard);
  static void _setDict(const pf::Value& dict, const std::shared_ptr<pf::Pasteboard>& pasteboard);

  // The name of slot `n`.
  static std::string slotName(int n);
  // A new UUID's canonical text (36 characters, upper case).
  static std::string newUUIDText();
};

}  // namespace analytics
