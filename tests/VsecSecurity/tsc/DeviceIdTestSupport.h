// A fresh home (keychain, user defaults) and a fresh SDK runtime per test.
#pragma once

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/security/Keychain.h"
#include "tests/support/TestSupport.h"

namespace vsec::testing {

class ScopedDeviceIdHome {
 public:
  ScopedDeviceIdHome() {
    pf::Keychain::resetStandard();
    VsecRuntime::reset();
  }
  ~ScopedDeviceIdHome() {
    pf::Keychain::resetStandard();
    VsecRuntime::reset();
  }
  ScopedDeviceIdHome(const ScopedDeviceIdHome&) = delete;
  ScopedDeviceIdHome& operator=(const ScopedDeviceIdHome&) = delete;
  const std::string& path() const { return home_.path(); }

 private:
  pf::testing::ScopedHome home_;
};

}  // namespace vsec::testing
