// DispatchSales — one sales line of a dispatch, of the data model.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class DispatchSales : public BaseModel {
  PF_CLASS(DispatchSales, BaseModel)

 public:
  pf::Value dispatchOrderNo;
  std::int64_t period = 0;
  pf::Value pv;
};

}  // namespace app
