// Fixtures shared by the UI-kit tests.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

namespace pf::testing {

// Points the device directory ($BRENOXA_DEVICE_DIR) at a fresh temporary
// directory for the object's lifetime.
class ScopedDeviceDir {
 public:
  ScopedDeviceDir() { ::setenv("BRENOXA_DEVICE_DIR", dir_.path().c_str(), 1); }
  ~ScopedDeviceDir() { ::unsetenv("BRENOXA_DEVICE_DIR"); }
  ScopedDeviceDir(const ScopedDeviceDir&) = delete;
  ScopedDeviceDir& operator=(const ScopedDeviceDir&) = delete;
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// One turn of the main loop that does not wait.
inline void mainTurn() { RunLoop::main().runMode(RunLoop::kDefaultMode, 0); }

// Pumps the main loop until pred() holds (30 s real-time guard).
inline bool pumpUntil(const std::function<bool()>& pred) {
  return RunLoop::main().runUntil(pred, 30.0);
}

}  // namespace pf::testing
