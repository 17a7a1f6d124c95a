#include "auth/HUEGlobalConf.h"

#include <utility>

namespace auth {

HUEGlobalConf& HUEGlobalConf::sharedInstance() {
  static HUEGlobalConf* instance = new HUEGlobalConf();  // lives for the process
  return *instance;
}

std::string HUEGlobalConf::kNetPath_Code_Base() const {
  pf::MutexLock lock(mutex_);
  return codeBase_;
}

void HUEGlobalConf::setKNetPath_Code_Base(std::string base) {
  pf::MutexLock lock(mutex_);
  codeBase_ = std::move(base);
}

}  // namespace auth
