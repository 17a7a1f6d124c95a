/*
 * Hands each line to whichever sink is installed, or to stderr when there is none. One mutex
 * guards the sink; log() copies it under that lock and calls the copy after releasing it, so a
 * sink may itself log or swap sinks without deadlock. LogCapture is built on the same swap: it
 * installs a sink that appends to a shared buffer with a mutex of its own, and puts the previous
 * one back at the end.
 */
#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/NoDestructor.h"

namespace pf {
namespace {

Mutex& sinkMutex() {
  static Mutex m;
  return m;
}

LogSink& sinkRef() PF_REQUIRES(sinkMutex()) {
  static NoDestructor<LogSink> sink;
  return *sink;
}

void writeStderr(std::string_view line) {
  double now = Clock::now();
  std::time_t secs = static_cast<std::time_t>(now);
  // The fraction of the second, truncated: a time of 12.25 gives 250.
  int millis = static_cast<int>((now - static_cast<double>(secs)) * 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[48];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = text::format("%s.%03d brenoxa[%d] ", stamp, millis, static_cast<int>(getpid()));
  out.append(line);
  out += '\n';
  // The line goes out in a single call, so stdio's stream lock keeps lines from different threads
  // whole.
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

void log(std::string_view line) {
  LogSink sink;
  {
    pf::MutexLock lock(sinkMutex());
    sink = sinkRef();
  }
  if (sink) {
    sink(line);
  } else {
    writeStderr(line);
  }
}

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = text::vformat(fmt, args);
  va_end(args);
  log(line);
}

LogSink setLogSink(LogSink sink) {
  pf::MutexLock lock(sinkMutex());
  LogSink previous = std::move(sinkRef());
  sinkRef() = std::move(sink);
  return previous;
}

LogCapture::LogCapture() {
  // The sink holds the lines, not the capture: log() calls a copy of the sink
  // outside its lock, so a call may still be running after the destructor
  // has put the previous sink back.
  previous_ = setLogSink([lines = lines_](std::string_view line) {
    pf::MutexLock lock(lines->mutex);
    lines->lines.emplace_back(line);
  });
}

// Nested captures must end in reverse order: if A ends before a later B, B's destructor puts A's
// sink back.
LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  pf::MutexLock lock(lines_->mutex);
  return lines_->lines;
}

bool LogCapture::contains(std::string_view line) const {
  pf::MutexLock lock(lines_->mutex);
  for (const auto& l : lines_->lines) {
    if (l == line) return true;
  }
  return false;
}

bool LogCapture::containsFragment(std::string_view fragment) const {
  pf::MutexLock lock(lines_->mutex);
  for (const auto& l : lines_->lines) {
    if (l.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  pf::MutexLock lock(lines_->mutex);
  lines_->lines.clear();
}

}  // namespace pf
