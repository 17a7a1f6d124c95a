/*
 * Expands the field list and instance operations that the header declares.
 */
#include "app/model/lx_Product.h"

namespace app {

LX_FIELDS(lx_Product, LX_PRODUCT_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_Product)

}  // namespace app
