/*
 * Supplies the field table and the shared-instance functions for lx_WareHouse_New.
 */
#include "app/model/lx_WareHouse_New.h"

namespace app {

LX_FIELDS(lx_WareHouse_New, LX_WAREHOUSE_NEW_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_WareHouse_New)

}  // namespace app
