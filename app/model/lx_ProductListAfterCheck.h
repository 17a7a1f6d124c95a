// lx_ProductListAfterCheck — the categories and products (ProductCategory records) returned by
// the last stock check; replaced as a whole at every hand-over.
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_PRODUCTLISTAFTERCHECK_FIELDS(X) \
  X(categoryAndProductList, CategoryAndProductList, Array, "")

class lx_ProductListAfterCheck : public pf::Object {
  PF_CLASS(lx_ProductListAfterCheck, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_ProductListAfterCheck)

  LX_PRODUCTLISTAFTERCHECK_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_ProductListAfterCheck, LX_PRODUCTLISTAFTERCHECK_FIELDS)
};

}  // namespace app
