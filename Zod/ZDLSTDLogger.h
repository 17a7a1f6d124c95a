// ZDLSTDLogger — prints each message of the leveled logger on standard
// output: "<time> <app>[<pid>:<thread>] <<Level>>: [<tag>] <text>", the
// thread id cut to 8 bytes. Called on its own queue.
#pragma once

#include <memory>
#include <string>

#include "Zod/VURLog.h"

namespace zod {

class ZDLSTDLogger : public DOZAzidodDelegate {
 public:
  static std::shared_ptr<ZDLSTDLogger> defaultLogger();
  ZDLSTDLogger();

  void logMessage(const std::shared_ptr<const VURLogMessage>& message) override;
  std::optional<std::string> loggerName() override { return std::nullopt; }
  void printMessage(const VURLogMessage& message);
  // The printed line, newline included.
  std::string formatLine(const VURLogMessage& message) const;
  // The second layout, on standard error: "<time> <app>[<pid>:<thread>] <text>\n".
  void writeToSTDERR(const VURLogMessage& message);

 private:
  std::string app_;
  std::string pid_;
};

}  // namespace zod
