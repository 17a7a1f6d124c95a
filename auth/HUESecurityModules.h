// HUESecurityModules — what the authorisation SDK uses of the security SDK's
// device-identity, transaction-code and network-time modules, behind one
// interface: initialising the two modules, the device id, the rolling digit
// codes, time synchronisation, logout and the network-corrected time text.
//
// The default implementation calls the real modules (vsec::SGDDID,
// vsec::VSECDevice, vsec::SGDTSC, vsec::VsecTokenGenUtil); tests install
// their own with install(). Call the modules from the main thread, where
// they deliver their results; currentTimeText() may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace auth {

class HUESecurityModules {
 public:
  using ErrorBlock = std::function<void(pf::ErrorPtr error)>;
  using CodeBlock = std::function<void(pf::ErrorPtr error, pf::Value results)>;
  using ReadyBlock = std::function<void(bool)>;

  virtual ~HUESecurityModules() = default;

  // The device-identity module's initialisation with its context; the block
  // gets nothing on success, else the error.
  virtual void initDeviceIdentity(const pf::Value& context, ErrorBlock completion) = 0;
  // The current device id; nothing until the device-identity module has one.
  // Main thread, like the module itself.
  virtual std::optional<std::string> deviceId() = 0;
  // The transaction-code module's initialisation with its context.
  virtual void initTransactionCodes(const pf::Value& context, ErrorBlock completion) = 0;
  // Rolling digit codes: `block` gets (error, nothing) once, or (nothing,
  // results) on every tick, the first element of results holding "number"
  // and "timeCount".
  virtual void generateDigitCode(const std::string& businessType, const std::string& externalId,
                                 std::int64_t refreshTime, CodeBlock block) = 0;
  // Synchronises the network time in `mode`.
  virtual void startTimeSync(std::int64_t mode, ReadyBlock completion) = 0;
  // Stops the code timers and drops the user token of `businessType`.
  virtual void logout(const std::string& businessType) = 0;
  // The network-corrected time as decimal Unix seconds.
  virtual std::string currentTimeText() = 0;

  // The installed modules (the real ones unless a test installed others).
  static std::shared_ptr<HUESecurityModules> shared();
  // Installs `modules` (null puts the real ones back).
  static void install(std::shared_ptr<HUESecurityModules> modules);
  // The real security SDK.
  static std::shared_ptr<HUESecurityModules> makeReal();
};

}  // namespace auth
