// ZDLSTDLogger — prints each message of the leveled logger on standard
// output: "<time> <app>[<pid>:<thread>] <<Level>>: [<tag>] <text>", the
// thread id cut to 8 bytes. Called on its own queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Zod/VURLog.h"
#include "platform/foundation/Dispatch.h"

namespace zod {

class ZDLSTDLogger : public DOZAzidodDelegate {
 public:
  static std::shared_ptr<ZDLSTDLogger> defaultLogger();
  // The process's name as the line's app name.
  ZDLSTDLogger();
  // `processName` as the app name, "<UnnamedApp>" when it is empty.
  explicit ZDLSTDLogger(const std::string& processName);

  void logMessage(const std::shared_ptr<const VURLogMessage>& message) override;
  // Its own serial queue (unlabelled): the logging queue calls it there.
  pf::dispatch::QueuePtr loggerQueue() override { return queue_; }
  std::optional<std::string> loggerName() override { return std::string("ruzar.logging.stdlogger"); }
  void printMessage(const VURLogMessage& message);
  // The printed line, newline included.
  std::string formatLine(const VURLogMessage& message) const;
  // The second layout, on standard error: "<time> <app>[<pid>:<thread>] <text>\n".
  void writeToSTDERR(const VURLogMessage& message);

 private:
  const pf::dispatch::QueuePtr queue_ = pf::dispatch::createSerialQueue("");
  std::string app_;
  std::string pid_;
};

}  // namespace zod
