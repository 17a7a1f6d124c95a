// H_Inventory — one row of the station's inventory page, filled field by field. It is a
// root class of its own, not a BaseModel: it has no dictionary fill.
#pragma once

#include <cstdint>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Runtime.h"

namespace app {

class H_Inventory : public pf::Object {
  PF_CLASS(H_Inventory, pf::Object)

 public:
  pf::Value product;
  std::int64_t availableCount = 0;
  std::int64_t reservedCount = 0;
  std::int64_t onthewayCount = 0;
  std::int64_t inventoryId = 0;
};

}  // namespace app
