/*
 * Supplies the field table and the shared-instance functions for lx_WareHouse.
 */
#include "app/model/lx_WareHouse.h"

namespace app {

LX_FIELDS(lx_WareHouse, LX_WAREHOUSE_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_WareHouse)

}  // namespace app
