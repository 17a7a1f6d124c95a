// DispatchSalesM — one sales line of a dispatch of the store's order group.
#pragma once

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define DISPATCHSALESM_ATTRIBUTES(X)   \
  X(orderNo, OrderNo, Text)            \
  X(period, Period, Text)              \
  X(pv, Pv, Number)

class DispatchSalesM : public StoreEntity<DispatchSalesM> {
  PF_CLASS(DispatchSalesM, StoreEntity<DispatchSalesM>)

 public:
  DISPATCHSALESM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // `orderNo` and `period` from the same keys, `pv` from "PV".
  DispatchSalesM& initWithAttributes(const pf::Value& attributes);
};

}  // namespace app
