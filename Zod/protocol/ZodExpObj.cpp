/*
 * Turns exception records, whose fields are loosely typed values, into the plain structures that
 * the TLV streams write. Each createPKGModel fills a package supplied by the caller and does
 * nothing when given null. ZodExpObj calls on its parts to fill theirs, and
 * ZodExceptionUploadPackage gathers the records and writes the result to a stream. Nil values are
 * passed over, so the package keeps what it held in those places.
 */
#include "Zod/protocol/ZodExpObj.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodSummaryInfo.h"

namespace zod {

PF_FIELDS(ZodAppInfo,
          PF_FIELD(processName, Text),
          PF_FIELD(cpuArchVersion, Text),
          PF_FIELD(processUUID, Text),
          PF_FIELD(processBaseAddr, Text),
          PF_FIELD(version, Text),
          PF_FIELD(endAddress, Text),
          PF_FIELD(path, Text))

PF_FIELDS(ZodAppSession,
          PF_FIELD(sessionId, Text),
          PF_FIELD(events, Array))

PF_FIELDS(ZodExpAttachment,
          PF_FIELD(type, Int32),
          PF_FIELD(fileName, Text),
          PF_FIELD(data, Data))

PF_FIELDS(ZodExpObj,
          PF_FIELD(crashType, Text),
          PF_FIELD(cashTime, Int64),
          PF_FIELD(exceptionType, Text),
          PF_FIELD(excepitonAddress, Text),
          PF_FIELD(callStack, Text),
          PF_FIELD(causedBy, Text),
          PF_FIELD(threadName, Text),
          PF_FIELD(hash, Text),
          PF_FIELD(allStacks, Dict),
          PF_RECORD_FIELD(appInfo, ZodAppInfo),
          PF_FIELD(appInfoList, Array),
          PF_FIELD(deviceId, Text),
          PF_FIELD(userId, Text),
          PF_FIELD(expUid, Text),
          PF_FIELD(attachmentList, Array),
          PF_FIELD(valueMap, Dict),
          PF_FIELD(userMap, Dict),
          PF_RECORD_FIELD(sessionInfo, ZodAppSession),
          PF_FIELD(gatewayIp, Text))

namespace {

// Nil leaves out untouched, so an unset field keeps the package's own default instead of being
// overwritten.
void assignText(std::string& out, const pf::Value& v) {
  if (!v.isNil()) out = zodText(v);
}

// Text entries only: a map entry whose key or value is not text is left out.
void copyMap(StringMap& out, const pf::Value& dict) {
  if (!dict.isDictionary()) return;
  for (const std::string& key : dict.keys()) {
    const pf::Value v = dict.get(key);
    // A key already in out takes the new value; its other entries stay.
    if (v.isString()) out.insert_or_assign(key, v.string());
  }
}

}  // namespace

void ZodAppInfo::createPKGModel(AppInfo* pkg) const {
  if (!pkg) return;
  assignText(pkg->processName, processName);
  assignText(pkg->cpuArchVersion, cpuArchVersion);
  assignText(pkg->processUUID, processUUID);
  assignText(pkg->processBaseAddr, processBaseAddr);
  assignText(pkg->version, version);
  // These two travel in valueMap under fixed keys, and an unset one adds no key at all.
  if (!endAddress.isNil()) pkg->valueMap.insert_or_assign("A39", zodText(endAddress));
  if (!path.isNil()) pkg->valueMap.insert_or_assign("A40", zodText(path));
}

std::string ZodAppInfo::description() const {
  return zodText(processBaseAddr) + " " + zodText(processName) + " " + zodText(cpuArchVersion) +
         " <" + zodText(processUUID) + "> " + zodText(version);
}

void ZodAppSession::createPKGModel(AppSession* pkg) const {
  if (!pkg) return;
  assignText(pkg->sessionId, sessionId);
  // Appends to the package's events, so filling the same package twice would repeat them.
  for (std::size_t i = 0; i < events.count(); ++i) pkg->events.push_back(zodText(events.at(i)));
}

void ZodExpAttachment::createPKGModel(Attachment* pkg) const {
  if (!pkg) return;
  // Keeps the low byte and reads it as signed: 300 becomes 44, and 200 becomes -56.
  pkg->type = static_cast<std::int8_t>(type & 0xFF);
  assignText(pkg->fileName, fileName);
  if (data.isData()) pkg->data = data.data();
}

std::shared_ptr<ZodExpObj> ZodExpObj::make() {
  auto record = std::make_shared<ZodExpObj>();
  // Without a gateway address the field stays nil, and createPKGModel then passes over it.
  if (auto gateway = ZodModelBase::getDefualtAnaModel().gatewayIP()) record->gatewayIp = *gateway;
  return record;
}

// Scalars are assigned outright, texts only when set, and lists are appended to, so pkg should be
// freshly made. The record's hash is not copied.
void ZodExpObj::createPKGModel(ExceptionUpload* pkg) const {
  if (!pkg) return;
  pkg->cashTime = cashTime;
  pkg->dcount = dcount;
  assignText(pkg->crashType, crashType);
  assignText(pkg->exceptionType, exceptionType);
  assignText(pkg->causedBy, causedBy);
  assignText(pkg->excepitonAddress, excepitonAddress);
  assignText(pkg->threadName, threadName);
  assignText(pkg->callStack, callStack);
  assignText(pkg->expUid, expUid);
  assignText(pkg->userId, userId);
  assignText(pkg->deviceId, deviceId);
  for (std::size_t i = 0; i < attachmentList.count(); ++i) {
    Attachment a;
    // An element that is not a ZodExpAttachment still adds a default entry, so the package list
    // grows by the same count as the record's. The image list below works the same way.
    if (auto e = attachmentList.at(i).objectAs<ZodExpAttachment>()) e->createPKGModel(&a);
    pkg->attachmentList.push_back(a);
  }
  for (std::size_t i = 0; i < appInfoList.count(); ++i) {
    AppInfo a;
    if (auto e = appInfoList.at(i).objectAs<ZodAppInfo>()) e->createPKGModel(&a);
    pkg->appInfoList.push_back(a);
  }
  // The main image: its five texts only, no end address or path.
  if (auto main = appInfo.objectAs<ZodAppInfo>()) {
    // Calling createPKGModel here would also add A39 and A40 to the main image's valueMap.
    assignText(pkg->appInfo.processName, main->processName);
    assignText(pkg->appInfo.cpuArchVersion, main->cpuArchVersion);
    assignText(pkg->appInfo.processUUID, main->processUUID);
    assignText(pkg->appInfo.processBaseAddr, main->processBaseAddr);
    assignText(pkg->appInfo.version, main->version);
  }
  if (auto session = sessionInfo.objectAs<ZodAppSession>()) session->createPKGModel(&pkg->sessionInfo);
  copyMap(pkg->allStacks, allStacks);
  copyMap(pkg->valueMap, valueMap);
  copyMap(pkg->userMap, userMap);
  assignText(pkg->gatewayIp, gatewayIp);
}

void ZodExceptionUploadPackage::createPKGModel(ExceptionUploadPackage* pkg) const {
  if (!pkg) return;
  for (const auto& record : list) {
    ExceptionUpload e;
    // A null record still takes a place in the list, as a default ExceptionUpload.
    if (record) record->createPKGModel(&e);
    pkg->list.push_back(e);
  }
}

void ZodExceptionUploadPackage::setDataToBuffer(analyticstaf::TlvOutputStream* jout) {
  if (!jout) {
    consoleLog(kConsoleError,
               "<ERROR> Ruzar: ZodExceptionUploadPackage setDataToBuffer meet nil jout");
    return;
  }
  ExceptionUploadPackage pkg;
  createPKGModel(&pkg);
  // Calls writeTo directly, so the fields go out without the begin and end heads that
  // TlvOutputStream::write puts around a structure.
  pkg.writeTo(*jout);
}

}  // namespace zod
