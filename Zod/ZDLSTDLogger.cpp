/*
 * Formats leveled messages as text lines for the terminal. printMessage() writes the full layout,
 * with level and tag, to standard output through stdio; writeToSTDERR() gathers a shorter layout
 * and writes it straight to the descriptor. Both take their time and thread texts from the same
 * helpers.
 */
#include "Zod/ZDLSTDLogger.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodRuntime.h"
#include "platform/foundation/QueueCheck.h"

namespace zod {
namespace {

// "yyyy-MM-dd HH:mm:ss:SSS" of the message's time, at most 23 characters.
std::string timeText(const VURLogMessage& message) {
  char text[128] = {};
  const double t = message.timestamp();
  // floor() rounds down before 1970 too: -0.5 becomes -1, where the cast alone gives 0.
  const std::time_t seconds = static_cast<std::time_t>(std::floor(t));
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return "";
  // Milliseconds: the fraction of the seconds since 2001-01-01, cut.
  const double sinceReference = t - 978307200.0;
  // A time of 978307200.25 leaves 0.25 and so 250. Cutting instead of rounding keeps the value at
  // 999 or less, so it fits three digits.
  const int ms = static_cast<int>((sinceReference - std::floor(sinceReference)) * 1000);
  std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld:%03d",
                static_cast<long>(local.tm_year + 1900), static_cast<long>(local.tm_mon + 1),
                static_cast<long>(local.tm_mday), static_cast<long>(local.tm_hour),
                static_cast<long>(local.tm_min), static_cast<long>(local.tm_sec), ms);
  // A four-digit year fills the 23 characters exactly; a longer one loses digits at the end.
  return std::string(text).substr(0, 23);
}

std::string threadText(const VURLogMessage& message) { return message.threadId().substr(0, 8); }

}  // namespace

std::shared_ptr<ZDLSTDLogger> ZDLSTDLogger::defaultLogger() { return ZodRuntime::current().shared<ZDLSTDLogger>(); }

ZDLSTDLogger::ZDLSTDLogger() : ZDLSTDLogger(ZodDeviceUtil::getProcessName()) {}

ZDLSTDLogger::ZDLSTDLogger(const std::string& processName)
    : app_(processName.empty() ? "<UnnamedApp>" : processName), pid_(std::to_string(::getpid())) {}

void ZDLSTDLogger::logMessage(const std::shared_ptr<const VURLogMessage>& message) {
  // Holds for the log queue's calls because loggerQueue() returns queue_.
  PF_DCHECK_ON_QUEUE(pf::dispatch::isOnQueue(queue_));
  if (message) printMessage(*message);
}

std::string ZDLSTDLogger::formatLine(const VURLogMessage& message) const {
  return timeText(message) + " " + app_ + "[" + pid_ + ":" + threadText(message) + "] <" +
         logLevelFullName(message.level()) + ">: [" + message.logTag() + "] " + message.message() + "\n";
}

void ZDLSTDLogger::printMessage(const VURLogMessage& message) {
  const std::string line = formatLine(message);
  // One fwrite() for the whole line keeps other threads' stdio output from splitting it; it is
  // flushed because a line still in the buffer would be lost in a crash.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void ZDLSTDLogger::writeToSTDERR(const VURLogMessage& message) {
  const std::string time = timeText(message);
  const std::string thread = threadText(message);
  const std::string& text = message.message();
  // Adds a newline when the text lacks one, while formatLine() appends one regardless.
  const bool newline = text.empty() || text.back() != '\n';
  // The two arrays match by index, and the pieces point into the strings above, which must live
  // until writev() returns.
  const char* pieces[] = {"", "", time.c_str(), " ", app_.c_str(), "[", pid_.c_str(), ":",
                          thread.c_str(), "] ", text.c_str(), newline ? "\n" : "", ""};
  const std::size_t sizes[] = {0, 0, time.size(), 1, app_.size(), 1, pid_.size(), 1,
                               thread.size(), 2, text.size(), newline ? 1u : 0u, 0};
  iovec v[13];
  for (int i = 0; i < 13; ++i) {
    v[i].iov_base = const_cast<char*>(pieces[i]);
    v[i].iov_len = sizes[i];
  }
  [[maybe_unused]] ssize_t written = ::writev(STDERR_FILENO, v, 13);
}

}  // namespace zod
