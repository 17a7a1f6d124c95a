/*
 * Passes diagnostic lines to the platform log while the settings' debugEnable is on, reading it
 * again for each line.
 */
#include "analytics/internal/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "analytics/YWStatConfig.h"
#include "platform/foundation/Log.h"

namespace analytics::internal {

bool debugLogging() { return YWStatConfig::getInstance().debugEnable(); }

void debugLog(std::string_view line) {
  if (debugLogging()) pf::log(line);
}

void debugLogf(const char* fmt, ...) {
  if (!debugLogging()) return;
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // The measuring pass uses up the copy, leaving `args` fresh for the writing pass; the extra byte
  // there is for the terminator.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, args);
  va_end(args);
  pf::log(line);
}

}  // namespace analytics::internal
