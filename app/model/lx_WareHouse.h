// lx_WareHouse — a warehouse id and database type (kept for the data model; no operation
// of the app obtains it).
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_WAREHOUSE_FIELDS(X) \
  X(warehouseId, WarehouseId, Text, "") \
  X(dbType, DbType, Number, "")

class lx_WareHouse : public pf::Object {
  PF_CLASS(lx_WareHouse, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_WareHouse)

  LX_WAREHOUSE_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_WareHouse, LX_WAREHOUSE_FIELDS)
};

}  // namespace app
