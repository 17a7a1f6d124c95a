// lx_ConsumptionDetail — the consumer and delivery details of the order being
// composed, as the purchase screens hand them over.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_CONSUMPTIONDETAIL_FIELDS(X)                             \
  X(customerNo, CustomerNo, Text, "")                              \
  X(customerName, CustomerName, Text, "")                          \
  X(distributionType, DistributionType, Text, "")                  \
  X(address_person, Address_person, Text, "")                      \
  X(stationNo, StationNo, Text, "")                                \
  X(stationName, StationName, Text, "")                            \
  X(address_station, Address_station, Text, "")                    \
  X(deliveryMode, DeliveryMode, Number, "")                        \
  X(city, City, Text, "")                                          \
  X(picker_province_key, Picker_province_key, Text, "")            \
  X(picker_city_key, Picker_city_key, Text, "")                    \
  X(picker_zone_key, Picker_zone_key, Text, "")                    \
  X(memberTel, MemberTel, Text, "")                                \
  X(memberMobile, MemberMobile, Text, "")                          \
  X(contactPerson, ContactPerson, Text, "")                        \
  X(postCode, PostCode, Text, "")

class lx_ConsumptionDetail : public pf::Object {
  PF_CLASS(lx_ConsumptionDetail, pf::Object)

 public:
  LX_DECLARE_INSTANCE_OPS(lx_ConsumptionDetail)
  // Drops the shared instance: the next getInstance makes one with every
  // field unset.
  static void releaseConsumptionDetailModel();

  // Compact JSON {"data": <the 16 fields, unset ones "">}; nothing when there
  // is no shared instance.
  static std::optional<std::string> getInstancesCache_json();
  // The script object literal of twelve fields (keys unquoted, values in
  // single quotes as their descriptions, "(null)" when unset); nothing when
  // there is no shared instance. No page reads this form.
  static std::optional<std::string> getInstancesCache_JsonString();

  LX_CONSUMPTIONDETAIL_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_ConsumptionDetail, LX_CONSUMPTIONDETAIL_FIELDS)
};

}  // namespace app
