/*
 * Serialises the launch, exception and strategy structures field by field. Each writeTo and its
 * readFrom share one set of tag numbers, which must also agree with fields() in the header; the
 * last argument of a read says whether the field is required. Structures nest: a launch package
 * holds a list of summaries, an exception package a list of records with their own app infos,
 * session and attachments, and a strategy a key pair. Only ZodSecurity and ZodStrategy reset
 * fields before reading; the others expect a fresh object.
 */
#include "Zod/protocol/ZodRecordStructs.h"

#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/TlvOutputStream.h"

namespace zod {

using analyticstaf::TlvInputStream;
using analyticstaf::TlvOutputStream;

namespace {

// A char field read as a flag: any value other than 0 is true.
void readFlag(TlvInputStream& is, bool& flag, std::uint8_t tag, bool required) {
  // Seeding the char with the current flag keeps that value if an optional tag is absent and the
  // read leaves `c` untouched. A char of 0 turns the flag false, and 2 or -1 turn it true.
  std::int8_t c = flag ? 1 : 0;
  is.read(c, tag, required);
  flag = c != 0;
}

}  // namespace

void SummaryInfo::writeTo(TlvOutputStream& os) const {
  os.write(startTime, 0);
  os.write(startType, 1);
  os.write(userid, 2);
  os.write(proc, 3);
  os.write(sessionId, 4);
  os.write(valueMap, 5);
  os.write(gatewayIp, 6);
  os.write(coldStart, 7);
}

// Tags 0 to 4 must be present, while a fresh summary read without tag 7 keeps coldStart at its
// initial true.
void SummaryInfo::readFrom(TlvInputStream& is) {
  is.read(startTime, 0, true);
  is.read(startType, 1, true);
  is.read(userid, 2, true);
  is.read(proc, 3, true);
  is.read(sessionId, 4, true);
  is.read(valueMap, 5, false);
  is.read(gatewayIp, 6, false);
  readFlag(is, coldStart, 7, false);
}

void UserInfoPackage::writeTo(TlvOutputStream& os) const {
  os.write(type, 0);
  os.write(proceName, 1);
  os.write(deviceId, 2);
  os.write(summaryInfos, 3);
  os.write(valueMap, 4);
}

void UserInfoPackage::readFrom(TlvInputStream& is) {
  is.read(type, 0, true);
  is.read(proceName, 1, true);
  is.read(deviceId, 2, true);
  is.read(summaryInfos, 3, true);
  is.read(valueMap, 4, false);
}

void AppInfo::writeTo(TlvOutputStream& os) const {
  os.write(processName, 0);
  os.write(cpuArchVersion, 1);
  os.write(processUUID, 2);
  os.write(processBaseAddr, 3);
  os.write(version, 4);
  os.write(valueMap, 5);
}

// No field is required, so a partly filled record still reads, with the absent strings left empty
// in a fresh object.
void AppInfo::readFrom(TlvInputStream& is) {
  is.read(processName, 0, false);
  is.read(cpuArchVersion, 1, false);
  is.read(processUUID, 2, false);
  is.read(processBaseAddr, 3, false);
  is.read(version, 4, false);
  is.read(valueMap, 5, false);
}

void Attachment::writeTo(TlvOutputStream& os) const {
  os.write(type, 0);
  os.write(fileName, 1);
  os.write(data, 2);
}

void Attachment::readFrom(TlvInputStream& is) {
  is.read(type, 0, false);
  is.read(fileName, 1, false);
  is.read(data, 2, false);
}

void AppSession::writeTo(TlvOutputStream& os) const {
  os.write(sessionId, 0);
  os.write(events, 1);
}

void AppSession::readFrom(TlvInputStream& is) {
  is.read(sessionId, 0, false);
  is.read(events, 1, false);
}

void ExceptionUpload::writeTo(TlvOutputStream& os) const {
  os.write(crashType, 0);
  os.write(cashTime, 1);
  os.write(exceptionType, 2);
  os.write(causedBy, 3);
  os.write(excepitonAddress, 4);
  os.write(threadName, 5);
  os.write(callStack, 6);
  os.write(allStacks, 7);
  os.write(expUid, 8);
  os.write(sessionInfo, 9);
  os.write(dcount, 10);
  os.write(userId, 11);
  os.write(deviceId, 12);
  os.write(appInfo, 13);
  os.write(appInfoList, 14);
  os.write(reservedAppInfos, 15);
  os.write(attachmentList, 16);
  os.write(valueMap, 17);
  os.write(userMap, 18);
  os.write(gatewayIp, 19);
  os.write(reservedFlag, 20);
}

void ExceptionUpload::readFrom(TlvInputStream& is) {
  is.read(crashType, 0, false);
  is.read(cashTime, 1, false);
  is.read(exceptionType, 2, false);
  is.read(causedBy, 3, false);
  is.read(excepitonAddress, 4, false);
  is.read(threadName, 5, false);
  is.read(callStack, 6, false);
  is.read(allStacks, 7, false);
  is.read(expUid, 8, false);
  is.read(sessionInfo, 9, false);
  is.read(dcount, 10, false);
  is.read(userId, 11, false);
  is.read(deviceId, 12, false);
  is.read(appInfo, 13, false);
  is.read(appInfoList, 14, false);
  is.read(reservedAppInfos, 15, false);
  is.read(attachmentList, 16, false);
  is.read(valueMap, 17, false);
  is.read(userMap, 18, false);
  is.read(gatewayIp, 19, false);
  readFlag(is, reservedFlag, 20, false);
}

void ExceptionUploadPackage::writeTo(TlvOutputStream& os) const { os.write(list, 0); }

// The list is the one required field of an exception body; the records inside may lack any of
// their own.
void ExceptionUploadPackage::readFrom(TlvInputStream& is) { is.read(list, 0, true); }

void ZodSecurity::writeTo(TlvOutputStream& os) const {
  os.write(encKey, 0);
  os.write(encPubKey, 1);
}

void ZodSecurity::readFrom(TlvInputStream& is) {
  // Both keys are cleared before either is read, so a failed read can't leave a new encKey beside
  // an old encPubKey.
  encKey.clear();
  encPubKey.clear();
  is.read(encKey, 0, true);
  is.read(encPubKey, 1, true);
}

void ZodStrategy::writeTo(TlvOutputStream& os) const {
  os.write(enable, 0);
  os.write(userInfoEnable, 1);
  os.write(queryEnable, 2);
  os.write(url, 3);
  os.write(expUrl, 4);
  os.write(security, 5);
  os.write(valueMap, 6);
  os.write(strategylastUpdateTime, 7);
}

void ZodStrategy::readFrom(TlvInputStream& is) {
  // The defaults are put back before anything is read. If a required switch then fails to read,
  // the old url and update time are already gone, while security and valueMap are still the
  // previous ones.
  enable = true;
  userInfoEnable = true;
  queryEnable = true;
  url.clear();
  expUrl.clear();
  strategylastUpdateTime = 0;
  readFlag(is, enable, 0, true);
  readFlag(is, userInfoEnable, 1, true);
  readFlag(is, queryEnable, 2, true);
  is.read(url, 3, false);
  is.read(expUrl, 4, false);
  is.read(security, 5, false);
  is.read(valueMap, 6, false);
  is.read(strategylastUpdateTime, 7, false);
}

}  // namespace zod
