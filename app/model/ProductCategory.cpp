/*
 * Turns one category of a reply into its identifier, its name and a list of H_Product records. The
 * fill walks the field table, and two entries route their values through setters that write to
 * other fields, so the table's order decides which value stays.
 */
#include "app/model/ProductCategory.h"

#include <memory>

#include "app/model/H_Product.h"

namespace app {

PF_FIELDS(ProductCategory,
          PF_FIELD_WITH_SETTER(category, Dict, setCategory),
          PF_FIELD(categoryId, Text),
          PF_FIELD(categoryName, Text),
          PF_FIELD_WITH_SETTER(productList, Array, setProductList),
          PF_FIELD(productListForCheck, Array))

ProductCategory& ProductCategory::initWithAttributes(const pf::Value& attributes) {
  fillSkippingNulls(attributes);
  return *this;
}

void ProductCategory::setCategory(const pf::Value& value) {
  // These are plain assignments: a key missing from the dictionary replaces an earlier value,
  // unlike in the null-skipping fill.
  categoryId = value.get("categoryId");
  categoryName = value.get("categoryName");
}

void ProductCategory::setProductList(const pf::Value& value) {
  pf::Array products;
  for (std::size_t i = 0; i < value.count(); ++i) {
    pf::Value item = value.at(i);
    if (!item.isDictionary()) continue;
    auto product = std::make_shared<H_Product>();
    product->productId = item.get("productId");
    product->productSKUId = item.get("productSKUId");
    product->price = static_cast<double>(item.get("price").floatValue());
    product->PV = item.get("PV").integerValue();
    products.push_back(pf::Value(std::static_pointer_cast<pf::Object>(product)));
  }
  // Replaces the former list instead of adding to it, so a second call does not accumulate
  // products.
  productListForCheck = pf::Value(std::move(products));
}

}  // namespace app
