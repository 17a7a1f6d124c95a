// The process's one sink for log lines (the platform's NSLog).
//
// Every log line of the system goes through pf::log. By default a line is
// written to standard error with a time stamp; a LogCapture (tests) collects
// the lines instead so they can be read back exactly as the system wrote them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace pf {

// Writes one line (without the trailing newline).
void log(std::string_view line);
// printf-style; the platform's "%@" is not understood here: format values
// with description() first.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink; returns the previous one. A null sink restores stderr.
using LogSink = std::function<void(std::string_view line)>;
LogSink setLogSink(LogSink sink);

// Collects every line logged while it lives (restores the previous sink when
// destroyed). Thread-safe. A line that another thread is still handing to the
// capture as it is destroyed goes to the capture's lines, which that thread
// keeps alive, so it is dropped rather than written over freed memory.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some line equals `line` / contains `fragment`.
  bool contains(std::string_view line) const;
  bool containsFragment(std::string_view fragment) const;
  void clear();

 private:
  struct Lines {
    mutable Mutex mutex;
    std::vector<std::string> lines PF_GUARDED_BY(mutex);
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  LogSink previous_;
};

}  // namespace pf
