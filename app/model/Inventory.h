// Inventory — a package's stock of the data model.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class Inventory : public BaseModel {
  PF_CLASS(Inventory, BaseModel)

 public:
  pf::Value productPackage;  // ProductPackage
  std::int64_t availableCount = 0;
  std::int64_t reservedQuantity = 0;
  std::int64_t onthewayCount = 0;
};

}  // namespace app
