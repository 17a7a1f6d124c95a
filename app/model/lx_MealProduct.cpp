/*
 * Expands the accessors' field list that the header declares.
 */
#include "app/model/lx_MealProduct.h"

namespace app {

LX_FIELDS(lx_MealProduct, LX_MEALPRODUCT_FIELDS)

}  // namespace app
