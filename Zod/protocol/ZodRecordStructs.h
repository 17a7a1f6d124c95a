// The wire structures of what the crash reporter sends and receives besides
// the envelope and header: launch records (command 640), exception records
// (command 630) and the server strategy (the body of a command-510 reply).
// Every outgoing structure writes all of its fields in tag order, empty ones
// included.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zod/protocol/TlvStructBase.h"

namespace zod {

using StringMap = std::map<std::string, std::string>;

struct SummaryInfo : analyticstaf::TlvStructBase {
  std::int64_t startTime = 0;   // 0
  std::int8_t startType = 0;    // 1
  std::string userid;           // 2
  std::string proc;             // 3
  std::string sessionId;        // 4
  StringMap valueMap;           // 5: never filled
  std::string gatewayIp;        // 6
  bool coldStart = true;        // 7

  std::string className() const override { return "zod.SummaryInfo"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

// The body of command 640: its fields straight in the body, no frame.
struct UserInfoPackage : analyticstaf::TlvStructBase {
  std::int8_t type = 0;                   // 0
  std::string proceName;                  // 1
  std::string deviceId;                   // 2
  std::vector<SummaryInfo> summaryInfos;  // 3
  StringMap valueMap;                     // 4

  std::string className() const override { return "zod.UserInfoPackage"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

struct AppInfo : analyticstaf::TlvStructBase {
  std::string processName;      // 0
  std::string cpuArchVersion;   // 1
  std::string processUUID;      // 2
  std::string processBaseAddr;  // 3
  std::string version;          // 4
  StringMap valueMap;           // 5: "A39" end address, "A40" path

  std::string className() const override { return "zod.AppInfo"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

struct Attachment : analyticstaf::TlvStructBase {
  std::int8_t type = 0;             // 0
  std::string fileName;             // 1
  std::vector<std::uint8_t> data;   // 2

  std::string className() const override { return "zod.Attachment"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

struct AppSession : analyticstaf::TlvStructBase {
  std::string sessionId;            // 0
  std::vector<std::string> events;  // 1

  std::string className() const override { return "zod.AppSession"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

struct ExceptionUpload : analyticstaf::TlvStructBase {
  std::string crashType;                  // 0
  std::int64_t cashTime = 0;              // 1
  std::string exceptionType;              // 2
  std::string causedBy;                   // 3
  std::string excepitonAddress;           // 4
  std::string threadName;                 // 5
  std::string callStack;                  // 6
  StringMap allStacks;                    // 7
  std::string expUid;                     // 8
  AppSession sessionInfo;                 // 9
  std::int32_t dcount = 0;                // 10
  std::string userId;                     // 11
  std::string deviceId;                   // 12
  AppInfo appInfo;                        // 13
  std::vector<AppInfo> appInfoList;       // 14
  std::vector<AppInfo> reservedAppInfos;  // 15: never filled
  std::vector<Attachment> attachmentList; // 16
  StringMap valueMap;                     // 17
  StringMap userMap;                      // 18
  std::string gatewayIp;                  // 19
  bool reservedFlag = true;               // 20: never filled

  std::string className() const override { return "zod.ExceptionUpload"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

// The body of command 630: the records as one list at tag 0, no frame.
struct ExceptionUploadPackage : analyticstaf::TlvStructBase {
  std::vector<ExceptionUpload> list;  // 0

  std::string className() const override { return "zod.ExceptionUploadPackage"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

struct ZodSecurity : analyticstaf::TlvStructBase {
  std::string encKey;     // 0: the request body key
  std::string encPubKey;  // 1: the reply body key

  std::string className() const override { return "zod.ZodSecurity"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  // Both keys are emptied first; both are required.
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

// The body of a command-510 reply: its fields straight in the body.
struct ZodStrategy : analyticstaf::TlvStructBase {
  bool enable = true;                      // 0
  bool userInfoEnable = true;              // 1
  bool queryEnable = true;                 // 2
  std::string url;                         // 3
  std::string expUrl;                      // 4
  ZodSecurity security;                    // 5
  StringMap valueMap;                      // 6
  std::int64_t strategylastUpdateTime = 0; // 7

  std::string className() const override { return "zod.ZodStrategy"; }
  void writeTo(analyticstaf::TlvOutputStream& os) const override;
  // Tags 0 to 2 required (any non-zero char is true), the rest optional;
  // every field but the key pair and the map is reset first.
  void readFrom(analyticstaf::TlvInputStream& is) override;
};

}  // namespace zod
