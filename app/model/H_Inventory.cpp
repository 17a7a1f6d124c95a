/*
 * Declares the H_Inventory fields; product is a plain dictionary here, and the other fields are
 * 64-bit integers.
 */
#include "app/model/H_Inventory.h"

namespace app {

PF_FIELDS(H_Inventory,
          PF_FIELD(product, Dict),
          PF_FIELD(availableCount, Int64),
          PF_FIELD(reservedCount, Int64),
          PF_FIELD(onthewayCount, Int64),
          PF_FIELD(inventoryId, Int64))

}  // namespace app
