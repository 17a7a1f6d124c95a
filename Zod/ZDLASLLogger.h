// ZDLASLLogger — hands each message of the leveled logger to the system log
// with the keys "Level", "Message", "ReadUID" and "VURLog" (in that order).
// The port is syslog(3) unless one is installed (tests capture). Called on
// its own queue, labelled "ruzar.logging.asllogger".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Zod/VURLog.h"

namespace zod {

// Where system-log records go.
class SystemLogPort {
 public:
  using Keys = std::vector<std::pair<std::string, std::string>>;
  virtual ~SystemLogPort() = default;
  // Sends one record; `level` is the system-log level 0..7.
  virtual void send(int level, const Keys& keys) = 0;
};

class ZDLASLLogger : public DOZAzidodDelegate {
 public:
  static std::shared_ptr<ZDLASLLogger> defaultLogger();

  void logMessage(const std::shared_ptr<const VURLogMessage>& message) override;
  std::optional<std::string> loggerName() override { return std::string("ruzar.logging.asllogger"); }

  // Installs the port (null: syslog again). Any thread.
  static void setPort(std::shared_ptr<SystemLogPort> port);

  // The text and system-log level of a message level.
  static std::pair<std::string, int> recordFor(std::uint64_t level, const std::string& message);
};

}  // namespace zod
