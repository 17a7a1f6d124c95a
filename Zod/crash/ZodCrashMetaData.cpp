/*
 * Turns an entry of the crash store's index into an archive and back. Encoding collects the fields
 * in a dictionary and archives it. Decoding keeps only values of the right kind and sets them
 * through the field table, so a failed read changes nothing.
 */
#include "Zod/crash/ZodCrashMetaData.h"

#include "Zod/ZodBundleUtil.h"
#include "Zod/ZodConsoleLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"

namespace zod {

// These names are the archive keys, spelling included. A new field must also be added to the kind
// checks in setEncodeData, or it is never read back.
PF_FIELDS(ZodCrashMetaData,
          PF_FIELD(md5, Text),
          PF_FIELD(file, Text),
          PF_FIELD(time, Int64),
          PF_FIELD(hasNew, Bool),
          PF_FIELD(uplaoded, Bool))

pf::Data ZodCrashMetaData::encodeData() const {
  pf::Value coder = pf::Value::dictionary();
  ZodBundleUtil::encodeWithCoder(coder, *this);
  return pf::KeyedArchiver::archive(coder);
}

bool ZodCrashMetaData::setEncodeData(const pf::Data& data) {
  if (data.empty()) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: data is nil, can not instance %s", className().c_str());
    return false;
  }
  pf::ErrorPtr error;
  const pf::Value coder = pf::KeyedArchiver::unarchive(data, &error);
  // An archive that opens but holds no dictionary is treated like a damaged one, before any field
  // is touched.
  if (error || !coder.isDictionary()) {
    const std::string reason = error ? error->localizedDescription() : "archive root is not an entry";
    consoleLog(kConsoleError, "<ERROR> Ruzar: got %s in ZodCrashMetaData setEncodeData for %s",
               "NSInvalidArchiveOperationException", reason.c_str());
    return false;
  }
  // Only values of the field's own kind are taken: the file is outside input.
  pf::Value clean = pf::Value::dictionary();
  if (coder.get("md5").isString()) clean.set("md5", coder.get("md5"));
  if (coder.get("file").isString()) clean.set("file", coder.get("file"));
  for (const char* key : {"time", "hasNew", "uplaoded"}) {
    if (coder.get(key).isNumber()) clean.set(key, coder.get(key));
  }
  for (const pf::rt::FieldInfo& field : classInfoStatic().fields) {
    const pf::Value v = clean.get(field.name);
    if (!v.isNil()) field.set(*this, v);
  }
  return true;
}

}  // namespace zod
