// EwalletDeal — an e-wallet deal of the data model (amount in double precision, date as
// an int64).
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class EwalletDeal : public BaseModel {
  PF_CLASS(EwalletDeal, BaseModel)

 public:
  pf::Value dealId;
  std::uint64_t dealType = 0;
  pf::Value orderNo;
  double dealAmount = 0;
  std::int64_t dealDate = 0;
};

}  // namespace app
