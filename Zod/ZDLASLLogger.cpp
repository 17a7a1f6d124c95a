/*
 * Sends leveled messages to the system log as key/value records. logMessage() maps the level with
 * recordFor(), builds the record and sends it through the port held in the runtime's slot, which
 * setPort() can swap between messages.
 */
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
      // syslog(3) takes one text, so the other keys are passed over. The fixed "%s" keeps percent
      // signs in the message from being read as formats.
      if (key == "Message") ::syslog(level, "%s", value.c_str());
    }
  }
};

// The port the system log records go through, the runtime's.
struct PortSlot {
  pf::Mutex mutex;
  std::shared_ptr<SystemLogPort> port PF_GUARDED_BY(mutex) = std::make_shared<SyslogPort>();
};

std::shared_ptr<PortSlot> portSlot() { return ZodRuntime::current().shared<PortSlot>(); }

}  // namespace

std::shared_ptr<ZDLASLLogger> ZDLASLLogger::defaultLogger() { return ZodRuntime::current().shared<ZDLASLLogger>(); }

void ZDLASLLogger::setPort(std::shared_ptr<SystemLogPort> port) {
  auto slot = portSlot();
  pf::MutexLock lock(slot->mutex);
  slot->port = port ? std::move(port) : std::make_shared<SyslogPort>();
}

std::pair<std::string, int> ZDLASLLogger::recordFor(std::uint64_t level, const std::string& message) {
  switch (level) {
    case kVURLogLevelError: return {message, 3};
    case kVURLogLevelWarning: return {message, 4};
    // Info shares level 4 with Warning, so the prefix tells them apart: "ready" at Info becomes
    // "<Info> ready" at 4.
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
    auto slot = portSlot();
    pf::MutexLock lock(slot->mutex);
    // Copied so that send() runs without the lock: a slow port does not block setPort(), and a
    // replaced one lives until its call returns.
    port = slot->port;
  }
  port->send(level, keys);
}

}  // namespace zod
