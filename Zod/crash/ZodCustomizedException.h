// ZodCustomizedException — an exception that the application reports itself
// and then goes on running (a caught exception, an error object, an error of
// script, C# or Lua code). A factory builds it, the caller gives it the
// reporting thread's stack, and reportExceptionAndQuit turns it into a crash
// record marked as reported, saved through the crash handler at once.
//
// A report lives for one report and is used by one thread; reports on many
// threads at once rely on the crash handler and the store for locking.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/crash/CrashException.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace zod {

class ZodCrashData;

class ZodCustomizedException : public CrashException,
                               public std::enable_shared_from_this<ZodCustomizedException> {
 public:
  // Source languages of a report (part of the facade's public interface).
  static constexpr std::uint64_t kCategoryCocoa = 3;
  static constexpr std::uint64_t kCategoryCSharp = 4;
  static constexpr std::uint64_t kCategoryJS = 5;
  static constexpr std::uint64_t kCategoryLua = 6;
  // Most frames backtrace gives.
  static constexpr std::size_t kMaxBacktraceFrames = 128;

  using Ptr = std::shared_ptr<ZodCustomizedException>;
  using Stack = std::optional<std::vector<std::string>>;

  // From a caught exception: category 3, its name, reason and symbols. Null
  // when `exception` is null. `extraInfo` is a dictionary or nil.
  static Ptr exceptionWithNSException(const std::shared_ptr<const pf::ExceptionRecord>& exception,
                                      const std::optional<std::string>& reason, const pf::Value& extraInfo);
  // From an error: category 3, named "NSError(<domain>:<code>)", its
  // localised description as reason; no stack. Null when `error` is null.
  static Ptr exceptionWithNSError(const pf::ErrorPtr& error, const std::optional<std::string>& reason,
                                  const pf::Value& extraInfo);
  // Any category. Null when both name and call stack are missing.
  static Ptr exceptionWithType(std::uint64_t category, const std::optional<std::string>& name,
                               const std::optional<std::string>& reason, const Stack& callStack,
                               const pf::Value& extraInfo);
  // The designated initialiser: occurTime is now (ms since 1970).
  static Ptr initWithCategory(std::uint64_t category, const std::optional<std::string>& name,
                              const std::optional<std::string>& reason);

  // Takes the stack unless the report already holds one, dropping `skip`
  // leading frames (category 3 renumbers "<n> " prefixes from 0). False when
  // nothing was taken.
  bool setCallStackSymbols(const Stack& symbols, std::uint64_t skip);

  // Saves the record through the crash handler; with `quit` then ends the
  // process (status 0) once the store's writes are done.
  void reportExceptionAndQuit(bool quit);

  // The record of the report, by category; null for an unknown category
  // (and for a Cocoa report with no exception, error or name).
  std::shared_ptr<ZodCrashData> packetCrashData();
  std::shared_ptr<ZodCrashData> packetCocoaCrashData();
  std::shared_ptr<ZodCrashData> packetCSharpCrashData();
  std::shared_ptr<ZodCrashData> packetJSCrashData();
  std::shared_ptr<ZodCrashData> packetLuaCrashData();

  // The calling thread's frames, "<index> <image> <address> <symbol> +
  // <offset>", at most `depth` (0 or past 128: 128), after leaving out
  // `skip` frames below the caller's own.
  static std::vector<std::string> backtrace(std::uint64_t depth, std::uint64_t skip);

  std::int64_t occurTime() const { return occurTime_; }
  std::uint64_t category() const { return category_; }
  bool hasName() const { return hasName_; }
  bool hasReason() const { return hasReason_; }

  // The exception the report was made from (exception factory only).
  std::shared_ptr<const pf::ExceptionRecord> exception;
  // The error the report was made from (error factory only).
  pf::ErrorPtr error;
  // Extra text lines shown after the reason.
  std::vector<std::string> extraMessage;
  // The caller's key/values (a dictionary, or nil).
  pf::Value extraInfo;
  // The call stack, one frame text per element.
  std::vector<std::string> callStackReturnSymbols;

  // Use the factories; public for make_shared.
  ZodCustomizedException(std::uint64_t category, const std::optional<std::string>& name,
                         const std::optional<std::string>& reason);

 private:
  std::shared_ptr<ZodCrashData> packetRecord();
  void setExtras(const std::optional<std::string>& reason, const pf::Value& userInfo, const pf::Value& extraInfo);

  std::int64_t occurTime_ = 0;
  std::uint64_t category_ = 0;
  bool hasName_ = false;
  bool hasReason_ = false;
};

}  // namespace zod
