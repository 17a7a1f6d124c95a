// HUEGlobalConf — the process-wide record of the authorisation service's
// addresses. The application sets the service base URL at start-up; the
// helpers that build URLs of code paths read it. One shared instance, made
// on first use; safe from any thread.
#pragma once

#include <string>

#include "platform/foundation/Mutex.h"

namespace auth {

class HUEGlobalConf {
 public:
  static HUEGlobalConf& sharedInstance();

  // The service base URL text; "" until set.
  std::string kNetPath_Code_Base() const;
  void setKNetPath_Code_Base(std::string base);

 private:
  HUEGlobalConf() = default;
  mutable pf::Mutex mutex_;
  std::string codeBase_ PF_GUARDED_BY(mutex_);
};

}  // namespace auth
