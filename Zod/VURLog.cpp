/*
 * Turns a log call into a message object and fans it out to the registered loggers. level()
 * formats the text and passes it to log(), which builds the message for queueLogMessage(); that
 * takes a permit and queues the delivery. On the log queue, printTo() visits the loggers one after
 * another, waiting for each. Adding and removing loggers goes through the same queue, so a change
 * takes effect at its place between the messages.
 */
#include "Zod/VURLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/foundation/Text.h"
#include "Zod/DOZAzidod.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

struct LogState {
  pf::dispatch::QueuePtr queue = pf::dispatch::createSerialQueue("ruzar.logging");
  pf::dispatch::Semaphore permits{VURLog::kMaxWaitingMessages};
  // Changed and read only on `queue`.
  std::vector<DOZAzidodInfo> loggers;
};

// Called once per registration and the result kept in DOZAzidodInfo: a second call for a logger
// without a queue of its own would make a different queue, and its calls would lose their order.
pf::dispatch::QueuePtr queueFor(DOZAzidodDelegate& logger) {
  if (auto q = logger.loggerQueue()) return q;
  return pf::dispatch::createSerialQueue(logger.loggerName().value_or(""));
}

// The log queue and its loggers, the runtime's.
std::shared_ptr<LogState> state() {
  return ZodRuntime::current().shared<LogState>([] {
    auto made = std::make_shared<LogState>();
    // The in-memory logger is there from the first use, registered at once.
    auto logger = DOZAzidod::defaultLogger();
    auto q = queueFor(*logger);
    made->loggers.push_back(DOZAzidodInfo::infoWithLogger(logger, VURLog::loggerLevel(), q));
    // Queued before the state is handed out, so on a serial queue didAddLogger() runs ahead of the
    // first message.
    pf::dispatch::async(q, [logger] { logger->didAddLogger(); });
    return made;
  });
}

void printTo(const LogState& s, const std::shared_ptr<const VURLogMessage>& message) {
  // Checked again at delivery: an Info message (4) queued just before the level drops to 2 is
  // discarded here.
  if (message->level() > VURLog::loggerLevel()) return;
  for (const DOZAzidodInfo& info : s.loggers) {
    // Waiting here keeps the captured references valid; a slow logger holds up the ones after it.
    pf::dispatch::sync(info.loggerQueue, [&] { info.logger->logMessage(message); });
  }
}

std::optional<std::string> optionalText(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

}  // namespace

std::uint64_t VURLog::loggerLevel() {
  return ZodRuntime::current().logLevels().logger.load(std::memory_order_relaxed);
}
void VURLog::setLoggerLevel(std::uint64_t level) {
  ZodRuntime::current().logLevels().logger.store(level, std::memory_order_relaxed);
}

void VURLog::level(std::uint64_t level, const char* file, const char* function, std::uint64_t line,
                   const char* tag, const char* fmt, ...) {
  // Filtered before formatting, so a suppressed message costs no vformat().
  if (!fmt || level > loggerLevel()) return;
  va_list args;
  va_start(args, fmt);
  std::string text = pf::text::vformat(fmt, args);
  va_end(args);
  log(text, level, file, function, line, optionalText(tag));
}

void VURLog::log(const std::optional<std::string>& text, std::uint64_t level, const char* file,
                 const char* function, std::uint64_t line, const std::optional<std::string>& tag) {
  if (!text || level > loggerLevel()) return;
  queueLogMessage(std::make_shared<const VURLogMessage>(*text, level, optionalText(file),
                                                        optionalText(function), line, tag));
}

void VURLog::queueLogMessage(std::shared_ptr<const VURLogMessage> message) {
  if (!message || message->level() > loggerLevel()) return;
  std::shared_ptr<LogState> s = state();
  // Bounded backlog: wait (without limit) for one of the 1000 permits.
  s->permits.wait();
  pf::dispatch::async(s->queue, [s, message = std::move(message)] {
    printTo(*s, message);
    // Given back after delivery, so the message being printed still counts against the limit.
    s->permits.signal();
  });
}

void VURLog::printLog(const std::shared_ptr<const VURLogMessage>& message) {
  printTo(*state(), message);
}

void VURLog::addLogger(std::shared_ptr<DOZAzidodDelegate> logger) {
  if (!logger) return;
  auto s = state();
  pf::dispatch::async(s->queue, [s, logger = std::move(logger)] {
    auto q = queueFor(*logger);
    s->loggers.push_back(DOZAzidodInfo::infoWithLogger(logger, loggerLevel(), q));
    pf::dispatch::async(q, [logger] { logger->didAddLogger(); });
  });
}

void VURLog::removeLogger(const std::shared_ptr<DOZAzidodDelegate>& logger) {
  if (!logger) return;
  auto s = state();
  pf::dispatch::async(s->queue, [s, logger] {
    auto& list = s->loggers;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->logger != logger) continue;
      // Uses the iterator before erase() invalidates it. One matching entry goes per call, so a
      // logger added twice needs two removals.
      pf::dispatch::async(it->loggerQueue, [logger] { logger->willRemoveLogger(); });
      list.erase(it);
      return;
    }
  });
}

void VURLog::removeAllLoggers() {
  auto s = state();
  pf::dispatch::async(s->queue, [s] { s->loggers.clear(); });
}

std::size_t VURLog::loggerCountAfterPendingWork() {
  std::size_t n = 0;
  auto s = state();
  // Runs behind the blocks queued earlier; `n` is set before sync() returns.
  pf::dispatch::sync(s->queue, [&] { n = s->loggers.size(); });
  return n;
}

void VURLog::drain() { pf::dispatch::sync(state()->queue, [] {}); }

}  // namespace zod
