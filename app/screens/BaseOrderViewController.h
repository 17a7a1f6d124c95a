// BaseOrderViewController — the order change and return screen: page
// `order_changeandreturn_item`, scene tag 9374, bridge protocol JSExportOrder.
#pragma once

#include "app/screens/BaseVController.h"

namespace app {

class JSExportOrder {
 public:
  virtual ~JSExportOrder() = default;
  static const pf::JSExportTable<JSExportOrder>& exportTable();
};

class BaseOrderViewController : public BaseVController, public JSExportOrder {
 public:
  std::string className() const override { return "BaseOrderViewController"; }
  std::string pageResource() const override { return "order_changeandreturn_item"; }
  std::uint64_t sceneTag() const override { return 9374; }
  pf::JSExportObject exportObject() override;

 protected:
  bool publishesOnViewDidLoad() const override { return true; }
  bool disablesPopGestureOnAppear() const override { return false; }
};

}  // namespace app
