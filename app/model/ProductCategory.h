// ProductCategory — one category of the stock-check reply with the products
// that the check returned (held by the stock check's pending-order singleton).
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class ProductCategory : public BaseModel {
  PF_CLASS(ProductCategory, BaseModel)

 public:
  pf::Value category;             // never kept: see setCategory
  pf::Value categoryId;
  pf::Value categoryName;
  pf::Value productList;          // never kept: see setProductList
  pf::Value productListForCheck;  // array of H_Product

  // The category fill, as PCategory's. The fields are applied in declaration
  // order, so direct "categoryId" / "categoryName" keys win over those inside
  // "category", and a "productListForCheck" key replaces the list that
  // "productList" built.
  ProductCategory& initWithAttributes(const pf::Value& attributes) override;

  // Takes `categoryId` and `categoryName` from the dictionary; `category`
  // itself stays empty.
  void setCategory(const pf::Value& category);
  // Builds `productListForCheck`: one H_Product per dictionary of the array,
  // in order, with `productId` and `productSKUId` unchanged, `price` read in
  // single precision and `PV` as an integer. `productList` itself stays
  // empty. Anything but an array gives an empty list; elements that are not
  // dictionaries are skipped.
  void setProductList(const pf::Value& productList);
};

}  // namespace app
