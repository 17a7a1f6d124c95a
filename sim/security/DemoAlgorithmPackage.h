// sim::serveDemoAlgorithmPackage — what the transaction-code road needs of the
// security service stand-in in the demo: a good code-script package of
// version 2, made from the page in the source tree with the app's package
// password (Settings.plist) and announced by "checknewalgorithm", so the app
// downloads and unpacks it instead of using the one among its resources.
#pragma once

#include <memory>

#include "sim/security/AlgorithmPackages.h"

namespace sim {

class SecurityService;

// The package's route; null when the package cannot be made (no "zip"
// program, no page): the service then goes on announcing version 1.
std::unique_ptr<AlgorithmPackages> serveDemoAlgorithmPackage(SecurityService& service);

}  // namespace sim
