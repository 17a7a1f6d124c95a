/*
 * Filters printf-style lines by a level kept in the current runtime; relaxed atomics suffice
 * because the level publishes no other data.
 */
#include "Zod/ZodConsoleLog.h"

#include <atomic>
#include <cstdarg>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "Zod/ZodRuntime.h"

namespace zod {

int consoleLogLevel() { return ZodRuntime::current().logLevels().console.load(std::memory_order_relaxed); }
void setConsoleLogLevel(int level) { ZodRuntime::current().logLevels().console.store(level, std::memory_order_relaxed); }

void consoleLog(int threshold, const char* fmt, ...) {
  // Leaves before any formatting. Level 3 passes errors and warnings but drops info lines.
  if (consoleLogLevel() < threshold) return;
  va_list args;
  va_start(args, fmt);
  const std::string line = pf::text::vformat(fmt, args);
  va_end(args);
  pf::log(line);
}

}  // namespace zod
