/*
 * Lists the deal's keys; type, amount and date are native numbers, so JSON null sets them to 0.
 */
#include "app/model/EwalletDeal.h"

namespace app {

PF_FIELDS(EwalletDeal,
          PF_FIELD(dealId, Text),
          PF_FIELD(dealType, UInt64),
          PF_FIELD(orderNo, Text),
          PF_FIELD(dealAmount, Double),
          PF_FIELD(dealDate, Int64))

}  // namespace app
