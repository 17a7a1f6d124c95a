/*
 * Keeps the statistics implementation in force in the runtime object and supplies a recorder when
 * there is none. Two kinds of lock are used: statMutex guards which implementation is installed,
 * and each recorder's own mutex guards its call list and debug switch.
 */
#include "yoowa/YWStat.h"

#include <mutex>

#include "platform/foundation/Mutex.h"
#include "yoowa/internal/Runtime.h"

namespace yoowa {

std::shared_ptr<YWStat> YWStat::current() {
  Runtime& rt = runtime();
  pf::MutexLock lock(rt.statMutex);
  if (!rt.stat) rt.stat = std::make_shared<RecordingYWStat>();
  // Returned as a shared copy, so a caller can go on using it after install has replaced it.
  return rt.stat;
}

void YWStat::install(std::shared_ptr<YWStat> stat) {
  Runtime& rt = runtime();
  pf::MutexLock lock(rt.statMutex);
  // Null is simply stored; the next current() then creates the fresh recorder.
  rt.stat = std::move(stat);
}

void RecordingYWStat::startWithAppkey(const Text& appkey) {
  pf::MutexLock lock(mutex_);
  calls_.push_back(Call{"startWithAppkey", std::nullopt, appkey, false, pf::Value()});
}

void RecordingYWStat::trackCustomKeyValueEvent(const Text& eventId, const pf::Value& props,
                                               const Text& appkey, bool isRealTime) {
  pf::MutexLock lock(mutex_);
  calls_.push_back(Call{"trackCustomKeyValueEvent", eventId, appkey, isRealTime, props});
}

bool RecordingYWStat::debugEnable() const {
  pf::MutexLock lock(mutex_);
  return debug_;
}

void RecordingYWStat::setDebugEnable(bool on) {
  pf::MutexLock lock(mutex_);
  debug_ = on;
}

std::vector<RecordingYWStat::Call> RecordingYWStat::calls() const {
  pf::MutexLock lock(mutex_);
  return calls_;
}

}  // namespace yoowa
