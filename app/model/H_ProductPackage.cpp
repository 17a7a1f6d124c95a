/*
 * Declares the fields of H_ProductPackage and fills a record from either a stored ProductM or a
 * stored ProductPackageM. Both fills assign values straight from the entity's accessors and return
 * the record itself, so a call can be chained. Neither touches the total fields or select_count,
 * which stay 0 on a new record.
 */
#include "app/model/H_ProductPackage.h"

#include "app/model/ModelEntity.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackageM.h"

namespace app {

PF_FIELDS(H_ProductPackage,
          PF_FIELD(productId, Text),
          PF_FIELD(productSKUId, Text),
          PF_FIELD(productName, Text),
          PF_FIELD(productNo, Text),
          PF_FIELD(productType, Number),
          PF_FIELD(categoryId, Text),
          PF_FIELD(currency, Text),
          PF_FIELD(picURL, Text),
          PF_FIELD(price, Number),
          PF_FIELD(PV, Number),
          PF_FIELD(specification, Text),
          PF_FIELD(subQuantity, Number),
          PF_FIELD(thumbnailURL, Text),
          PF_FIELD(composeList, Array),
          PF_FIELD(oweDescription, Text),
          PF_FIELD(oweFinishDate, Number),
          PF_FIELD(oweFlag, Number),
          PF_FIELD(activateFlag, Number),
          PF_FIELD(longDescription, Text),
          PF_FIELD(shDescription, Text),
          PF_FIELD(virtualFlag, Number),
          PF_FIELD(totalpv, Int64),
          PF_FIELD(totalprice, Float),
          PF_FIELD(totalcount, Int64),
          PF_FIELD(select_count, Int64))

H_ProductPackage& H_ProductPackage::initWithProductM(const ProductM& product) {
  // Neither productSKUId nor composeList is taken over here, so on a new record both remain nil.
  productId = product.productId();
  productNo = product.productNo();
  productName = product.productName();
  specification = product.specification();
  categoryId = product.categoryId();
  // This member is a pf::Value, so the number object goes across without conversion, unlike in
  // H_Product.
  productType = product.productType();
  price = product.price();
  currency = product.currency();
  picURL = product.picURL();
  thumbnailURL = product.thumbnailURL();
  PV = product.pv();
  subQuantity = product.subQuantity();
  return *this;
}

H_ProductPackage& H_ProductPackage::initWithProductPackageM(const ProductPackageM& package) {
  categoryId = package.categoryId();
  productName = package.productName();
  currency = package.currency();
  picURL = package.picURL();
  price = package.price();
  productId = package.productId();
  PV = package.pv();
  specification = package.specification();
  subQuantity = package.subQuantity();
  thumbnailURL = package.thumbnailURL();
  // Wrapped again after integerValue, so the field holds an integer number whatever numeric form
  // the package stored.
  productType = pf::Value(package.productType().integerValue());
  // The stored attribute is binary data, so it has to be decoded before pages can read it as a
  // list; bytes that fail to decode give nil.
  composeList = model_entity::unarchiveList(package.composeList());
  return *this;
}

}  // namespace app
