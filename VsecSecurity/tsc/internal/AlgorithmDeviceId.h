// The device id the algorithm kit sends with its version check.
#pragma once

#include <optional>
#include <string>

namespace vsec::algorithm_internal {

std::optional<std::string> deviceId();
// Until the device-id module is part of this library, tests put the id here.
void setDeviceId(std::optional<std::string> id);

}  // namespace vsec::algorithm_internal
