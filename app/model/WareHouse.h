// WareHouse — the seller or buyer warehouse of a purchase.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class WareHouse : public BaseModel {
  PF_CLASS(WareHouse, BaseModel)

 public:
  pf::Value warehouseId;
  pf::Value userType;
};

}  // namespace app
