/*
 * Passes application messages to VURLog at a level and sets up which loggers receive them. The
 * variadic methods format their arguments, then all logging goes through send, which checks the
 * level and sets the public-log flag that DOZAzidod::logs depends on.
 */
#include "Zod/RuzarLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/foundation/Text.h"
#include "Zod/DOZAzidod.h"
#include "Zod/VURLog.h"
#include "Zod/ZDLASLLogger.h"
#include "Zod/ZDLSTDLogger.h"

namespace zod {
namespace {

void send(std::uint64_t level, const std::optional<std::string>& text,
          const std::optional<std::string>& tag) {
  // Repeats the level check of the variadic callers because levelLogs comes here without one. A
  // dropped message leaves the flag alone.
  if (!text || level > VURLog::loggerLevel()) return;
  VURLog::log(text, level, nullptr, nullptr, 0, tag);
  DOZAzidod::markPublicLogUsed();
}

}  // namespace

void RuzarLog::initLogger(std::uint64_t level, bool consolePrint) {
  VURLog::setLoggerLevel(level);
  // Runs before the level 0 return, so level 0 leaves no loggers, and a repeated call does not add
  // the same ones twice.
  VURLog::removeAllLoggers();
  if (level == 0) return;
  VURLog::addLogger(DOZAzidod::defaultLogger());
  if (consolePrint) {
    VURLog::addLogger(ZDLSTDLogger::defaultLogger());
    VURLog::addLogger(ZDLASLLogger::defaultLogger());
  }
}

std::uint64_t RuzarLog::logLevel() { return VURLog::loggerLevel(); }

void RuzarLog::log(const char* fmt, ...) {
  // Checked before formatting, so a message that would be dropped costs no vformat call.
  if (!fmt || VURLog::loggerLevel() < kVURLogLevelInfo) return;
  va_list args;
  va_start(args, fmt);
  std::string text = pf::text::vformat(fmt, args);
  va_end(args);
  send(kVURLogLevelInfo, text, std::nullopt);
}

void RuzarLog::levelLogs(std::uint64_t level, const std::optional<std::string>& text) {
  send(level, text, std::nullopt);
}

void RuzarLog::levelLog(std::uint64_t level, const char* fmt, ...) {
  if (!fmt || level > VURLog::loggerLevel()) return;
  va_list args;
  va_start(args, fmt);
  std::string text = pf::text::vformat(fmt, args);
  va_end(args);
  send(level, text, std::nullopt);
}

void RuzarLog::levelTagLog(std::uint64_t level, const std::optional<std::string>& tag, const char* fmt,
                           ...) {
  if (!fmt || level > VURLog::loggerLevel()) return;
  va_list args;
  va_start(args, fmt);
  std::string text = pf::text::vformat(fmt, args);
  va_end(args);
  send(level, text, tag);
}

}  // namespace zod
