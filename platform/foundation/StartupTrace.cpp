#include "platform/foundation/StartupTrace.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/foundation/Clock.h"

namespace pf::startup {

namespace {

std::atomic<bool> g_enabled{false};
// Written once by begin() before other threads exist; read-only after.
double g_origin = 0;

void write(double ms, std::string_view step) {
  // One write of one whole line, so lines of several threads never mix.
  std::string line = "startup ";
  char number[32];
  std::snprintf(number, sizeof number, "%.1f ", ms);
  line += number;
  line += step;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void begin(double originMonotonic) {
  g_origin = originMonotonic;
  const char* v = std::getenv("BRENOXA_STARTUP_TRACE");
  const bool on = v && *v && std::strcmp(v, "0") != 0;
  g_enabled.store(on, std::memory_order_release);
  if (!on) return;
  // Before main the process only loads and links its libraries and runs
  // static initialisers: all of it CPU work, so its CPU time is its length.
  timespec cpu{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
    write(-(static_cast<double>(cpu.tv_sec) * 1000.0 + static_cast<double>(cpu.tv_nsec) / 1e6),
          "before-main");
  }
  write(0, "main");
}

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void mark(std::string_view step) {
  if (!enabled()) return;
  write((Clock::realMonotonic() - g_origin) * 1000.0, step);
}

}  // namespace pf::startup
