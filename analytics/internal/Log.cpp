#include "analytics/internal/Log.h"

#include <cstdarg>
#include <string>

#include "analytics/YWStatConfig.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace analytics::internal {

bool debugLogging() { return YWStatConfig::getInstance().debugEnable(); }

void debugLog(std::string_view line) {
  if (debugLogging()) pf::log(line);
}

void debugLogf(const char* fmt, ...) {
  if (!debugLogging()) return;
  va_list args;
  va_start(args, fmt);
  const std::string line = pf::text::vformat(fmt, args);
  va_end(args);
  pf::log(line);
}

}  // namespace analytics::internal
