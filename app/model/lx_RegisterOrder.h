// lx_RegisterOrder — the server's answer to a registration order, kept for the order documents.
// Never released; each save replaces what it holds.
#pragma once

#include <memory>
#include <mutex>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_REGISTERORDER_FIELDS(X)                                              \
  X(lx_dispathSales, Lx_dispathSales, Record, "lx_DispathSales")           \
  X(lx_consumptionDetail, Lx_consumptionDetail, Record, "lx_ConsumptionDetail") \
  X(lx_productList, Lx_productList, Record, "lx_ProductList")              \
  X(order, Order, Record, "OrderByServer") \
  X(member, Member, Record, "Member")

class lx_RegisterOrder : public pf::Object {
  PF_CLASS(lx_RegisterOrder, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_RegisterOrder)

  // Writes into the shared instance only when it exists; otherwise does
  // nothing. Sets `order` to an OrderByServer record built from the reply's "order"
  // and `member` to a Member record built from its "member".
  static void saveOrderInstancesCache(const pf::Value& reply);

  LX_REGISTERORDER_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_RegisterOrder, LX_REGISTERORDER_FIELDS)
};

}  // namespace app
