/*
 * Builds the runtime field table of a warehouse, both fields text.
 */
#include "app/model/WareHouse.h"

namespace app {

PF_FIELDS(WareHouse,
          PF_FIELD(warehouseId, Text),
          PF_FIELD(userType, Text))

}  // namespace app
