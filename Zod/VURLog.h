// VURLog — the crash reporter's leveled logger. A message at or below the
// logger level (4 at start) is queued on the serial queue "ruzar.logging"
// and handed there, in order, to every registered logger, each on its own
// serial queue. At most 1000 messages wait: a caller past that blocks until
// one has been delivered. The in-memory logger (DOZAzidod) is registered at
// the first use. Any thread may log; the logger list changes only on the
// logging queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Zod/VURLogMessage.h"
#include "platform/foundation/Dispatch.h"

namespace zod {

// What a logger answers. Only logMessage is required.
class DOZAzidodDelegate {
 public:
  virtual ~DOZAzidodDelegate() = default;
  virtual void logMessage(const std::shared_ptr<const VURLogMessage>& message) = 0;
  virtual void didAddLogger() {}
  virtual void willRemoveLogger() {}
  virtual void flush() {}
  // The queue the logger wants to be called on (none: a new serial queue).
  virtual pf::dispatch::QueuePtr loggerQueue() { return nullptr; }
  // The label of that new queue (none: unlabelled).
  virtual std::optional<std::string> loggerName() { return std::nullopt; }
};

// One registration of the logger list.
struct DOZAzidodInfo {
  std::shared_ptr<DOZAzidodDelegate> logger;
  std::uint64_t level = 0;
  pf::dispatch::QueuePtr loggerQueue;
  static DOZAzidodInfo infoWithLogger(std::shared_ptr<DOZAzidodDelegate> logger, std::uint64_t level,
                                      pf::dispatch::QueuePtr queue) {
    return {std::move(logger), level, std::move(queue)};
  }
};

class VURLog {
 public:
  static constexpr long kMaxWaitingMessages = 1000;

  // The process-wide logger level (4 at start).
  static std::uint64_t loggerLevel();
  static void setLoggerLevel(std::uint64_t level);

  // Formats and logs; nothing when `fmt` is null or the level is above the
  // logger level. `file`, `function` may be null; `tag` null means none.
  static void level(std::uint64_t level, const char* file, const char* function, std::uint64_t line,
                    const char* tag, const char* fmt, ...) __attribute__((format(printf, 6, 7)));
  // Logs already formatted text; nothing when it is absent or the level is
  // above the logger level.
  static void log(const std::optional<std::string>& text, std::uint64_t level, const char* file,
                  const char* function, std::uint64_t line, const std::optional<std::string>& tag);

  static void queueLogMessage(std::shared_ptr<const VURLogMessage> message);

  // Asynchronous changes of the logger list (nothing for a null logger).
  static void addLogger(std::shared_ptr<DOZAzidodDelegate> logger);
  static void removeLogger(const std::shared_ptr<DOZAzidodDelegate>& logger);
  // Empties the list without telling the loggers.
  static void removeAllLoggers();

  // Tests: the registrations as they stand once every queued change and
  // message has been handled.
  static std::size_t loggerCountAfterPendingWork();
  // Tests: waits until every message queued so far has been delivered.
  static void drain();

 private:
  static void printLog(const std::shared_ptr<const VURLogMessage>& message);
};

}  // namespace zod

// The SDK's own entry: its file, function and line, tag "Ruzar".
#define ZOD_VURLOG(lvl, ...) ::zod::VURLog::level((lvl), __FILE__, __func__, __LINE__, "Ruzar", __VA_ARGS__)
