/*
 * Supplies the field table and the shared-instance functions for lx_ProductListAfterCheck.
 */
#include "app/model/lx_ProductListAfterCheck.h"

namespace app {

LX_FIELDS(lx_ProductListAfterCheck, LX_PRODUCTLISTAFTERCHECK_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_ProductListAfterCheck)

}  // namespace app
