// DispatchM — the dispatch of a stored order, with its sales lines archived.
#pragma once

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define DISPATCHM_ATTRIBUTES(X)           \
  X(dispatchId, DispatchId, Text)         \
  X(dispatchSales, DispatchSales, Data)

class DispatchM : public StoreEntity<DispatchM> {
  PF_CLASS(DispatchM, StoreEntity<DispatchM>)

 public:
  DISPATCHM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // `dispatchId` comes from the server's key "dispathchId" (so spelled);
  // a reply with "dispatchId" alone leaves it empty.
  DispatchM& initWithAttributes(const pf::Value& attributes);
};

}  // namespace app
