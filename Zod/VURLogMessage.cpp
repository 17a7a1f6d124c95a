/*
 * Builds a log message together with the process and thread it came from, and names levels for
 * printing. The constructor has to run on the logging thread, since delivery happens later on
 * other queues.
 */
#include "Zod/VURLogMessage.h"

#include <pthread.h>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/system/DeviceFacts.h"

namespace zod {

const char* logLevelName(std::uint64_t level) {
  // Exact values, not ranges: 3 passes a filter of 4 yet is named "U".
  switch (level) {
    case kVURLogLevelError: return "E";
    case kVURLogLevelWarning: return "W";
    case kVURLogLevelInfo: return "I";
    case kVURLogLevelDebug: return "D";
    case kVURLogLevelVerbose: return "V";
    default: return "U";
  }
}

const char* logLevelFullName(std::uint64_t level) {
  switch (level) {
    case kVURLogLevelError: return "Error";
    case kVURLogLevelWarning: return "Warning";
    case kVURLogLevelInfo: return "Info";
    case kVURLogLevelDebug: return "Debug";
    case kVURLogLevelVerbose: return "Verbose";
    default: return "Unknown";
  }
}

VURLogMessage::VURLogMessage(std::string message, std::uint64_t level, OptString file,
                             OptString function, std::uint64_t line, OptString tag,
                             std::optional<double> timestamp)
    : message_(std::move(message)),
      level_(level),
      file_(std::move(file)),
      function_(std::move(function)),
      line_(line),
      tag_(std::move(tag)),
      timestamp_(timestamp ? *timestamp : pf::Clock::now()),
      processId_(std::to_string(::getpid())),
      threadId_(std::to_string(pf::system::currentThreadId())) {
  // "src/net/Foo.test.cpp" loses its directories, then the last dot and what follows it:
  // "Foo.test". A name such as ".env" becomes empty but still counts as set.
  if (file_) {
    std::string name = *file_;
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    fileName_ = name;
  }
  char name[64] = {};
  // On failure the name stays empty.
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0) threadName_ = name;
}

std::string VURLogMessage::logTag() const {
  // A tag that is set but empty still wins over the file name.
  if (tag_) return *tag_;
  if (fileName_) return *fileName_;
  return "";
}

}  // namespace zod
