/*
 * Holds one optional device id for the whole process; a mutex guards both access functions, and
 * readers get a copy.
 */
#include "VsecSecurity/tsc/internal/AlgorithmDeviceId.h"

#include <mutex>

namespace vsec::algorithm_internal {

namespace {
std::mutex gMutex;
std::optional<std::string> gDeviceId;
}  // namespace

std::optional<std::string> deviceId() {
  std::lock_guard lock(gMutex);
  return gDeviceId;
}

void setDeviceId(std::optional<std::string> id) {
  std::lock_guard lock(gMutex);
  gDeviceId = std::move(id);
}

}  // namespace vsec::algorithm_internal
