// Product — a product of the data model (created by no operation of the app).
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class Product : public BaseModel {
  PF_CLASS(Product, BaseModel)

 public:
  pf::Value productId;
  pf::Value productSKUId;
  pf::Value productNo;
  pf::Value productName;
  pf::Value specification;
  pf::Value categoryId;
  float price = 0;
  pf::Value currency;
  pf::Value picURL;
  pf::Value thumbnailURL;
  std::int64_t PV = 0;
  std::int64_t quantity = 0;
  std::int64_t subQuantity = 0;
};

}  // namespace app
