// A reply header after decoding, with its body already turned into an object
// by the class registered for its command. One thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "Zod/protocol/ResponsePkg.h"
#include "platform/foundation/Object.h"

namespace zod {

class ZodResponsePackage : public pf::Object {
 public:
  std::string className() const override { return "ZodResponsePackage"; }

  // A package from a decoded header. A non-zero command's body is decoded by
  // its registered class (ZodProtocolDataRegister); without one, or when the
  // class cannot read itself, the package has no body object. The body's
  // reader may throw the TLV exceptions.
  static std::shared_ptr<ZodResponsePackage> responsePackageWithPKGModel(const ResponsePkg& pkg);

  std::int8_t result() const { return result_; }
  void setResult(std::int8_t v) { result_ = v; }
  std::int32_t cmd() const { return cmd_; }
  void setCmd(std::int32_t v) { cmd_ = v; }
  const std::shared_ptr<pf::Object>& sBuffer() const { return sBuffer_; }
  void setSBuffer(std::shared_ptr<pf::Object> v) { sBuffer_ = std::move(v); }
  const std::string& gateWayIp() const { return gateWayIp_; }
  void setGateWayIp(std::string v) { gateWayIp_ = std::move(v); }
  std::int64_t serverTime() const { return serverTime_; }
  void setServerTime(std::int64_t v) { serverTime_ = v; }
  std::uint64_t networkType() const { return networkType_; }
  void setNetworkType(std::uint64_t v) { networkType_ = v; }
  const std::string& zidev() const { return zidev_; }
  // Also hands the value to the environment record, which keeps a changed
  // one in its settings file (and the keychain).
  void setZidev(std::string v);
  const std::string& status() const { return status_; }
  // Also hands the value to the environment record as its strategy status.
  void setStatus(std::string v);

 private:
  std::int8_t result_ = 0;
  std::int32_t cmd_ = 0;
  std::shared_ptr<pf::Object> sBuffer_;
  std::string gateWayIp_;
  std::int64_t serverTime_ = 0;
  std::uint64_t networkType_ = std::numeric_limits<std::uint64_t>::max();
  std::string zidev_;
  std::string status_;
};

}  // namespace zod
