#include "Zod/ZDLASLLogger.h"

#include <syslog.h>
#include <unistd.h>

#include <mutex>

#include "platform/foundation/Mutex.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

class SyslogPort : public SystemLogPort {
 public:
  void send(int level, const Keys& keys) override {
    for (const auto& [key, value] : keys) {
      if (key == "Message") ::syslog(level, "%s", value.c_str());
    }
  }
};

pf::Mutex gPortMutex;
std::shared_ptr<SystemLogPort>& portHolder() PF_REQUIRES(gPortMutex) {
  static auto* port = new std::shared_ptr<SystemLogPort>(std::make_shared<SyslogPort>());
  return *port;
}

}  // namespace

std::shared_ptr<ZDLASLLogger> ZDLASLLogger::defaultLogger() { return ZodRuntime::current().shared<ZDLASLLogger>(); }

void ZDLASLLogger::setPort(std::shared_ptr<SystemLogPort> port) {
  pf::MutexLock lock(gPortMutex);
  portHolder() = port ? std::move(port) : std::make_shared<SyslogPort>();
}

std::pair<std::string, int> ZDLASLLogger::recordFor(std::uint64_t level, const std::string& message) {
  switch (level) {
    case kVURLogLevelError: return {message, 3};
    case kVURLogLevelWarning: return {message, 4};
    case kVURLogLevelInfo: return {"<Info> " + message, 4};
    case kVURLogLevelDebug: return {"<Debug> " + message, 5};
    case kVURLogLevelVerbose: return {"<Verbose> " + message, 5};
    default: return {message, 5};
  }
}

void ZDLASLLogger::logMessage(const std::shared_ptr<const VURLogMessage>& message) {
  if (!message) return;
  auto [text, level] = recordFor(message->level(), message->message());
  SystemLogPort::Keys keys = {{"Level", std::to_string(level)},
                              {"Message", text},
                              {"ReadUID", std::to_string(::geteuid())},
                              {"VURLog", "1"}};
  std::shared_ptr<SystemLogPort> port;
  {
    pf::MutexLock lock(gPortMutex);
    port = portHolder();
  }
  port->send(level, keys);
}

}  // namespace zod
