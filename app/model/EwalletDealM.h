// EwalletDealM — one deal (movement) of an e-wallet of the store's order group.
#pragma once

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define EWALLETDEALM_ATTRIBUTES(X)         \
  X(dealId, DealId, Text)                  \
  X(dealType, DealType, Number)            \
  X(orderNo, OrderNo, Text)                \
  X(dealAmount, DealAmount, Number)        \
  X(dealDate, DealDate, Number)

class EwalletDealM : public StoreEntity<EwalletDealM> {
  PF_CLASS(EwalletDealM, StoreEntity<EwalletDealM>)

 public:
  EWALLETDEALM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // Copies the five attributes from the keys of the same names.
  EwalletDealM& initWithAttributes(const pf::Value& attributes);
  // The deal as an H_EwalletDeal dictionary: `dealType` as an integer,
  // `dealAmount` in single and `dealDate` in double precision.
  pf::Value dictionaryWithValuesForKeysForHtmlObj() const;
};

}  // namespace app
