// lx_WareHouse_New — the seller and buyer warehouses that the pages hand over for a purchase.
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_WAREHOUSE_NEW_FIELDS(X) \
  X(seller, Seller, Record, "WareHouse") \
  X(buyer, Buyer, Record, "WareHouse")

class lx_WareHouse_New : public pf::Object {
  PF_CLASS(lx_WareHouse_New, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_WareHouse_New)

  LX_WAREHOUSE_NEW_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_WareHouse_New, LX_WAREHOUSE_NEW_FIELDS)
};

}  // namespace app
