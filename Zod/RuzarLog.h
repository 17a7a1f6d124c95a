// RuzarLog — the application's way into the crash reporter's leveled
// logger: the level, the set of loggers, and messages. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zod {

class RuzarLog {
 public:
  // Sets the logger level and replaces the loggers: none for level 0, else
  // the in-memory logger, and with consolePrint also standard output and the
  // system log.
  static void initLogger(std::uint64_t level, bool consolePrint);
  static std::uint64_t logLevel();
  // Level 4, no file, function, line or tag.
  static void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // Already formatted text.
  static void levelLogs(std::uint64_t level, const std::optional<std::string>& text);
  static void levelLog(std::uint64_t level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  static void levelTagLog(std::uint64_t level, const std::optional<std::string>& tag, const char* fmt,
                          ...) __attribute__((format(printf, 3, 4)));
};

}  // namespace zod
