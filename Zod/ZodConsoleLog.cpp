#include "Zod/ZodConsoleLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/foundation/Log.h"

namespace zod {

namespace {
std::atomic<int> gLevel{0};
}

int consoleLogLevel() { return gLevel.load(std::memory_order_relaxed); }
void setConsoleLogLevel(int level) { gLevel.store(level, std::memory_order_relaxed); }

void consoleLog(int threshold, const char* fmt, ...) {
  if (consoleLogLevel() < threshold) return;
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, args);
  va_end(args);
  pf::log(line);
}

}  // namespace zod
