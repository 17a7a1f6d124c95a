/*
 * Declares the Inventory fields, binding productPackage to the record class ProductPackage beside
 * three 64-bit counts.
 */
#include "app/model/Inventory.h"

namespace app {

PF_FIELDS(Inventory,
          PF_RECORD_FIELD(productPackage, ProductPackage),
          PF_FIELD(availableCount, Int64),
          PF_FIELD(reservedQuantity, Int64),
          PF_FIELD(onthewayCount, Int64))

}  // namespace app
