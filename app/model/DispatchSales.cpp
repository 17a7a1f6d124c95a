/*
 * Lists the sales line's keys; period alone is converted to a native integer.
 */
#include "app/model/DispatchSales.h"

namespace app {

PF_FIELDS(DispatchSales,
          PF_FIELD(dispatchOrderNo, Text),
          PF_FIELD(period, Int64),
          PF_FIELD(pv, Text))

}  // namespace app
