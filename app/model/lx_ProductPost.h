// lx_ProductPost — one order line of the stock-check, order and order-change
// documents. Its document is its dictionary form: exactly twelve keys, unset
// ones the empty text.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class lx_ProductPost : public BaseModel {
  PF_CLASS(lx_ProductPost, BaseModel)

 public:
  pf::Value ID;
  pf::Value skuID;
  pf::Value code;
  pf::Value name;
  pf::Value typeFlag;
  pf::Value bundleFlag;
  pf::Value spec;
  pf::Value unitPrice;
  pf::Value pv;
  pf::Value quantity;
  pf::Value inventoryCheckFlag;
  pf::Value oweFlag;

  // Fills the line from a cart line's product record, read by field name:
  // ID productId, skuID productSKUId, code productNo, name productName,
  // typeFlag productType, spec specification, pv PV, quantity select_count,
  // oweFlag oweFlag.
  lx_ProductPost& initWithHtmlProduct(const pf::Object& product);
};

}  // namespace app
