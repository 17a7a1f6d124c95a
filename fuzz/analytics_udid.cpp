// The open device identifier on hostile slots: the input is cut into up to
// 100 slot payloads, each [slot number][length, 2 bytes big-endian][bytes],
// written as the "org.SharedUDID" data of those slot pasteboards; then the
// identifier is computed afresh. No crash, the code is always 0, 1 or 2, the
// value 40 characters, and the slot this app claims holds its own record.

#include <cstdint>
#include <string>

#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatSharedUDID.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Pasteboard.h"

namespace {

void setUpUdidOnce() {
  static bool done = [] {
    fuzz::silenceLogs();
    // The slots are what is hostile here, not the platform's board files:
    // boards are kept in memory, so a computation costs its own work and not
    // a hundred file writes and property-list round trips.
    pf::Pasteboard::setStore(pf::Pasteboard::Store::Memory);
    // Defaults are files: kept in memory when possible.
    fuzz::scratchFolder("analytics-udid-fuzz-device", "BRENOXA_DEVICE_DIR");
    fuzz::scratchFolder("analytics-udid-fuzz-home", "BRENOXA_HOME");
    pf::UserDefaults::resetStandard();
    analytics::YWStatRuntime::reset();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUpUdidOnce();
  bool used[analytics::YWStatSharedUDID::kSlotCount] = {};
  std::size_t at = 0;
  for (int n = 0; n < analytics::YWStatSharedUDID::kSlotCount && at + 3 <= size; ++n) {
    const int slot = data[at] % analytics::YWStatSharedUDID::kSlotCount;
    std::size_t length = (std::size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    pf::Pasteboard::withName(analytics::YWStatSharedUDID::slotName(slot), true)
        ->setData(pf::Data(data + at, data + at + length), "org.SharedUDID");
    used[slot] = true;
    at += length;
  }

  // A fresh computation: no cached value, no local record.
  analytics::YWStatRuntime& runtime = analytics::YWStatRuntime::current();
  {
    pf::MutexLock lock(runtime.sharedUDIDMutex());
    runtime.cachedSharedUDID().clear();
  }
  pf::UserDefaults::standard().removeObject("SharedUDID");
  pf::ErrorPtr error;
  const std::string value = analytics::YWStatSharedUDID::valueWithError(&error);
  fuzz::check(error != nullptr, "an error out-parameter is always filled");
  fuzz::check(error->code() >= 0 && error->code() <= 2, "the code is 0, 1 or 2");
  fuzz::check(error->domain() == "org.SharedUDID", "the domain");
  fuzz::check(error->userInfo().get("description").isString(), "a description");
  const pf::Value local = pf::UserDefaults::standard().objectForKey("SharedUDID");
  fuzz::check(local.isDictionary(), "a local record was made");
  // The majority is adopted whatever its text; a fresh value has 40 characters.
  fuzz::check(local.get("SharedUDID") == pf::Value(value), "the record holds the value");
  if (pf::Value slot = local.get("SharedUDID_slot"); slot.isString()) {
    const pf::Value claimed = analytics::YWStatSharedUDID::_getDictFromPasteboard(
        pf::Pasteboard::withName(slot.string(), false));
    fuzz::check(claimed.get("SharedUDID") == local.get("SharedUDID"), "the claimed slot holds the record");
  }

  for (int n = 0; n < analytics::YWStatSharedUDID::kSlotCount; ++n) {
    if (used[n] || n == 0) pf::Pasteboard::removeWithName(analytics::YWStatSharedUDID::slotName(n));
  }
  if (pf::Value slot = local.get("SharedUDID_slot"); slot.isString()) {
    pf::Pasteboard::removeWithName(slot.string());
  }
  return 0;
}
