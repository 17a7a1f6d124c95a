// Handler context: text into fixed buffers for the signal stage, without
// allocation or stdio: the one number-to-text routine of the crash path,
// and the raw write of its output.
#pragma once

#include <cstddef>

namespace zod::stage {

// Appends `text` at `out`, stopping at `end`; returns the new end.
char* appendText(char* out, const char* end, const char* text);
// Appends the digits of `value` in `base` (2 to 16, lower-case letters),
// after a '-' when `negative`, stopping at `end`; returns the new end.
char* appendNumber(char* out, const char* end, unsigned long long value, unsigned base = 10,
                   bool negative = false);
// Appends a signed decimal.
char* appendDecimal(char* out, const char* end, long long value);
// Writes all of `bytes` to `fd` (retrying interrupted writes), or gives up
// at the first failure.
void writeAll(int fd, const char* bytes, std::size_t size);

}  // namespace zod::stage
