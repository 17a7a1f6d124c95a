// ProductM — a product of the stored catalogue. Products are updated in place
// or added by the catalogue sync, never deleted here.
#pragma once

#include <memory>
#include <vector>

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

class H_Product;

#define PRODUCTM_ATTRIBUTES(X)                 \
  X(activateFlag, ActivateFlag, Number)        \
  X(categoryId, CategoryId, Text)              \
  X(composeList, ComposeList, Data)            \
  X(currency, Currency, Text)                  \
  X(longDescription, LongDescription, Text)    \
  X(oweDescription, OweDescription, Text)      \
  X(oweFinishDate, OweFinishDate, Number)      \
  X(oweFlag, OweFlag, Number)                  \
  X(picURL, PicURL, Text)                      \
  X(price, Price, Number)                      \
  X(productId, ProductId, Text)                \
  X(productName, ProductName, Text)            \
  X(productNo, ProductNo, Text)                \
  X(productSKUId, ProductSKUId, Text)          \
  X(productType, ProductType, Number)          \
  X(pv, Pv, Number)                            \
  X(shDescription, ShDescription, Text)        \
  X(specification, Specification, Text)        \
  X(subQuantity, SubQuantity, Number)          \
  X(thumbnailURL, ThumbnailURL, Text)          \
  X(virtualFlag, VirtualFlag, Number)

class ProductM : public StoreEntity<ProductM> {
  PF_CLASS(ProductM, StoreEntity<ProductM>)

 public:
  PRODUCTM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // Fills a new product from a server product, attribute by attribute:
  //   composeList    the keyed archive of the reply's "composeList" (a
  //                  missing key archives nothing; JSON null leaves it empty);
  //   shDescription  from "shortDescription";
  //   price          from "price", JSON null giving 0;
  //   pv             from "PV" (upper case), JSON null giving 0;
  //   the others     from the key of the same name.
  // Apart from composeList, a missing key or JSON null leaves the attribute
  // empty (except where 0 is said).
  ProductM& initWithAttributes(const pf::Value& attributes);
  // The same on an existing product, except that `pv` comes from "pv"
  // (lower case): JSON null gives 0, a missing key leaves it empty.
  ProductM& updateDataInDB(const pf::Value& attributes);

  // The products of the category ("categoryId == %@"), sorted by `productId`
  // ascending, in the calling thread's context, as records / as product
  // dictionaries.
  static std::vector<std::shared_ptr<H_Product>> fetchDataFromDBByAttribute_obj(
      const pf::Value& categoryId);
  static pf::Value fetchDataFromDBByAttribute(const pf::Value& categoryId);
  // The products of the category whose name contains the text (case
  // sensitive), sorted by `productId` ascending, as product dictionaries.
  static pf::Value fetchDataFromDBByAttribute(const pf::Value& categoryId,
                                              const pf::Value& searchKey);
  // The product dictionary of the first stored product with that
  // `productId`, read in a new local context; every field empty ("" or 0)
  // when there is none.
  static pf::Value getProductMID(const pf::Value& productId);

 private:
  void fill(const pf::Value& attributes, const char* pvKey);
};

}  // namespace app
