/*
 * Declares the fields of H_Product and fills such a record from a stored ProductM. The fill copies
 * value by value: text goes across as it is, numbers become native integers or a double, and the
 * component list is decoded from its archived bytes. It resets nothing, so members it does not
 * assign keep what they held before.
 */
#include "app/model/H_Product.h"

#include "app/model/ModelEntity.h"
#include "app/model/ProductM.h"

namespace app {

PF_FIELDS(H_Product,
          PF_FIELD(productId, Text),
          PF_FIELD(productSKUId, Text),
          PF_FIELD(productNo, Text),
          PF_FIELD(productName, Text),
          PF_FIELD(specification, Text),
          PF_FIELD(shortDescription, Text),
          PF_FIELD(longDescription, Text),
          PF_FIELD(activateFlag, Int64),
          PF_FIELD(virtualFlag, Int64),
          PF_FIELD(productType, Int64),
          PF_FIELD(oweFlag, Int64),
          PF_FIELD(oweFinishDate, Int64),
          PF_FIELD(oweDescription, Text),
          PF_FIELD(categoryId, Text),
          PF_FIELD(price, Double),
          PF_FIELD(currency, Text),
          PF_FIELD(picURL, Text),
          PF_FIELD(thumbnailURL, Text),
          PF_FIELD(PV, Int64),
          PF_FIELD(subQuantity, Int64),
          PF_FIELD(composeList, Array))

H_Product& H_Product::initWithProductM(const ProductM& product) {
  productId = product.productId();
  productSKUId = product.productSKUId();
  productNo = product.productNo();
  productName = product.productName();
  specification = product.specification();
  categoryId = product.categoryId();
  currency = product.currency();
  picURL = product.picURL();
  thumbnailURL = product.thumbnailURL();
  // These three members are plain int64 fields, which have no nil state, so the number object is
  // reduced to an integer here.
  productType = product.productType().integerValue();
  PV = product.pv().integerValue();
  subQuantity = product.subQuantity().integerValue();
  // Going through single precision rounds the price: 19.9 arrives as about 19.8999996.
  price = static_cast<double>(product.price().floatValue());
  composeList = model_entity::unarchiveList(product.composeList());
  return *this;
}

}  // namespace app
