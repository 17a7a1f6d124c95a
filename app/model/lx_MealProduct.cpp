#include "app/model/lx_MealProduct.h"

LX_FIELDS(lx_MealProduct, LX_MEALPRODUCT_FIELDS)
