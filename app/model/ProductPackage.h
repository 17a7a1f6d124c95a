// ProductPackage — a product package of the data model: a product with its component list.
#pragma once

#include "app/model/Product.h"

namespace app {

class ProductPackage : public Product {
  PF_CLASS(ProductPackage, Product)

 public:
  pf::Value composeList;
};

}  // namespace app
