// ProductPackageM — a product package (a "meal" on the account pages) of the
// stored catalogue, identified by its `productId`, which holds the server's
// package number. The packages are replaced whenever a page hands over the
// package list.
#pragma once

#include "app/coredata/StoreEntity.h"
#include "app/model/ModelEntity.h"

namespace app {

#define PRODUCTPACKAGEM_ATTRIBUTES(X)        \
  X(categoryId, CategoryId, Text)            \
  X(composeList, ComposeList, Data)          \
  X(currency, Currency, Text)                \
  X(picURL, PicURL, Text)                    \
  X(price, Price, Number)                    \
  X(productId, ProductId, Text)              \
  X(productName, ProductName, Text)          \
  X(productNo, ProductNo, Text)              \
  X(productSKUId, ProductSKUId, Text)        \
  X(productType, ProductType, Number)        \
  X(pv, Pv, Number)                          \
  X(quantity, Quantity, Number)              \
  X(specification, Specification, Text)      \
  X(subQuantity, SubQuantity, Number)        \
  X(thumbnailURL, ThumbnailURL, Text)

class ProductPackageM : public StoreEntity<ProductPackageM> {
  PF_CLASS(ProductPackageM, StoreEntity<ProductPackageM>)

 public:
  PRODUCTPACKAGEM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)

  // The product type of every package imported from the server.
  static constexpr int kServerPackageType = 3;

  // Fills the package from a server package: `price` from "packageFee",
  // `productId` from "packageNo", `productName` from "packageName",
  // `productType` 3, `pv` from "packagePV", `composeList` the keyed archive of
  // "productList"; the other attributes stay empty. Logs the product list and
  // then "产品套餐从接口获取数据并转化为ProductPackageM完成".
  ProductPackageM& initWithAttributes(const pf::Value& attributes);

  // In one new local context: one new package per dictionary of the array,
  // filled, then saved to the store file, waiting. Elements that are not
  // dictionaries are skipped.
  static void saveInterfaceDataToDB(const pf::Value& packages);
  // In one new local context: deletes every package and saves, waiting.
  static void deleteAllDataFromDB();
  // deleteAllDataFromDB and saveInterfaceDataToDB in one local context and
  // one save, so a failed save loses nothing.
  static void replaceAllDataInDB(const pf::Value& packages);
  // The package dictionaries of every stored package, sorted by `productId`
  // ascending, read in a new local context.
  static pf::Value fetchAllDataFromDB();
  // The package dictionary of the first package whose `productId` is the
  // package number (calling thread's context); nothing when there is none.
  static pf::Value fetchDataFromDBByAttribute(const pf::Value& packageNo);
  // The package dictionaries of the packages whose name contains the text
  // (case sensitive), sorted by `productId` ascending (calling thread's
  // context).
  static pf::Value fetchDataFromDBBySearchKey(const pf::Value& searchKey);

  // This package's dictionary, built in this order: "composeList" (the
  // component entries), "product" (the package as an H_ProductPackage
  // dictionary), "total_pv", "total_price", "total_count" (1). A value that
  // is missing ends the dictionary there.
  pf::Value dictionaryWithValuesForKeysForHtmlObj() const;
  // The component entries of a component list, in order: for each
  // component, the first stored product with its `productId` (each looked up
  // in a new local context) as "product" (a product dictionary, empty fields
  // when there is no such product), then "total_count" (the component's
  // "count"), "total_price" and "total_pv" (the stored product's price and
  // pv); a missing value ends the entry there. Anything but an array gives no
  // entries.
  pf::Value fetchProductFromDB(const pf::Value& components) const;
};

}  // namespace app
