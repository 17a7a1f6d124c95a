#include "auth/HUEGlobalConf.h"

#include <utility>

#include "auth/HUERuntime.h"

namespace auth {

HUEGlobalConf& HUEGlobalConf::sharedInstance() { return HUERuntime::current().globalConf(); }

std::string HUEGlobalConf::kNetPath_Code_Base() const {
  pf::MutexLock lock(mutex_);
  return codeBase_;
}

void HUEGlobalConf::setKNetPath_Code_Base(std::string base) {
  pf::MutexLock lock(mutex_);
  codeBase_ = std::move(base);
}

HUEGlobalConf::Text HUEGlobalConf::get(Text Fields::*field) const {
  pf::MutexLock lock(mutex_);
  return fields_.*field;
}

void HUEGlobalConf::set(Text Fields::*field, Text value) {
  pf::MutexLock lock(mutex_);
  fields_.*field = std::move(value);
}

bool HUEGlobalConf::needViewInvite() const {
  pf::MutexLock lock(mutex_);
  return needViewInvite_;
}

void HUEGlobalConf::setNeedViewInvite(bool on) {
  pf::MutexLock lock(mutex_);
  needViewInvite_ = on;
}

std::vector<pf::Value> HUEGlobalConf::appLockTimes() const {
  pf::MutexLock lock(mutex_);
  return appLockTimes_;
}

void HUEGlobalConf::setAppLockTimes(std::vector<pf::Value> times) {
  pf::MutexLock lock(mutex_);
  appLockTimes_ = std::move(times);
}

}  // namespace auth
