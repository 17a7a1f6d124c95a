/*
 * Collects dispatch-sales entries in one shared list and renders that list as JSON. Adding works
 * on the existing shared instance, whatever the receiver, and swaps in a new list under the class
 * lock.
 */
#include "app/model/lx_DispathSales.h"

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

namespace app {

LX_FIELDS(lx_DispathSales, LX_DISPATHSALES_FIELDS)
LX_DEFINE_INSTANCE_OPS(lx_DispathSales)

lx_DispathSales::lx_DispathSales() { state_.dispatchSalesList = pf::Value::array(); }

void lx_DispathSales::addDispatchSalesToList(const pf::Value& period, const pf::Value& pv,
                                             const pf::Value& dispatchOrderNo) {
  auto shared = existingInstance();
  if (!shared) return;
  pf::Value entry = pf::Value::dictionary();
  const std::pair<const char*, const pf::Value*> pairs[] = {
      {"period", &period}, {"pv", &pv}, {"dispatchOrderNo", &dispatchOrderNo}};
  for (const auto& [key, value] : pairs) {
    // With a nil pv the entry is just {period}: dispatchOrderNo is dropped even when it has a
    // value.
    if (value->isNil()) break;
    entry.set(key, lx::detached(*value));
  }
  pf::Value list;
  {
    // The stored list is never changed in place: readers may hold it.
    pf::MutexLock lock(classLock());
    // Copying and storing under one lock keeps two concurrent adds from losing an entry.
    list = shared->state_.dispatchSalesList.isArray() ? shared->state_.dispatchSalesList.shallowCopy()
                                                      : pf::Value::array();
    list.push(entry);
    shared->state_.dispatchSalesList = list;
  }
  pf::log("列表 === " + list.description());
}

std::optional<std::string> lx_DispathSales::getInstancesCache_DispathSalesjson() {
  auto shared = existingInstance();
  if (!shared) return std::nullopt;
  pf::Value list = shared->dispatchSalesList();
  // A stored value that is not an array is written as an empty list.
  if (!list.isArray()) list = pf::Value::array();
  pf::JSONWriteOptions options;
  options.pretty = true;
  return pf::JSONSerialization::write(list, nullptr, options);
}

void lx_DispathSales::releaseDispatchSalesList() {
  getInstance()->setDispatchSalesList(pf::Value::array());
}

}  // namespace app
