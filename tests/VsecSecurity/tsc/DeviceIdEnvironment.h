// The device-id module's tests: a fresh home (DeviceIdTestSupport.h), the
// security service stand-in with its device keys, and a record of the
// blocks and notifications in the order they came.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIdTestSupport.h"
#include "VsecSecurity/tsc/identity/NSError+SGDDID.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sim/security/SecurityService.h"

namespace vsec::testing {

inline constexpr const char* kAppId = "app-28";
inline constexpr const char* kAppKey = "key-28";

// What happened, in order: "init-block", "init-note", "id-block", "id-note".
struct Events {
  std::vector<std::string> order;
  std::vector<pf::ErrorPtr> initErrors;
  std::vector<pf::ErrorPtr> initNoteErrors;
  int count(const std::string& what) const;
};

class DeviceIdEnvironment {
 public:
  // A fresh home with the device keys installed, the stand-in holding their
  // other halves, a fresh SDK runtime.
  DeviceIdEnvironment();
  ~DeviceIdEnvironment();

  sim::SecurityService& service() { return *service_; }
  std::string host() const { return service_->baseURL(); }
  // A valid context for the stand-in, with `extra` entries added.
  pf::Value context(std::initializer_list<pf::Dictionary::Entry> extra = {}) const;
  // SGDDID::init with a block that records into events(); returns at once.
  void init(const pf::Value& context);
  // Pumps the main loop until `count` init blocks came (60 s guard).
  bool waitForInit(int count = 1);
  // A new process as far as the SDK can tell: its runtime made fresh.
  void restart();
  Events& events() { return events_; }
  // The device-id requests the stand-in accepted so far.
  std::size_t deviceIdRequests() const;

 private:
  ScopedDeviceIdHome home_;
  std::unique_ptr<sim::SecurityService> service_;
  Events events_;
  std::uint64_t initNote_ = 0;
  std::uint64_t idNote_ = 0;
};

// Pumps the main loop until `pred` (60 s guard) / for a short while.
bool pumpUntil(const std::function<bool()>& pred);
void pumpFor(double seconds);

}  // namespace vsec::testing
