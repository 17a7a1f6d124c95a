// Reaching into an operation for tools that drive its reply handling without
// a connection (the fuzz targets): an operation marked finished with a reply.
#pragma once

#include <optional>
#include <string>

#include "VsecSecurity/net/SGDURLConnectionOperation.h"

namespace vsec {

struct SGDOperationInternals {
  // The operation as if its load had ended with `response` and `data`.
  static void finishWithReply(SGDURLConnectionOperation& op, pf::net::URLResponse response,
                              std::optional<std::string> data) {
    {
      pf::MutexLock d(op.dataMutex_);
      op.response_ = std::move(response);
      op.responseData_ = std::move(data);
    }
    op.state_ = SGDOperationState::Finished;
  }
};

}  // namespace vsec
