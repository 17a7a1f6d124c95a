#include "yoowa/YWStat.h"

#include <mutex>

#include "platform/foundation/Mutex.h"

namespace yoowa {
namespace {

pf::Mutex gStatMutex;
std::shared_ptr<YWStat> gStat PF_GUARDED_BY(gStatMutex);

}  // namespace

std::shared_ptr<YWStat> YWStat::current() {
  pf::MutexLock lock(gStatMutex);
  if (!gStat) gStat = std::make_shared<RecordingYWStat>();
  return gStat;
}

void YWStat::install(std::shared_ptr<YWStat> stat) {
  pf::MutexLock lock(gStatMutex);
  gStat = std::move(stat);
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
