/*
 * Defines the field table and instance operations of the category holder.
 */
#include "app/model/lx_Category.h"

namespace app {

LX_FIELDS(lx_Category, LX_CATEGORY_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_Category)

}  // namespace app
