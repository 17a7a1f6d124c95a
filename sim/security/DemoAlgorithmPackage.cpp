/*
 * Builds the demo's code-script package from a page on disk, registers its download route and then
 * announces it; a failure before the announcement returns null and leaves the service's version
 * reply as it was.
 */
#include "sim/security/DemoAlgorithmPackage.h"

#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/Settings.h"
#include "sim/security/SecurityService.h"

namespace sim {

std::unique_ptr<AlgorithmPackages> serveDemoAlgorithmPackage(SecurityService& service) {
  std::ifstream in(BRENOXA_ALGORITHM_PAGE, std::ios::binary);
  std::ostringstream page;
  page << in.rdbuf();
  const std::string password = pf::Settings::string("VsecAlgorithmZipPassword");
  if (!in || page.str().empty() || password.empty()) return nullptr;
  auto packages = std::make_unique<AlgorithmPackages>(service);
  try {
    // The password ends in "2" because the package is announced as version 2.
    packages->serve("sim-algorithm-2", AlgorithmPackages::Kind::Good, page.str(), password + "2");
  } catch (const std::exception&) {
    return nullptr;
  }
  packages->announce(2, "sim-algorithm-2");
  return packages;
}

}  // namespace sim
