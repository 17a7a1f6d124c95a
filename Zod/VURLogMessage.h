// VURLogMessage — one leveled message of the crash reporter's logger, with
// where and when it was made. Immutable once made; copies share its values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zod {

// The logger's levels; the filter is numeric (a message passes when its
// level is at most the logger level).
inline constexpr std::uint64_t kVURLogLevelError = 1;
inline constexpr std::uint64_t kVURLogLevelWarning = 2;
inline constexpr std::uint64_t kVURLogLevelInfo = 4;
inline constexpr std::uint64_t kVURLogLevelDebug = 8;
inline constexpr std::uint64_t kVURLogLevelVerbose = 16;

// "E", "W", "I", "D", "V", else "U".
const char* logLevelName(std::uint64_t level);
// "Error", "Warning", "Info", "Debug", "Verbose", else "Unknown".
const char* logLevelFullName(std::uint64_t level);

class VURLogMessage {
 public:
  using OptString = std::optional<std::string>;
  // No timestamp: now (pf::Clock). The process and thread facts are those
  // of the creating thread (the thread id is the kernel's, in decimal).
  VURLogMessage(std::string message, std::uint64_t level, OptString file, OptString function,
                std::uint64_t line, OptString tag, std::optional<double> timestamp = std::nullopt);

  const std::string& message() const { return message_; }
  std::uint64_t level() const { return level_; }
  const OptString& file() const { return file_; }
  // The file's last path component without its extension.
  const OptString& fileName() const { return fileName_; }
  const OptString& function() const { return function_; }
  std::uint64_t line() const { return line_; }
  const OptString& tag() const { return tag_; }
  // Seconds since 1970.
  double timestamp() const { return timestamp_; }
  const std::string& processId() const { return processId_; }
  const std::string& threadId() const { return threadId_; }
  const std::string& threadName() const { return threadName_; }
  // The tag, else the file name, else "".
  std::string logTag() const;

  // Tests: the thread id as another platform would give it.
  void setThreadIdForTesting(std::string id) { threadId_ = std::move(id); }

 private:
  std::string message_;
  std::uint64_t level_;
  OptString file_;
  OptString fileName_;
  OptString function_;
  std::uint64_t line_;
  OptString tag_;
  double timestamp_;
  std::string processId_;
  std::string threadId_;
  std::string threadName_;
};

}  // namespace zod
