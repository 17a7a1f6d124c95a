/*
 * Formats log messages into lines and keeps the latest in memory within two bounds, a line count
 * and a total of UTF-16 units. logMessage formats and passes on to addLog, which makes room before
 * it appends. totalUnits_ must change with every line added or removed, or the bound drifts. logs
 * joins a snapshot of the lines.
 */
#include "Zod/DOZAzidod.h"

#include <ctime>
#include <atomic>
#include <cstdio>

#include "Zod/ZodRuntime.h"
#include "platform/foundation/QueueCheck.h"
#include "platform/foundation/Text.h"

namespace zod {
namespace {
std::size_t unitsOf(const std::string& s) { return pf::text::utf16Length(s); }
}  // namespace

std::shared_ptr<DOZAzidod> DOZAzidod::defaultLogger() { return ZodRuntime::current().shared<DOZAzidod>(); }

void DOZAzidod::markPublicLogUsed() { ZodRuntime::current().appFlags().publicLogUsed.store(true); }
bool DOZAzidod::publicLogUsed() { return ZodRuntime::current().appFlags().publicLogUsed.load(); }

std::string DOZAzidod::formatLine(const VURLogMessage& message) {
  char time[64] = {};
  const std::time_t seconds = static_cast<std::time_t>(message.timestamp());
  std::tm local{};
  // If the conversion fails, `time` stays empty and the line begins with the space.
  if (::localtime_r(&seconds, &local)) {
    std::snprintf(time, sizeof time, "%02ld-%02ld %02ld:%02ld:%02ld", static_cast<long>(local.tm_mon + 1),
                  static_cast<long>(local.tm_mday), static_cast<long>(local.tm_hour),
                  static_cast<long>(local.tm_min), static_cast<long>(local.tm_sec));
  }
  return std::string(time) + " " + message.processId() + " - " + logLevelName(message.level()) + " " +
         message.logTag() + ": " + message.message();
}

void DOZAzidod::logMessage(const std::shared_ptr<const VURLogMessage>& message) {
  PF_DCHECK_ON_QUEUE(pf::dispatch::isOnQueue(queue_));
  if (message) addLog(formatLine(*message));
}

void DOZAzidod::addLog(const std::string& given) {
  std::string line = given;
  std::size_t n = unitsOf(line);
  // A line of 40000 units is cut to 29999, the most that passes the check below when nothing else
  // is kept.
  if (n >= kMaxUnits) {
    // A line that alone reaches the bound is cut to fit, never inside a
    // surrogate pair, and then kept alone.
    std::size_t keep = kMaxUnits - 1;
    const char16_t last = pf::text::utf16CharAt(line, keep - 1);
    if (last >= 0xD800 && last <= 0xDBFF) --keep;
    line = pf::text::utf16SubstringTo(line, keep);
    n = unitsOf(line);
  }
  lines_.lock();
  while (totalUnits_ + n >= kMaxUnits && lines_.count() > 0) {
    totalUnits_ -= unitsOf(*lines_.firstObject());
    lines_.removeFirstObject();
  }
  lines_.addObject(line);
  totalUnits_ += n;
  if (lines_.count() > kMaxLines) {
    // Drops a fifth at once: the 201st line removes the 40 oldest and leaves 161. Their units are
    // subtracted first, while the lines can still be read.
    const std::size_t drop = lines_.count() / 5;
    for (std::size_t i = 0; i < drop; ++i) totalUnits_ -= unitsOf(*lines_.objectAtIndex(i));
    lines_.removeObjectsInRange(0, drop);
  }
  lines_.unlock();
}

std::optional<std::string> DOZAzidod::logs() const {
  // No value means the flag is unset; with the flag set and no lines kept, the result is an empty
  // string.
  if (!publicLogUsed()) return std::nullopt;
  const auto lines = lines_.snapshot();
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  return joined;
}

}  // namespace zod
