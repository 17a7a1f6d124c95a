// A fresh home and bundle for the crash reporter's environment tests: an
// Info.plist of the test's choosing, the keychain under that home.
#pragma once

#include <cstdlib>
#include <string>

#include "Zod/ZodBundleUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"
#include "platform/security/Keychain.h"
#include "tests/support/TestSupport.h"

namespace zod::testing {

// Gives a test its own home directory and a bundle directory with an Info.plist, then makes the
// process take its main bundle and standard keychain afresh, on the way in and again on the way
// out. The plist and the resources variable must be in place before resetMain(). The destructor
// waits for pending keychain writes first, while home_ and bundle_ still exist, since members are
// destroyed only after its body.
class ZodTestHome {
 public:
  explicit ZodTestHome(pf::Value info = pf::Value::dictionary({{"CFBundleIdentifier", pf::Value("com.brenoxa.test")},
                                                                {"CFBundleShortVersionString", pf::Value("2.1")},
                                                                {"CFBundleVersion", pf::Value("37")}})) {
    writeInfo(info);
    ::setenv("BRENOXA_RESOURCES", bundle_.path().c_str(), 1);
    pf::Bundle::resetMain();
    pf::Keychain::resetStandard();
  }
  ~ZodTestHome() {
    ZodBundleUtil::waitForKeychainWrites();
    ::unsetenv("BRENOXA_RESOURCES");
    pf::Bundle::resetMain();
    pf::Keychain::resetStandard();
  }
  // Replaces the file alone; the constructor's resetMain() is not repeated here.
  void writeInfo(const pf::Value& info) {
    const pf::Data bytes = pf::PropertyList::write(info, pf::PlistFormat::Xml);
    pf::testing::writeFile(bundle_.file("Info.plist"), std::string(bytes.begin(), bytes.end()));
  }
  const std::string& home() const { return home_.path(); }

 private:
  pf::testing::ScopedHome home_;
  pf::testing::TempDir bundle_;
};

}  // namespace zod::testing
