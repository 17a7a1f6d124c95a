// The app-server stand-in's checks of the purchase and registration order
// documents, beyond their order lines and seller warehouse: the values every
// order carries, the delivery rules and the transfer list.
#pragma once

#include <string>

#include "sim/appserver/internal/AppServerText.h"

namespace sim::appserver_internal {

// Answers why `doc` is refused, or "" when it is sound:
//   consumeAgent        the boolean true
//   deliveryType        a whole number 1 (to the door), 2 (from a station) or 3
//                       (from the company)
//   region keys         province, city, district: texts when present; (purchase
//                       only) none with delivery 3
//   stockiestId         (purchase only) a station number with delivery 2
//   transferList        (purchase only) a non-empty list of {dispatchPeriod,
//                       dispatchPV}, and then orderType 2
//   delivery keys       (registration only) deliveryProvince ... deliveryName:
//                       all eight with delivery 1, none otherwise
std::string checkOrderDocument(const Json& doc, bool registration);

}  // namespace sim::appserver_internal
