/*
 * Carries the values a crash report takes from outside its crash record through a round trip of
 * tagged raw items. fields() copies them from the environment model, write() emits them and read()
 * rebuilds the struct. live() adds device figures and log text, which write() leaves out, so a
 * struct from read() has them zero or unset. Two member-pointer tables drive both directions, so
 * their order is part of the stored format. ZodCrashSettings makes the same trip for the handler's
 * settings, and setDeviceValues() formats fields into a report's value map.
 */
#include "Zod/crash/ZodCrashEnvironment.h"

#include <cstring>

#include "Zod/DOZAzidod.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodModelBase.h"
#include "platform/foundation/Text.h"

namespace zod {
namespace {

using Texts = std::optional<std::string> ZodCrashEnvironment::*;
// The text fields in the order of their tags.
constexpr Texts kTexts[] = {
    &ZodCrashEnvironment::appId,          &ZodCrashEnvironment::appVersion,
    &ZodCrashEnvironment::sessionId,      &ZodCrashEnvironment::userid,
    &ZodCrashEnvironment::sharedudid,     &ZodCrashEnvironment::gatewayIP,
    &ZodCrashEnvironment::processName,    &ZodCrashEnvironment::executableUUID,
    &ZodCrashEnvironment::executableArch, &ZodCrashEnvironment::executableBaseAddress,
    &ZodCrashEnvironment::cpuArch,        &ZodCrashEnvironment::osVer,
    &ZodCrashEnvironment::parentProcName, &ZodCrashEnvironment::pIdentity,
    &ZodCrashEnvironment::zidev,          &ZodCrashEnvironment::country,
    &ZodCrashEnvironment::idfv,
};
// Also the width of the text tag range: with 17 entries, the tags run from raw::kEnvFirst to
// raw::kEnvFirst + 16.
constexpr std::size_t kTextCount = sizeof kTexts / sizeof kTexts[0];
// Parallel to kTexts, index by index; read() uses these names to report cut fields. A list that is
// too short still compiles and leaves null pointers at its end, so extend both tables together.
constexpr const char* kTextNames[kTextCount] = {
    "appId",   "appVersion", "sessionId",      "userid",    "sharedudid", "gatewayIP",
    "processName", "executableUUID", "executableArch", "executableBaseAddress", "cpuArch", "osVer",
    "parentProcName", "pIdentity", "zidev", "country", "idfv"};

using Number = std::int64_t ZodCrashEnvironment::*;
// The order is the position inside the single kEnvNumbers item. Add new fields at the end: read()
// fills by position, so an insertion would shift the values of records already written.
constexpr Number kNumbers[] = {
    &ZodCrashEnvironment::serverTimeDelta, &ZodCrashEnvironment::diskSize,     &ZodCrashEnvironment::memSize,
    &ZodCrashEnvironment::processId,       &ZodCrashEnvironment::parentProcId, &ZodCrashEnvironment::resumeTime,
    &ZodCrashEnvironment::backGroundTime,  &ZodCrashEnvironment::startTime,
};
constexpr std::size_t kNumberCount = sizeof kNumbers / sizeof kNumbers[0];

// The Wi-Fi limit of the attach log, in UTF-16 units.
constexpr std::size_t kAttachLogUnits = 204800;

std::string textOf(const raw::Item& item) { return std::string(item.bytes); }

}  // namespace

ZodCrashEnvironment ZodCrashEnvironment::live() {
  ZodCrashEnvironment e = fields();
  e.cpuUsage = ZodDeviceUtil::getCpuUsage();
  e.freeMemory = ZodDeviceUtil::getFreeMemory();
  e.freeSpace = ZodDeviceUtil::getFreeSpace();
  e.freeSDCard = ZodDeviceUtil::getFreeSDCard();
  auto logs = DOZAzidod::defaultLogger()->logs();
  if (logs && !logs->empty()) e.logs = std::move(logs);
  return e;
}

ZodCrashEnvironment ZodCrashEnvironment::fields() {
  ZodModelBase& m = ZodModelBase::getDefualtAnaModel();
  ZodCrashEnvironment e;
  e.appId = m.appId();
  e.appVersion = m.appVersion();
  e.sessionId = m.sessionId();
  e.userid = m.userid();
  e.sharedudid = m.sharedudid();
  e.gatewayIP = m.gatewayIP();
  e.processName = m.processName();
  e.executableUUID = m.executableUUID();
  e.executableArch = m.executableArch();
  e.executableBaseAddress = m.executableBaseAddress();
  e.cpuArch = m.cpuArch();
  e.osVer = m.osVer();
  e.parentProcName = m.parentProcName();
  e.pIdentity = m.pIdentity();
  e.zidev = m.zidev();
  e.country = m.country();
  e.idfv = m.idfv();
  e.serverTimeDelta = m.serverTimeDelta();
  e.diskSize = m.diskSize();
  e.memSize = m.memSize();
  e.processId = m.processId();
  e.parentProcId = m.parentProcId();
  e.resumeTime = m.resumeTime();
  e.backGroundTime = m.backGroundTime();
  e.startTime = m.startTime();
  // Extras whose value is not a string are dropped here, since the items hold text only.
  const pf::Value extras = m.extras();
  if (extras.isDictionary()) {
    for (const std::string& key : extras.keys()) {
      const pf::Value v = extras.get(key);
      if (v.isString()) e.extras.emplace_back(key, v.string());
    }
  }
  return e;
}

void ZodCrashEnvironment::write(raw::RawWriter& out) const {
  for (std::size_t i = 0; i < kTextCount; ++i) {
    // An unset field writes no item, which is how read() gets it back as unset instead of as an
    // empty string.
    const auto& value = this->*kTexts[i];
    // Each field keeps to the limits the environment record gives it.
    if (value) out.text(static_cast<std::uint16_t>(raw::kEnvFirst + i), *value, 1024);
  }
  std::int64_t numbers[kNumberCount];
  for (std::size_t i = 0; i < kNumberCount; ++i) numbers[i] = this->*kNumbers[i];
  out.numbers(raw::kEnvNumbers, numbers, kNumberCount);
  for (const auto& [key, value] : extras) {
    // The key goes out directly before its value; read() pairs them by that order alone.
    out.text(raw::kEnvExtraKey, key, ZodModelBase::kMaxExtraKeyLength * 3);
    out.text(raw::kEnvExtraValue, value, ZodModelBase::kMaxExtraValueLength * 3);
  }
}

ZodCrashEnvironment ZodCrashEnvironment::read(const std::vector<raw::Item>& items, std::vector<std::string>* cut) {
  ZodCrashEnvironment e;
  std::optional<std::string> pendingKey;
  for (const raw::Item& item : items) {
    // The tag minus kEnvFirst is the table index: kEnvFirst + 6 fills processName. The exclusive
    // upper bound keeps that index inside kTexts.
    if (item.tag >= raw::kEnvFirst && item.tag < raw::kEnvFirst + kTextCount) {
      e.*kTexts[item.tag - raw::kEnvFirst] = textOf(item);
      if (item.cut() && cut) cut->push_back(kTextNames[item.tag - raw::kEnvFirst]);
    } else if (item.tag == raw::kEnvNumbers) {
      const auto numbers = raw::readNumbers(item);
      if (!numbers) continue;
      // Bounded by both counts: a shorter list leaves the remaining fields at 0, and surplus
      // numbers are ignored.
      for (std::size_t i = 0; i < kNumberCount && i < numbers->size(); ++i) e.*kNumbers[i] = (*numbers)[i];
    } else if (item.tag == raw::kEnvExtraKey) {
      // Held until a value item arrives. A second key before that replaces the first, and a value
      // without a pending key is skipped.
      pendingKey = textOf(item);
    } else if (item.tag == raw::kEnvExtraValue && pendingKey) {
      // Must come before the next statement, which moves the key's text away.
      if (item.cut() && cut) cut->push_back("extra " + *pendingKey);
      e.extras.emplace_back(std::move(*pendingKey), textOf(item));
      // Moving out the text leaves the optional engaged, so without this reset a stray value would
      // be stored under a moved-from key.
      pendingKey.reset();
    }
  }
  return e;
}

void ZodCrashSettings::write(raw::RawWriter& out) const {
  if (attachLog) {
    // The cut is made here in UTF-16 units, so the writer is handed the largest size_t as its own
    // limit.
    const std::string kept = pf::text::utf16SubstringTo(*attachLog, kAttachLogUnits);
    out.text(raw::kAttachLog, kept, static_cast<std::size_t>(-1), 64u << 10);
  }
  // read() takes these by position: last-close record, merge, Wi-Fi.
  std::int64_t flags[3] = {enableLastCloseRecord ? 1 : 0, mergeUpload ? 1 : 0, wifi ? 1 : 0};
  out.numbers(raw::kSettingsNumbers, flags, 3);
  if (includeShortNames) {
    // The marker tells an empty list from no list: an empty list writes the marker alone, an unset
    // one writes nothing. It must precede the names, because read() creates the list on seeing it.
    out.item(raw::kIncludeSet, nullptr, 0);
    for (const std::string& name : *includeShortNames) out.text(raw::kIncludeName, name, 4096);
  }
  if (excludeShortNames) {
    out.item(raw::kExcludeSet, nullptr, 0);
    for (const std::string& name : *excludeShortNames) out.text(raw::kExcludeName, name, 4096);
  }
}

ZodCrashSettings ZodCrashSettings::read(const std::vector<raw::Item>& items, std::vector<std::string>* cut) {
  ZodCrashSettings s;
  for (const raw::Item& item : items) {
    switch (item.tag) {
      case raw::kAttachLog:
        s.attachLog = textOf(item);
        if (item.cut() && cut) cut->push_back("attach log");
        break;
      case raw::kSettingsNumbers: {
        const auto numbers = raw::readNumbers(item);
        // All three flags or none: a shorter item leaves the defaults, with the last-close record
        // on and the other two off.
        if (numbers && numbers->size() >= 3) {
          s.enableLastCloseRecord = (*numbers)[0] != 0;
          s.mergeUpload = (*numbers)[1] != 0;
          s.wifi = (*numbers)[2] != 0;
        }
        break;
      }
      case raw::kIncludeSet: s.includeShortNames.emplace(); break;
      case raw::kExcludeSet: s.excludeShortNames.emplace(); break;
      case raw::kIncludeName:
        // A name that comes before its marker has no list to go to and is dropped.
        if (s.includeShortNames) s.includeShortNames->push_back(textOf(item));
        break;
      case raw::kExcludeName:
        if (s.excludeShortNames) s.excludeShortNames->push_back(textOf(item));
        break;
      default: break;
    }
  }
  return s;
}

void ZodCrashEnvironment::setDeviceValues(pf::Value& values) const {
  using pf::text::format;
  // Unset text becomes an empty string, so these keys are present in every map, unlike the two
  // optional ones at the end.
  const auto text = [](const OptString& value) { return pf::Value(value.value_or("")); };
  // %f gives six decimals, so 0.5 becomes "0.500000".
  values.set("A8", pf::Value(format("%f", static_cast<double>(cpuUsage))));
  values.set("A9", pf::Value(format("%f", static_cast<double>(freeMemory))));
  values.set("A11", pf::Value(format("%f", static_cast<double>(freeSpace))));
  values.set("A10", pf::Value(format("%f", static_cast<double>(freeSDCard))));
  values.set("A2", pf::Value(format("%lli", static_cast<long long>(diskSize))));
  values.set("A1", pf::Value(format("%lli", static_cast<long long>(memSize))));
  values.set("A5", text(cpuArch));
  values.set("A24", text(osVer));
  values.set("A23", text(appVersion));
  values.set("A33", pf::Value(format("%li", static_cast<long>(processId))));
  values.set("A31", pf::Value(format("%li", static_cast<long>(parentProcId))));
  values.set("A34", text(processName));
  values.set("A32", text(parentProcName));
  // In the background only when it went there after its last return.
  const char* background = "false";
  // Return at 200 after leaving at 100 gives "false"; leaving at 200 after a return at 100 gives
  // "true". Equal non-zero times also give "true", and both at 0 give "false".
  if (resumeTime > backGroundTime && resumeTime > 0) {
    background = "false";
  } else if (backGroundTime != 0) {
    background = "true";
  }
  values.set("A36", pf::Value(background));
  if (pIdentity) values.set("productIdentify", pf::Value(*pIdentity));
  if (zidev) values.set("zidev", pf::Value(*zidev));
}

}  // namespace zod
