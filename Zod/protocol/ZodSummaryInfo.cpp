/*
 * Turns launch records into the structs that go on the wire, and into readable text for logs. A
 * batch leaves through setDataToBuffer, which fills a fresh UserInfoPackage by createPKGModel,
 * where each held record converts itself, and then writes the struct to the caller's stream.
 * Fields that are not set are not copied, so the struct keeps what it was constructed with.
 */
#include "Zod/protocol/ZodSummaryInfo.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/protocol/TlvOutputStream.h"

namespace zod {

PF_FIELDS(ZodSummaryInfo,
          PF_FIELD(startTime, Int64),
          PF_FIELD(startType, Int32),
          PF_FIELD(userid, Text),
          PF_FIELD(proc, Text),
          PF_FIELD(sessionId, Text),
          PF_FIELD(gatewayIp, Text),
          PF_FIELD(coldStart, Bool))

std::string zodText(const pf::Value& v) { return v.isString() ? v.string() : std::string(); }

void ZodSummaryInfo::createPKGModel(SummaryInfo* pkg) const {
  if (!pkg) return;
  pkg->startTime = startTime;
  // Keeps the low 8 bits as a signed byte: 257 (0x101) is sent as 1, and 200 as -56.
  pkg->startType = static_cast<std::int8_t>(startType & 0xFF);
  // Two cases differ here: a nil field leaves the struct's own value alone, while a set value that
  // is not text overwrites it with "" through zodText.
  if (!userid.isNil()) pkg->userid = zodText(userid);
  if (!proc.isNil()) pkg->proc = zodText(proc);
  if (!sessionId.isNil()) pkg->sessionId = zodText(sessionId);
  if (!gatewayIp.isNil()) pkg->gatewayIp = zodText(gatewayIp);
  pkg->coldStart = coldStart;
}

std::string ZodSummaryInfo::description() const {
  return "Summary :\nuser id : " + userid.description() + " \nprocess : " + proc.description() +
         " \nstarttype : " + std::to_string(startType) + " \nstarttime : " +
         std::to_string(startTime) + " \ncolodstart: " + std::to_string(coldStart ? 1 : 0);
}

void ZodUserInfoPackage::createPKGModel(UserInfoPackage* pkg) const {
  if (!pkg) return;
  pkg->type = static_cast<std::int8_t>(type & 0xFF);
  if (deviceId) pkg->deviceId = *deviceId;
  if (proceName) pkg->proceName = *proceName;
  for (const auto& info : summaryInfos) {
    SummaryInfo s;
    // A null entry still adds a default SummaryInfo, so the list sent has as many elements as
    // summaryInfos.
    if (info) info->createPKGModel(&s);
    pkg->summaryInfos.push_back(s);
  }
  if (valueMap) {
    // Entries are merged: a key already in pkg gets the new value, and its other keys stay.
    for (const auto& [k, v] : *valueMap) pkg->valueMap.insert_or_assign(k, v);
  }
}

void ZodUserInfoPackage::setDataToBuffer(analyticstaf::TlvOutputStream* jout) {
  if (!jout) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: ZodUserInfoPackage setDataToBuffer meet nil jout");
    return;
  }
  UserInfoPackage pkg;
  createPKGModel(&pkg);
  pkg.writeTo(*jout);
}

std::string ZodUserInfoPackage::description() const {
  std::string map = "(null)";
  if (valueMap) {
    map = "{";
    for (const auto& [k, v] : *valueMap) map += "\n    " + k + " = " + v + ";";
    map += "\n}";
  }
  std::string summaries = "(";
  for (const auto& s : summaryInfos) summaries += "\n" + (s ? s->description() : "(null)");
  summaries += "\n)";
  return "UserInfo :\ndevice id : " + deviceId.value_or("(null)") +
         " \nprocess : " + proceName.value_or("(null)") + " \nvalueMap : " + map +
         " \nsummary : " + summaries;
}

}  // namespace zod
