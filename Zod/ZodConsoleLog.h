// The crash reporter's console lines: one process-wide level decides which of
// its "<ERROR> Ruzar: ", "<WARN> Ruzar: " and "<INFO> Ruzar: " lines reach the
// platform log. The level is 0 at start (nothing written); the facade's
// enableLog sets it. Thread-safe.
#pragma once

namespace zod {

int consoleLogLevel();
void setConsoleLogLevel(int level);

// Minimum levels of the three kinds of line.
inline constexpr int kConsoleError = 1;
inline constexpr int kConsoleWarn = 3;
inline constexpr int kConsoleInfo = 4;

// Writes the printf-formatted line when the level is at least `threshold`.
// The format carries its own prefix ("<ERROR> Ruzar: ...").
void consoleLog(int threshold, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zod
