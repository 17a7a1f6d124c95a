/*
 * Stores the order and member of a registration reply in the shared instance, if one exists.
 */
#include "app/model/lx_RegisterOrder.h"

#include "app/model/Member.h"
#include "app/model/OrderByServer.h"

namespace app {

LX_FIELDS(lx_RegisterOrder, LX_REGISTERORDER_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_RegisterOrder)

void lx_RegisterOrder::saveOrderInstancesCache(const pf::Value& reply) {
  auto shared = existingInstance();
  if (!shared) return;
  // Both records are built before locking, then stored under one lock, so a snapshot never pairs a
  // new order with an old member.
  auto order = std::make_shared<OrderByServer>();
  order->initWithAttributes(reply.get("order"));
  auto member = std::make_shared<Member>();
  member->initWithAttributes(reply.get("member"));
  pf::MutexLock lock(classLock());
  shared->state_.order = pf::Value(std::static_pointer_cast<pf::Object>(order));
  shared->state_.member = pf::Value(std::static_pointer_cast<pf::Object>(member));
}

}  // namespace app
