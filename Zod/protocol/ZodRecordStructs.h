// The wire structures of what the crash reporter sends and receives besides
// the envelope and header: launch records (command 640), exception records
// (command 630) and the server strategy (the body of a command-510 reply).
// Every outgoing structure writes all of its fields in tag order, empty ones
// included. Each structure's fields() is its wire layout (TlvFieldStruct.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Zod/protocol/TlvFieldStruct.h"

namespace zod {

using StringMap = std::map<std::string, std::string>;

// One launch. In fields(), the tag number is what identifies a value on the wire; members can be
// renamed without affecting it, but a changed tag would make existing readers miss or misread the
// field.
struct SummaryInfo : analyticstaf::TlvFieldStruct<SummaryInfo> {
  std::int64_t startTime = 0;
  std::int8_t startType = 0;
  std::string userid;
  std::string proc;
  std::string sessionId;
  StringMap valueMap;  // never filled
  std::string gatewayIp;
  bool coldStart = true;

  // Spelled out rather than derived from the type, so renaming the struct leaves this string as it
  // is.
  std::string className() const override { return "zod.SummaryInfo"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = SummaryInfo;
    return std::tuple{
        TlvField{0, &S::startTime, kTlvRequired},
        TlvField{1, &S::startType, kTlvRequired},
        TlvField{2, &S::userid, kTlvRequired},
        TlvField{3, &S::proc, kTlvRequired},
        TlvField{4, &S::sessionId, kTlvRequired},
        TlvField{5, &S::valueMap, kTlvOptional},
        TlvField{6, &S::gatewayIp, kTlvOptional},
        TlvField{7, &S::coldStart, kTlvOptional},
    };
  }
};

// The body of command 640: its fields straight in the body, no frame.
struct UserInfoPackage : analyticstaf::TlvFieldStruct<UserInfoPackage> {
  std::int8_t type = 0;
  std::string proceName;
  std::string deviceId;
  // An empty list is still written, which satisfies the required tag 3.
  std::vector<SummaryInfo> summaryInfos;
  StringMap valueMap;

  std::string className() const override { return "zod.UserInfoPackage"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = UserInfoPackage;
    return std::tuple{
        TlvField{0, &S::type, kTlvRequired},
        TlvField{1, &S::proceName, kTlvRequired},
        TlvField{2, &S::deviceId, kTlvRequired},
        TlvField{3, &S::summaryInfos, kTlvRequired},
        TlvField{4, &S::valueMap, kTlvOptional},
    };
  }
};

// ExceptionUpload uses this both alone and in lists and holds it by value, so this definition has
// to come first.
struct AppInfo : analyticstaf::TlvFieldStruct<AppInfo> {
  std::string processName;
  std::string cpuArchVersion;
  std::string processUUID;
  // The base address is text here, as is the end address in valueMap, so whoever fills them
  // chooses the format.
  std::string processBaseAddr;
  std::string version;
  StringMap valueMap;  // "A39" end address, "A40" path

  std::string className() const override { return "zod.AppInfo"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = AppInfo;
    // With each entry optional, a sender may leave out what it doesn't know without making the
    // record unreadable.
    return std::tuple{
        TlvField{0, &S::processName, kTlvOptional},
        TlvField{1, &S::cpuArchVersion, kTlvOptional},
        TlvField{2, &S::processUUID, kTlvOptional},
        TlvField{3, &S::processBaseAddr, kTlvOptional},
        TlvField{4, &S::version, kTlvOptional},
        TlvField{5, &S::valueMap, kTlvOptional},
    };
  }
};

// A named block of raw bytes carried inside an exception record. `data` may contain zero bytes,
// since its length is the vector's.
struct Attachment : analyticstaf::TlvFieldStruct<Attachment> {
  std::int8_t type = 0;
  std::string fileName;
  std::vector<std::uint8_t> data;

  std::string className() const override { return "zod.Attachment"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = Attachment;
    return std::tuple{
        TlvField{0, &S::type, kTlvOptional},
        TlvField{1, &S::fileName, kTlvOptional},
        TlvField{2, &S::data, kTlvOptional},
    };
  }
};

struct AppSession : analyticstaf::TlvFieldStruct<AppSession> {
  std::string sessionId;
  std::vector<std::string> events;

  std::string className() const override { return "zod.AppSession"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = AppSession;
    // Both fields are optional, so a default AppSession, as in a record without a session, is
    // valid to read back.
    return std::tuple{
        TlvField{0, &S::sessionId, kTlvOptional},
        TlvField{1, &S::events, kTlvOptional},
    };
  }
};

// One exception with its context. Nested structures are members rather than pointers, so a record
// with no session or app info carries default ones instead of leaving the tags out.
struct ExceptionUpload : analyticstaf::TlvFieldStruct<ExceptionUpload> {
  std::string crashType;
  std::int64_t cashTime = 0;
  std::string exceptionType;
  std::string causedBy;
  std::string excepitonAddress;
  std::string threadName;
  std::string callStack;
  StringMap allStacks;
  std::string expUid;
  AppSession sessionInfo;
  std::int32_t dcount = 0;
  std::string userId;
  std::string deviceId;
  AppInfo appInfo;
  std::vector<AppInfo> appInfoList;
  std::vector<AppInfo> reservedAppInfos;  // never filled
  std::vector<Attachment> attachmentList;
  StringMap valueMap;
  StringMap userMap;
  std::string gatewayIp;
  bool reservedFlag = true;  // never filled

  std::string className() const override { return "zod.ExceptionUpload"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = ExceptionUpload;
    // Tag numbers follow the member order here. A new field belongs after tag 20 with a number of
    // its own, because reusing or shifting one would change what existing data means.
    return std::tuple{
        TlvField{0, &S::crashType, kTlvOptional},
        TlvField{1, &S::cashTime, kTlvOptional},
        TlvField{2, &S::exceptionType, kTlvOptional},
        TlvField{3, &S::causedBy, kTlvOptional},
        TlvField{4, &S::excepitonAddress, kTlvOptional},
        TlvField{5, &S::threadName, kTlvOptional},
        TlvField{6, &S::callStack, kTlvOptional},
        TlvField{7, &S::allStacks, kTlvOptional},
        TlvField{8, &S::expUid, kTlvOptional},
        TlvField{9, &S::sessionInfo, kTlvOptional},
        TlvField{10, &S::dcount, kTlvOptional},
        TlvField{11, &S::userId, kTlvOptional},
        TlvField{12, &S::deviceId, kTlvOptional},
        TlvField{13, &S::appInfo, kTlvOptional},
        TlvField{14, &S::appInfoList, kTlvOptional},
        TlvField{15, &S::reservedAppInfos, kTlvOptional},
        TlvField{16, &S::attachmentList, kTlvOptional},
        TlvField{17, &S::valueMap, kTlvOptional},
        TlvField{18, &S::userMap, kTlvOptional},
        TlvField{19, &S::gatewayIp, kTlvOptional},
        TlvField{20, &S::reservedFlag, kTlvOptional},
    };
  }
};

// The body of command 630: the records as one list at tag 0, no frame.
struct ExceptionUploadPackage : analyticstaf::TlvFieldStruct<ExceptionUploadPackage> {
  std::vector<ExceptionUpload> list;

  std::string className() const override { return "zod.ExceptionUploadPackage"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    // The only required tag directly in the command 630 body: an empty list is fine, a missing one
    // is not.
    return std::tuple{TlvField{0, &ExceptionUploadPackage::list, kTlvRequired}};
  }
};

// Both keys travel together: each is required once the structure is present, and kTlvReset clears
// the old value first. If A and B were held, a reply with C and D gives C and D, and one with C
// alone fails rather than leaving C with B.
struct ZodSecurity : analyticstaf::TlvFieldStruct<ZodSecurity> {
  std::string encKey;     // the request body key
  std::string encPubKey;  // the reply body key

  std::string className() const override { return "zod.ZodSecurity"; }
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = ZodSecurity;
    return std::tuple{
        TlvField{0, &S::encKey, kTlvRequired | kTlvReset},
        TlvField{1, &S::encPubKey, kTlvRequired | kTlvReset},
    };
  }
};

// The body of a command-510 reply: its fields straight in the body. The
// switches are chars, any non-zero value true.
struct ZodStrategy : analyticstaf::TlvFieldStruct<ZodStrategy> {
  // The switches start as true, so a strategy that no reply has filled yet leaves all three on.
  bool enable = true;
  bool userInfoEnable = true;
  bool queryEnable = true;
  std::string url;
  std::string expUrl;
  ZodSecurity security;
  StringMap valueMap;
  // An absent tag 7 gives 0, the same number a request carries when no time source is installed.
  std::int64_t strategylastUpdateTime = 0;

  std::string className() const override { return "zod.ZodStrategy"; }
  // The key pair and the map keep what they held when absent.
  static constexpr auto fields() {
    using namespace analyticstaf;
    using S = ZodStrategy;
    // Entries without kTlvReset depend on the same object being read into again. With url `u` and
    // key `k` held, a reply lacking tags 3 and 5 leaves url empty and the key still `k`; a fresh
    // object would end with no key at all.
    return std::tuple{
        TlvField{0, &S::enable, kTlvRequired | kTlvReset},
        TlvField{1, &S::userInfoEnable, kTlvRequired | kTlvReset},
        TlvField{2, &S::queryEnable, kTlvRequired | kTlvReset},
        TlvField{3, &S::url, kTlvOptional | kTlvReset},
        TlvField{4, &S::expUrl, kTlvOptional | kTlvReset},
        TlvField{5, &S::security, kTlvOptional},
        TlvField{6, &S::valueMap, kTlvOptional},
        TlvField{7, &S::strategylastUpdateTime, kTlvOptional | kTlvReset},
    };
  }
};

}  // namespace zod
