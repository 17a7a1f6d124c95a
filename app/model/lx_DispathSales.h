// lx_DispathSales — the dispatch-sales entries that the purchase page adds
// one by one. The shared instance is never dropped; its list is emptied.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/model/lx_SharedInstance.h"

namespace app {

#define LX_DISPATHSALES_FIELDS(X) X(dispatchSalesList, DispatchSalesList, Array, "")

class lx_DispathSales : public pf::Object {
  PF_CLASS(lx_DispathSales, pf::Object)

 public:
  lx_DispathSales();

  // Made with an empty list.
  LX_DECLARE_INSTANCE_OPS(lx_DispathSales)

  // When a shared instance exists, appends {period, pv, dispatchOrderNo} to
  // its list (the entry ends at the first nil value) and logs the whole
  // list; otherwise does nothing.
  void addDispatchSalesToList(const pf::Value& period, const pf::Value& pv,
                              const pf::Value& dispatchOrderNo);
  // The list as pretty-printed JSON; nothing when there is no shared instance.
  static std::optional<std::string> getInstancesCache_DispathSalesjson();
  // Gives the shared instance (made when needed) a new empty list.
  static void releaseDispatchSalesList();

  LX_DISPATHSALES_FIELDS(LX_ACCESSORS)

  LX_SHARED_STATE(lx_DispathSales, LX_DISPATHSALES_FIELDS)
};

}  // namespace app
