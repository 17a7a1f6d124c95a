/*
 * Pairs each H_EwalletDeal member with the field kind under which it is reached by name.
 */
#include "app/model/H_EwalletDeal.h"

namespace app {

PF_FIELDS(H_EwalletDeal,
          PF_FIELD(dealId, Text),
          PF_FIELD(dealType, UInt64),
          PF_FIELD(orderNo, Text),
          PF_FIELD(dealAmount, Float),
          PF_FIELD(dealDate, Double))

}  // namespace app
