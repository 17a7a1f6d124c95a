// Launch records: ZodSummaryInfo is one start of the application (user,
// process, session), kept by the crash store until the launch-summary upload
// sends it; ZodUserInfoPackage is the body of command 640 that carries a
// batch of them with the device and process. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/protocol/ZodLocalObject.h"
#include "Zod/protocol/ZodObjTransToTlvBufferProtocol.h"
#include "Zod/protocol/ZodRecordStructs.h"

namespace zod {

class ZodSummaryInfo : public ZodLocalObject {
  PF_CLASS(ZodSummaryInfo, ZodLocalObject)

 public:
  std::int64_t startTime = 0;
  std::int32_t startType = 0;  // only its low 8 bits are sent
  pf::Value userid;            // text; nil when not set
  pf::Value proc;
  pf::Value sessionId;
  pf::Value gatewayIp;  // nothing sets it: sent empty
  bool coldStart = false;

  // Fills a freshly constructed wire struct.
  void createPKGModel(SummaryInfo* pkg) const;
  std::string description() const override;
};

class ZodUserInfoPackage : public pf::Object, public ZodObjTransToTlvBufferProtocol {
 public:
  std::string className() const override { return "ZodUserInfoPackage"; }

  std::optional<std::string> deviceId;
  std::optional<std::string> proceName;
  std::optional<StringMap> valueMap;
  std::int32_t type = 0;  // only its low 8 bits are sent
  std::vector<std::shared_ptr<ZodSummaryInfo>> summaryInfos;

  void createPKGModel(UserInfoPackage* pkg) const;
  // The five fields at tags 0 to 4, without a struct frame.
  void setDataToBuffer(analyticstaf::TlvOutputStream* jout) override;
  std::string description() const override;
};

// The UTF-8 text of a text field; "" when it is not set or not text.
std::string zodText(const pf::Value& v);

}  // namespace zod
