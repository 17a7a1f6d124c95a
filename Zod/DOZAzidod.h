// DOZAzidod — the logger that keeps the last lines in memory, for the
// attachment "rarodire.vov" of crash and stall reports. Lines are bounded to
// 200 and, together, to fewer than 30000 UTF-16 units; the oldest go first.
// `logs` hands them out only once the application has logged through
// RuzarLog. Called on its own queue; `logs` from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Zod/VURLog.h"
#include "Zod/VURSafeMutableArray.h"
#include "platform/foundation/Dispatch.h"

namespace zod {

class DOZAzidod : public DOZAzidodDelegate {
 public:
  static constexpr std::size_t kMaxUnits = 30000;
  static constexpr std::size_t kMaxLines = 200;

  static std::shared_ptr<DOZAzidod> defaultLogger();

  void logMessage(const std::shared_ptr<const VURLogMessage>& message) override;
  // Its own serial queue (unlabelled): the logging queue calls it there.
  pf::dispatch::QueuePtr loggerQueue() override { return queue_; }
  std::optional<std::string> loggerName() override { return std::string("ruzar.logging.logger"); }
  // "MM-dd HH:mm:ss <pid> - <letter> <tag>: <message>"
  static std::string formatLine(const VURLogMessage& message);
  void addLog(const std::string& line);
  // Nothing unless RuzarLog has logged; else the kept lines, oldest first,
  // joined by "\r\n".
  std::optional<std::string> logs() const;

  // The public-log-used flag (RuzarLog sets it).
  static void markPublicLogUsed();
  static bool publicLogUsed();

 private:
  const pf::dispatch::QueuePtr queue_ = pf::dispatch::createSerialQueue("");
  VURSafeMutableArray<std::string> lines_;
  // Only touched on the logger's queue.
  std::size_t totalUnits_ = 0;
};

}  // namespace zod
