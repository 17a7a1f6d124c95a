/*
 * Works out one identifier per device by weighing the app's own stored record against the copies
 * that apps leave in the numbered pasteboard slots. A stored identifier wins, then the value most
 * slots hold, then a fresh one; the app may then claim a free slot for its record. The result is
 * cached in the runtime, and the runtime's identifier mutex is held from the cache test to the
 * cache write. Opting out changes only the timestamp in the stored record and clears the cache, so
 * the next call computes again and can answer with zeros.
 */
#include "analytics/YWStatSharedUDID.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "analytics/YWStatRuntime.h"
#include "analytics/internal/Log.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Pasteboard.h"

namespace analytics {
namespace {

// The protocol's names, shared with the other apps of the device.
constexpr const char* kDefaultsKey = "SharedUDID";
// The same text as the defaults key, but used as a field inside a record.
constexpr const char* kKeyUDID = "SharedUDID";
// Used in two places: as a defaults entry of its own and as a field inside each record.
constexpr const char* kKeyAppUID = "SharedUDID_appUID";
constexpr const char* kKeySlot = "SharedUDID_slot";
constexpr const char* kKeyCreatedTS = "SharedUDID_createdTS";
constexpr const char* kKeyOptOutTS = "SharedUDID_optOutTS";
constexpr const char* kPasteboardType = "org.SharedUDID";
constexpr const char* kSlotPrefix = "org.SharedUDID.slot.";

constexpr const char* kTextCached = "SharedUDID in cache from first call";
constexpr const char* kTextRetrieved = "SharedUDID succesfully retrieved";
constexpr const char* kTextDiscrepancy =
    "Found a discrepancy between stored SharedUDID (reliable) and redundant copies; one of the "
    "apps on the device is most likely corrupting the SharedUDID protocol";

// As long as a real identifier, so callers see the same format. The string is never destroyed,
// which keeps the reference valid during static destruction at exit.
const std::string& optedOutValue() {
  static const std::string* zeros = new std::string(40, '0');
  return *zeros;
}

// Callers may pass null when they want no details. Success is reported through here as well, with
// code 0.
void report(pf::ErrorPtr* error, std::int64_t code, const std::string& text) {
  if (!error) return;
  *error = pf::Error::make(YWStatSharedUDID::kErrorDomain, code,
                           pf::Value::dictionary({{"description", pf::Value(text)}}));
}

// A record's value of the protocol's kind, else absent.
std::optional<std::string> textOf(const pf::Value& record, const char* key) {
  pf::Value v = record.get(key);
  // Slot data can hold any kind of value under a key; another kind counts as absent instead of
  // being converted.
  if (!v.isString()) return std::nullopt;
  return v.string();
}

std::optional<pf::Date> dateOf(const pf::Value& record, const char* key) {
  pf::Value v = record.get(key);
  if (!v.isDate()) return std::nullopt;
  return v.date();
}

// A date as the platform's description writes it: "2026-12-13 17:35:33 +0000".
std::string describeDate(const pf::Date& date) {
  std::time_t secs = static_cast<std::time_t>(date.secondsSince1970);
  std::tm tm{};
  // Converted as UTC, which is what makes the fixed "+0000" in the format correct.
  gmtime_r(&secs, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

}  // namespace

std::string YWStatSharedUDID::slotName(int n) { return kSlotPrefix + std::to_string(n); }

std::string YWStatSharedUDID::newUUIDText() {
  pf::Data b = pf::crypto::randomBytes(16);
  // Guarantees that the sixteen indexes used below exist, whatever length came back.
  b.resize(16);
  // Replaces the high four bits and keeps the low four: 0xAB becomes 0x4B. The variant line
  // replaces only the top two bits, so 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// Sixteen digest bytes give 32 digits and the random number, padded with zeros, gives 8 more, 40
// in all. A random number of 255 ends the identifier with "000000ff".
std::string YWStatSharedUDID::freshSharedUDIDFor(const std::string& uuidText,
                                                 std::uint32_t random) {
  std::array<std::uint8_t, 16> digest = pf::crypto::md5(uuidText.data(), uuidText.size());
  std::string out;
  char hex[9];
  for (std::uint8_t byte : digest) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    out += hex;
  }
  std::snprintf(hex, sizeof hex, "%08x", random);
  out += hex;
  return out;
}

std::string YWStatSharedUDID::_generateFreshSharedUDID() {
  return freshSharedUDIDFor(newUUIDText(), pf::crypto::random32());
}

pf::Value YWStatSharedUDID::_getDictFromPasteboard(
    const std::shared_ptr<pf::Pasteboard>& pasteboard) {
  pf::Value record = pf::Value::dictionary();
  if (!pasteboard) return record;
  std::optional<pf::Data> data = pasteboard->dataForPasteboardType(kPasteboardType);
  // The size is tested before decoding, so an oversized record never reaches the unarchiver.
  if (!data || data->size() > kMaxSlotBytes) return record;
  pf::ErrorPtr error;
  pf::Value decoded = pf::KeyedArchiver::unarchive(*data, &error);
  if (error || !decoded.isDictionary()) return record;
  return decoded.shallowCopy();
}

void YWStatSharedUDID::_setDict(const pf::Value& dict,
                                const std::shared_ptr<pf::Pasteboard>& pasteboard) {
  if (!pasteboard) return;
  pf::Data data = pf::KeyedArchiver::archive(dict);
  // An archive that comes out empty is not written, which leaves the pasteboard's present content
  // in place.
  if (data.empty()) return;
  pasteboard->setData(data, kPasteboardType);
}

std::string YWStatSharedUDID::value() { return valueWithError(nullptr); }

// Computes the identifier, or returns the cached one. Holding the lock throughout makes concurrent
// first callers wait and then find the cache filled.
std::string YWStatSharedUDID::valueWithError(pf::ErrorPtr* error) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  pf::MutexLock lock(runtime.sharedUDIDMutex());
  std::string& cached = runtime.cachedSharedUDID();
  // A cached answer reports code 0, even if the call that filled the cache reported an opt-out or
  // a discrepancy.
  if (!cached.empty()) {
    report(error, kCodeNone, kTextCached);
    return cached;
  }

  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  std::string appUID;
  if (pf::Value stored = defaults.objectForKey(kKeyAppUID); stored.isString()) {
    appUID = stored.string();
  } else {
    appUID = newUUIDText();
  }

  std::optional<std::string> identifier;
  std::optional<std::string> ownSlot;
  std::optional<pf::Date> optOutDate;
  bool optedOut = false;
  bool saveRecord = false;
  pf::Value localRecord;  // nil: no local record
  if (pf::Value stored = defaults.objectForKey(kDefaultsKey); stored.isDictionary()) {
    // Worked on as a copy, because the slot name may be added before the record is saved.
    localRecord = stored.shallowCopy();
    identifier = textOf(localRecord, kKeyUDID);
    ownSlot = textOf(localRecord, kKeySlot);
    optOutDate = dateOf(localRecord, kKeyOptOutTS);
    optedOut = optOutDate.has_value();
  }

  // Count the values the slots hold, in slot order (of equal counts, the
  // value met first wins).
  struct Count {
    std::string value;
    int count = 0;
  };
  std::vector<Count> counts;
  std::optional<std::string> freeSlot;
  for (int n = 0; n < kSlotCount; ++n) {
    const std::string name = slotName(n);
    auto board = pf::Pasteboard::withName(name, false);
    // A slot without a pasteboard is free and has nothing to count. Only the first free slot is
    // remembered, so the lowest number is claimed.
    if (!board) {
      if (!freeSlot) freeSlot = name;
      continue;
    }
    pf::Value record = _getDictFromPasteboard(board);
    if (std::optional<std::string> held = textOf(record, kKeyUDID)) {
      bool found = false;
      for (Count& c : counts) {
        if (c.value == *held) {
          ++c.count;
          found = true;
          break;
        }
      }
      if (!found) counts.push_back({*held, 1});
    } else if (!freeSlot) {
      freeSlot = name;
    }
    // A record without an app id compares unequal here, so it is not mistaken for this app's own.
    if (textOf(record, kKeyAppUID) == appUID) {
      ownSlot = name;
      if (optedOut) {
        optOutDate = dateOf(record, kKeyOptOutTS);
        optedOut = optOutDate.has_value();
      }
    }
  }
  std::optional<std::string> mostReliable;
  int best = 0;
  for (const Count& c : counts) {
    // The strict comparison keeps the earlier value on a tie: counts of 2, 3 and 3 choose the
    // second value.
    if (c.count > best) {
      best = c.count;
      mostReliable = c.value;
    }
  }

  bool compromised = false;
  if (!identifier) {
    // Adopting the majority is how a newly installed app joins the other apps' identifier; a fresh
    // one is made only when no slot holds any.
    identifier = mostReliable ? *mostReliable : _generateFreshSharedUDID();
    if (localRecord.isNil()) {
      localRecord = pf::Value::dictionary({{kKeyUDID, pf::Value(*identifier)},
                                           {kKeyAppUID, pf::Value(appUID)},
                                           {kKeyCreatedTS, pf::Value(pf::Date{pf::Clock::now()})}});
      saveRecord = true;
    }
  } else {
    // The stored identifier stays in force; a different majority only sets the flag that is
    // reported below. Without any slot values there is nothing to disagree with.
    compromised = mostReliable.has_value() && *mostReliable != *identifier;
  }

  // An app that has a slot claims no second one. With its own slot 3 and slot 0 free, nothing is
  // written; if slot 3 is itself the first free one, its record has been lost and is written
  // again.
  if (freeSlot && (!ownSlot || *ownSlot == *freeSlot)) {
    // The slot is made, made persistent and given the record in one write
    // of its file.
    pf::Data data;
    if (!localRecord.isNil()) {
      // Set before archiving, so that the slot's copy and the one saved in the defaults both name
      // the slot.
      localRecord.set(kKeySlot, pf::Value(*freeSlot));
      saveRecord = true;
      data = pf::KeyedArchiver::archive(localRecord);
    }
    pf::Pasteboard::updatePersistent(*freeSlot, [&data](std::vector<pf::Pasteboard::Item>& items) {
      // Without an archived record the items stay as they were and the update returns false.
      if (data.empty()) return false;
      items = {pf::Pasteboard::Item{{kPasteboardType, data}}};
      return true;
    });
  }
  // Comes after the slot is claimed, so a new record and its slot name are saved in one write, and
  // an unchanged record is not written at all.
  if (!localRecord.isNil() && saveRecord) defaults.setObject(kDefaultsKey, localRecord);

  // Tested only after the record and slot work, so an opted-out app still runs through both. The
  // date can be read here because optedOut is set only together with it.
  if (optedOut) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Application with unique id %s is opted-out from SharedUDID as of %s",
                  appUID.c_str(), describeDate(*optOutDate).c_str());
    report(error, kCodeOptedOut, text);
    cached = optedOutValue();
    return cached;
  }
  if (compromised) {
    internal::debugLog("SharedUDID: the slots' majority differs from the stored identifier");
    report(error, kCodeCompromised, kTextDiscrepancy);
  } else {
    report(error, kCodeNone, kTextRetrieved);
  }
  cached = *identifier;
  return cached;
}

// Calls value() first so that a record normally exists to carry the timestamp. That call takes the
// same mutex, so it must finish before the lock below.
void YWStatSharedUDID::setOptOut(bool optOut) {
  (void)value();
  YWStatRuntime& runtime = YWStatRuntime::current();
  pf::MutexLock lock(runtime.sharedUDIDMutex());
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  pf::Value stored = defaults.objectForKey(kDefaultsKey);
  // Changes a copy that keeps the record's other fields; without a stored dictionary it starts
  // from an empty one.
  pf::Value record = stored.isDictionary() ? stored.shallowCopy() : pf::Value::dictionary();
  if (optOut) {
    record.set(kKeyOptOutTS, pf::Value(pf::Date{pf::Clock::now()}));
  } else {
    record.remove(kKeyOptOutTS);
  }
  defaults.setObject(kDefaultsKey, record);
  // Without this the next call would return the cached identifier and never look at the changed
  // record.
  runtime.cachedSharedUDID().clear();
}

}  // namespace analytics
