// lx_Product — a product list (kept for the data model; no operation of the app obtains it).
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_PRODUCT_FIELDS(X) \
  X(productList, ProductList, Array, "")

class lx_Product : public pf::Object {
  PF_CLASS(lx_Product, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_Product)

  LX_PRODUCT_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_Product, LX_PRODUCT_FIELDS)
};

}  // namespace app
