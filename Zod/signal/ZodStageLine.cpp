// Handler context: every function here may run inside the fatal-signal
// handler (no allocation, no lock, no stdio).
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "Zod/signal/ZodSignalStage.h"
#include "Zod/signal/internal/StageText.h"

namespace zod::stage {
namespace {

// Starts at 0, so until setConsoleLevel is called `line` lets through just levels of 0 and below.
// Atomic because a handler may read it while another thread sets it.
std::atomic<int> gConsoleLevel{0};

// The format subset of linef into a fixed buffer (terminated).
void formatInto(char* out, std::size_t size, const char* f, va_list args) {
  char* at = out;
  // One byte is kept back: text stops at `end`, and the final '\0' fits even when the buffer is
  // full.
  const char* end = out + size - 1;
  for (; *f; ++f) {
    if (*f != '%') {
      if (at < end) *at++ = *f;
      continue;
    }
    ++f;
    bool longLong = false;
    // Two 'l's select the 64-bit argument. Widths, precisions and a single 'l' are not parsed:
    // they fall to the default case, which prints '?' and takes no argument, so callers must keep
    // to the conversions below.
    if (f[0] == 'l' && f[1] == 'l') {
      longLong = true;
      f += 2;
    }
    switch (*f) {
      case 'd': at = appendDecimal(at, end, longLong ? va_arg(args, long long) : va_arg(args, int)); break;
      case 'u': at = appendNumber(at, end, longLong ? va_arg(args, unsigned long long) : va_arg(args, unsigned)); break;
      case 'x':
        at = appendNumber(at, end, longLong ? va_arg(args, unsigned long long) : va_arg(args, unsigned), 16);
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        at = appendText(at, end, s == nullptr ? "(null)" : s);
        break;
      }
      case '%':
        if (at < end) *at++ = '%';
        break;
      default:
        if (at < end) *at++ = '?';
        break;
    }
    // A format ending in a lone '%' has its terminator under `f` here; the loop's ++f would step
    // past it.
    if (*f == '\0') break;
  }
  *at = '\0';
}

}  // namespace

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

char* appendText(char* out, const char* end, const char* text) {
  while (*text && out < end) *out++ = *text++;
  return out;
}

char* appendNumber(char* out, const char* end, unsigned long long value, unsigned base, bool negative) {
  // Base 2 is the longest case: 64 digits for a 64-bit value.
  char digits[72];
  int n = 0;
  // Digits come out lowest first and are copied backwards below. The body runs once even for 0,
  // which gives "0".
  do {
    const unsigned d = static_cast<unsigned>(value % base);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value > 0);
  if (negative && out < end) *out++ = '-';
  while (n > 0 && out < end) *out++ = digits[--n];
  return out;
}

char* appendDecimal(char* out, const char* end, long long value) {
  // Adding 1 before negating keeps the smallest value in range: -9223372036854775808 becomes
  // 9223372036854775807, and the unsigned + 1 gives 9223372036854775808.
  const unsigned long long magnitude =
      value < 0 ? static_cast<unsigned long long>(-(value + 1)) + 1 : static_cast<unsigned long long>(value);
  return appendNumber(out, end, magnitude, 10, value < 0);
}

void setConsoleLevel(int level) { gConsoleLevel.store(level); }
int consoleLevel() { return gConsoleLevel.load(); }

void line(int level, const char* text) {
  if (level > gConsoleLevel.load()) return;
  writeAll(2, text, std::strlen(text));
  writeAll(2, "\n", 1);
}

void linef(int level, const char* format, ...) {
  // On the stack, as nothing may be allocated here; longer text is cut to 1023 bytes.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  formatInto(buffer, sizeof buffer, format, args);
  va_end(args);
  line(level, buffer);
}

}  // namespace zod::stage
