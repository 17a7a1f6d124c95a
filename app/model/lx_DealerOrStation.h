// lx_DealerOrStation — the login type that the login page set at sign-in.
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_DEALERORSTATION_FIELDS(X) \
  X(LoginType, LoginType, Number, "")

class lx_DealerOrStation : public pf::Object {
  PF_CLASS(lx_DealerOrStation, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_DealerOrStation)

  LX_DEALERORSTATION_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_DealerOrStation, LX_DEALERORSTATION_FIELDS)
};

}  // namespace app
