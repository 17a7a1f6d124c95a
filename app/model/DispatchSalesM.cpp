/*
 * Registers the stored sales line's attributes and fills them key by key, since the server's "PV"
 * differs in case from the attribute pv.
 */
#include "app/model/DispatchSalesM.h"

namespace app {

APP_ENTITY_FIELDS(DispatchSalesM, DISPATCHSALESM_ATTRIBUTES)

DispatchSalesM& DispatchSalesM::initWithAttributes(const pf::Value& attributes) {
  model_entity::assign(*this, "orderNo", attributes.get("orderNo"));
  model_entity::assign(*this, "period", attributes.get("period"));
  model_entity::assign(*this, "pv", attributes.get("PV"));
  return *this;
}

}  // namespace app
