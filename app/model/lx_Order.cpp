/*
 * Builds an order record from the server's reply outside the class lock, then stores it in the
 * shared instance under that lock.
 */
#include "app/model/lx_Order.h"

#include "app/model/OrderByServer.h"

namespace app {

LX_FIELDS(lx_Order, LX_ORDER_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_Order)

void lx_Order::saveOrderInstancesCache(const pf::Value& reply) {
  auto shared = existingInstance();
  if (!shared) return;
  auto order = std::make_shared<OrderByServer>();
  order->initWithAttributes(reply);
  pf::MutexLock lock(classLock());
  shared->state_.order = pf::Value(std::static_pointer_cast<pf::Object>(order));
}

}  // namespace app
