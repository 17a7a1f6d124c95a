// Exception records: ZodExpObj is one captured crash, reported exception or
// stall as the crash store keeps it and the crash upload sends it, with its
// parts (ZodAppInfo a loaded image, ZodAppSession the session,
// ZodExpAttachment an attached file). ZodExceptionUploadPackage is the body
// of command 630: a list of records. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zod/protocol/ZodLocalObject.h"
#include "Zod/protocol/ZodObjTransToTlvBufferProtocol.h"
#include "Zod/protocol/ZodRecordStructs.h"

namespace zod {

class ZodAppInfo : public ZodLocalObject {
  PF_CLASS(ZodAppInfo, ZodLocalObject)

 public:
  // All text; nil when not set.
  pf::Value processName;
  pf::Value cpuArchVersion;
  pf::Value processUUID;
  pf::Value processBaseAddr;  // load address as text
  pf::Value version;
  pf::Value endAddress;       // sent as "A39" in list elements only
  pf::Value path;             // sent as "A40" in list elements only

  void createPKGModel(AppInfo* pkg) const;
  std::string description() const override;
};

class ZodAppSession : public ZodLocalObject {
  PF_CLASS(ZodAppSession, ZodLocalObject)

 public:
  pf::Value sessionId;  // text
  pf::Value events;     // array of text

  void createPKGModel(AppSession* pkg) const;
};

class ZodExpAttachment : public ZodLocalObject {
  PF_CLASS(ZodExpAttachment, ZodLocalObject)

 public:
  std::int32_t type = 0;  // the attachment kind; only its low 8 bits are sent
  pf::Value fileName;     // text
  pf::Value data;         // bytes

  void createPKGModel(Attachment* pkg) const;
};

class ZodExpObj : public ZodLocalObject {
  PF_CLASS(ZodExpObj, ZodLocalObject)

 public:
  // A new empty record carrying the gateway address the environment record
  // holds now (what `init` gives on the phone). The plain constructor, used
  // when restoring, leaves it nil.
  static std::shared_ptr<ZodExpObj> make();

  pf::Value crashType;       // decimal type code ("100", ...)
  std::int64_t cashTime = 0; // ms since 1970, corrected by the server time delta
  pf::Value exceptionType;
  pf::Value excepitonAddress;
  pf::Value callStack;
  pf::Value causedBy;
  pf::Value threadName;
  pf::Value hash;            // identifies equal exceptions; not sent
  pf::Value allStacks;       // dictionary text -> text
  pf::Value appInfo;         // ZodAppInfo
  pf::Value appInfoList;     // array of ZodAppInfo
  pf::Value deviceId;
  pf::Value userId;
  pf::Value expUid;
  pf::Value attachmentList;  // array of ZodExpAttachment
  pf::Value valueMap;        // dictionary text -> text ("A1", ...)
  pf::Value userMap;         // dictionary text -> text
  pf::Value sessionInfo;     // ZodAppSession
  pf::Value gatewayIp;

  void createPKGModel(ExceptionUpload* pkg) const;
};

class ZodExceptionUploadPackage : public pf::Object, public ZodObjTransToTlvBufferProtocol {
 public:
  std::string className() const override { return "ZodExceptionUploadPackage"; }

  std::vector<std::shared_ptr<ZodExpObj>> list;

  void createPKGModel(ExceptionUploadPackage* pkg) const;
  // The records as one list at tag 0 (count 0 when there are none).
  void setDataToBuffer(analyticstaf::TlvOutputStream* jout) override;
};

}  // namespace zod
