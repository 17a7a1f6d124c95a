// ShoppingCart — a shopping cart of the data model.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class ShoppingCart : public BaseModel {
  PF_CLASS(ShoppingCart, BaseModel)

 public:
  pf::Value cartId;
  std::int32_t orderType = 0;
  std::int32_t deliveryType = 0;
  pf::Value consumer;  // Person
  pf::Value creator;  // Person
  pf::Value address;  // Address
  pf::Value productArray;
  pf::Value dispatch;  // Dispatch
};

}  // namespace app
