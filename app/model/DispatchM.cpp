/*
 * Registers the stored dispatch's attributes and fills its identifier; dispatchSales is left
 * untouched by the fill.
 */
#include "app/model/DispatchM.h"

namespace app {

APP_ENTITY_FIELDS(DispatchM, DISPATCHM_ATTRIBUTES)

DispatchM& DispatchM::initWithAttributes(const pf::Value& attributes) {
  model_entity::assign(*this, "dispatchId", attributes.get("dispathchId"));
  return *this;
}

}  // namespace app
