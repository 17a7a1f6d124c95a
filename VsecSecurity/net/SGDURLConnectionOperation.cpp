#include "VsecSecurity/net/SGDURLConnectionOperation.h"

namespace vsec {

SGDURLConnectionOperation::SGDURLConnectionOperation(pf::net::URLRequest request) {
  lock_.setName(kSGDNetworkingOperationLockName);
  pf::MutexLock l(dataMutex_);
  runLoopModes_ = {std::string(pf::RunLoop::kCommonModesName)};
  request_ = std::move(request);
}

SGDURLConnectionOperation::~SGDURLConnectionOperation() = default;

}  // namespace vsec
