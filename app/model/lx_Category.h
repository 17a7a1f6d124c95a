// lx_Category — the catalogue's categories (PCategory records) loaded at sign-in.
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_CATEGORY_FIELDS(X) \
  X(categoryArray, CategoryArray, Array, "")

class lx_Category : public pf::Object {
  PF_CLASS(lx_Category, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_Category)

  LX_CATEGORY_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_Category, LX_CATEGORY_FIELDS)
};

}  // namespace app
