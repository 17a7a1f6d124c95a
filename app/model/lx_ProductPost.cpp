/*
 * Turns a cart line's product record into an order line by copying values key by key, and
 * registers the fields that make up its dictionary form.
 */
#include "app/model/lx_ProductPost.h"

namespace app {

PF_FIELDS(lx_ProductPost,
          PF_FIELD(ID, Text),
          PF_FIELD(skuID, Text),
          PF_FIELD(code, Text),
          PF_FIELD(name, Text),
          PF_FIELD(typeFlag, Number),
          PF_FIELD(bundleFlag, Text),
          PF_FIELD(spec, Text),
          PF_FIELD(unitPrice, Text),
          PF_FIELD(pv, Number),
          PF_FIELD(quantity, Number),
          PF_FIELD(inventoryCheckFlag, Text),
          PF_FIELD(oweFlag, Number))

lx_ProductPost& lx_ProductPost::initWithHtmlProduct(const pf::Object& product) {
  // Nine of the twelve fields are filled here; bundleFlag, unitPrice and inventoryCheckFlag are
  // not touched and keep what the object already held.
  ID = pf::rt::valueForKey(product, "productId");
  skuID = pf::rt::valueForKey(product, "productSKUId");
  code = pf::rt::valueForKey(product, "productNo");
  name = pf::rt::valueForKey(product, "productName");
  typeFlag = pf::rt::valueForKey(product, "productType");
  spec = pf::rt::valueForKey(product, "specification");
  pv = pf::rt::valueForKey(product, "PV");
  quantity = pf::rt::valueForKey(product, "select_count");
  oweFlag = pf::rt::valueForKey(product, "oweFlag");
  return *this;
}

}  // namespace app
