// H_EwalletDeal — a stored e-wallet deal as the pages see it (amount in single precision,
// date in double precision).
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class H_EwalletDeal : public BaseModel {
  PF_CLASS(H_EwalletDeal, BaseModel)

 public:
  pf::Value dealId;
  std::uint64_t dealType = 0;
  pf::Value orderNo;
  float dealAmount = 0;
  double dealDate = 0;
};

}  // namespace app
