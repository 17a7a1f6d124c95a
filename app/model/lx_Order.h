// lx_Order — the server's answer to an ordinary order, kept for the order documents.
// Never released; each save replaces what it holds.
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_ORDER_FIELDS(X)                                              \
  X(lx_dispathSales, Lx_dispathSales, Record, "lx_DispathSales")           \
  X(lx_consumptionDetail, Lx_consumptionDetail, Record, "lx_ConsumptionDetail") \
  X(lx_productList, Lx_productList, Record, "lx_ProductList")              \
  X(order, Order, Record, "OrderByServer")

class lx_Order : public pf::Object {
  PF_CLASS(lx_Order, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_Order)

  // Writes into the shared instance only when it exists; otherwise does
  // nothing. Sets `order` to an OrderByServer record built from the whole dictionary.
  static void saveOrderInstancesCache(const pf::Value& reply);

  LX_ORDER_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_Order, LX_ORDER_FIELDS)
};

}  // namespace app
