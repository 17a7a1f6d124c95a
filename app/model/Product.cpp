/*
 * Lists Product's fields by name and kind; ProductPackage extends the class with a component list.
 */
#include "app/model/Product.h"

namespace app {

// The price is held in single precision, while PV and both quantities are 64-bit integers.
PF_FIELDS(Product,
          PF_FIELD(productId, Text),
          PF_FIELD(productSKUId, Text),
          PF_FIELD(productNo, Text),
          PF_FIELD(productName, Text),
          PF_FIELD(specification, Text),
          PF_FIELD(categoryId, Text),
          PF_FIELD(price, Float),
          PF_FIELD(currency, Text),
          PF_FIELD(picURL, Text),
          PF_FIELD(thumbnailURL, Text),
          PF_FIELD(PV, Int64),
          PF_FIELD(quantity, Int64),
          PF_FIELD(subQuantity, Int64))

}  // namespace app
