/*
 * Defines the shared holder of the order's consumer and delivery details, and its two text forms.
 * Both forms give nothing rather than create an instance when none exists.
 */
#include "app/model/lx_ConsumptionDetail.h"

#include "app/model/NSString+XSX.h"

namespace app {

LX_FIELDS(lx_ConsumptionDetail, LX_CONSUMPTIONDETAIL_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_ConsumptionDetail)

void lx_ConsumptionDetail::releaseConsumptionDetailModel() {
  // Declared before the lock, so it is destroyed after the lock is released: if this was the last
  // reference, the old instance is freed outside the lock.
  std::shared_ptr<lx_ConsumptionDetail> dropped;
  pf::MutexLock lock(classLock());
  dropped.swap(sharedSlot());
}

std::optional<std::string> lx_ConsumptionDetail::getInstancesCache_json() {
  auto shared = existingInstance();
  if (!shared) return std::nullopt;
  return XSX::dictToJsonString(pf::Value::dictionary({{"data", shared->toDictionary()}}));
}

std::optional<std::string> lx_ConsumptionDetail::getInstancesCache_JsonString() {
  auto shared = existingInstance();
  if (!shared) return std::nullopt;
  // f and the pointers in parts refer into this snapshot, so s must live until the loop ends.
  auto s = shared->snapshot();
  const State& f = s->state_;
  std::string out = "{data:{";
  // memberTel, memberMobile, contactPerson and postCode are left out here and appear only in the
  // JSON form.
  const std::pair<const char*, const pf::Value*> parts[] = {
      {"customerNo", &f.customerNo},
      {"customerName", &f.customerName},
      {"distributionType", &f.distributionType},
      {"address_person", &f.address_person},
      {"stationNo", &f.stationNo},
      {"stationName", &f.stationName},
      {"address_station", &f.address_station},
      {"deliveryMode", &f.deliveryMode},
      {"city", &f.city},
      {"picker_province_key", &f.picker_province_key},
      {"picker_city_key", &f.picker_city_key},
      {"picker_zone_key", &f.picker_zone_key},
  };
  // With customerNo 7 and customerName unset, the text starts
  // {data:{customerNo:'7',customerName:'(null)'.
  bool first = true;
  for (const auto& [key, value] : parts) {
    if (!first) out += ",";
    first = false;
    out += key;
    out += ":'";
    out += value->description();
    out += "'";
  }
  out += "}}";
  return out;
}

}  // namespace app
