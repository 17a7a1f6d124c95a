// lx_MealProduct — a list of meal products (kept for the data model; it has no shared
// instance and no operation of the app makes one).
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_MEALPRODUCT_FIELDS(X) \
  X(mealProductArray, MealProductArray, Array, "")

class lx_MealProduct : public pf::Object {
  PF_CLASS(lx_MealProduct, pf::Object)

 public:
  LX_MEALPRODUCT_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_MealProduct, LX_MEALPRODUCT_FIELDS)
};

}  // namespace app
