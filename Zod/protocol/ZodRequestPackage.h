// The request header as the SDK builds it before an upload; it converts
// itself into the wire structure zod::RequestPkg. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Zod/protocol/RequestPkg.h"
#include "platform/foundation/Object.h"

namespace zod {

class ZodModelBase;

class ZodRequestPackage : public pf::Object {
 public:
  std::string className() const override { return "ZodRequestPackage"; }

  static constexpr const char* kSdkId = "com.dizizid.ruzar";

  // A package for `cmd` carrying `body`, filled from the environment record
  // and the network information object (ZodInfo).
  static std::shared_ptr<ZodRequestPackage> initWithData(ZodModelBase& model, std::int32_t cmd,
                                                         std::shared_ptr<pf::Object> body);
  // Command 630 with the shared environment record.
  static std::shared_ptr<ZodRequestPackage> createPackageForBlockData(std::shared_ptr<pf::Object> body);

  // The last update time of the strategy in force, as the crash module
  // (which sits above this library) answers it; 0 until it installs itself.
  static void setStrategyLastUpdateTimeSource(std::function<std::int64_t()> source);

#define ZOD_PROPERTY(Type, name, setter)    \
  const Type& name() const { return name##_; } \
  void setter(Type v) { name##_ = std::move(v); }
  ZOD_PROPERTY(std::int8_t, platformId, setPlatformId)
  ZOD_PROPERTY(std::string, productId, setProductId)
  ZOD_PROPERTY(std::string, bundleId, setBundleId)
  ZOD_PROPERTY(std::string, productVersion, setProductVersion)
  ZOD_PROPERTY(std::string, channel, setChannel)
  ZOD_PROPERTY(std::string, sdkVersion, setSdkVersion)
  ZOD_PROPERTY(std::int32_t, cmd, setCmd)
  // The body: written into the header when it is a ZodObjTransToTlvBufferProtocol.
  ZOD_PROPERTY(std::shared_ptr<pf::Object>, sBuffer, setSBuffer)
  ZOD_PROPERTY(std::string, hardwareOs, setHardwareOs)
  ZOD_PROPERTY(std::string, model, setModel)
  using Reserved = std::map<std::string, std::string>;
  ZOD_PROPERTY(Reserved, reserved, setReserved)
  ZOD_PROPERTY(std::string, sessionId, setSessionId)
  ZOD_PROPERTY(std::string, sdkId, setSdkId)
  ZOD_PROPERTY(std::string, deviceId, setDeviceId)
  ZOD_PROPERTY(std::string, apn, setApn)
  ZOD_PROPERTY(std::string, zidev, setZidev)
  ZOD_PROPERTY(std::string, networkType, setNetworkType)
  ZOD_PROPERTY(std::string, idfv, setIdfv)
  ZOD_PROPERTY(std::int64_t, strategylastUpdateTime, setStrategylastUpdateTime)
#undef ZOD_PROPERTY

  // Fills `pkg` from the properties; the body object writes itself into a
  // fresh TLV writer whose bytes become the body field (empty otherwise).
  // The body's writer may throw.
  void createPKGModel(RequestPkg* pkg) const;

 private:
  std::int8_t platformId_ = 0;
  std::string productId_;
  std::string bundleId_;
  std::string productVersion_;
  std::string channel_;
  std::string sdkVersion_;
  std::int32_t cmd_ = 0;
  std::shared_ptr<pf::Object> sBuffer_;
  std::string hardwareOs_;
  std::string model_;
  std::map<std::string, std::string> reserved_;
  std::string sessionId_;
  std::string sdkId_;
  std::string deviceId_;
  std::string apn_;
  std::string zidev_;
  std::string networkType_;
  std::string idfv_;
  std::int64_t strategylastUpdateTime_ = 0;
};

}  // namespace zod
