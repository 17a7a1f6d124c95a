// H_Product — a catalogue product as the pages see it: made from a stored
// product, from a cart line's product dictionary, or from a stock-check row.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class ProductM;

class H_Product : public BaseModel {
  PF_CLASS(H_Product, BaseModel)

 public:
  pf::Value productId;
  pf::Value productSKUId;
  pf::Value productNo;
  pf::Value productName;
  pf::Value specification;
  pf::Value shortDescription;
  pf::Value longDescription;
  std::int64_t activateFlag = 0;
  std::int64_t virtualFlag = 0;
  std::int64_t productType = 0;
  std::int64_t oweFlag = 0;
  std::int64_t oweFinishDate = 0;
  pf::Value oweDescription;
  pf::Value categoryId;
  double price = 0;
  pf::Value currency;
  pf::Value picURL;
  pf::Value thumbnailURL;
  std::int64_t PV = 0;
  std::int64_t subQuantity = 0;
  pf::Value composeList;

  // Fills this (empty) record from a stored product: the identifiers, names,
  // specification, category, currency and picture addresses unchanged;
  // `productType`, `PV` (from `pv`) and `subQuantity` as integers; `price`
  // read in single precision; `composeList` unarchived (nothing when the
  // product has none). The descriptions, flags and owe fields are not
  // copied.
  H_Product& initWithProductM(const ProductM& product);
};

}  // namespace app
