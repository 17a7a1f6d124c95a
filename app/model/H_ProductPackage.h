// H_ProductPackage — a product package as the pages see it (also made from a
// stored product). Its number fields are number objects, kept as given.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class ProductM;
class ProductPackageM;

class H_ProductPackage : public BaseModel {
  PF_CLASS(H_ProductPackage, BaseModel)

 public:
  pf::Value productId;
  pf::Value productSKUId;
  pf::Value productName;
  pf::Value productNo;
  pf::Value productType;
  pf::Value categoryId;
  pf::Value currency;
  pf::Value picURL;
  pf::Value price;
  pf::Value PV;
  pf::Value specification;
  pf::Value subQuantity;
  pf::Value thumbnailURL;
  pf::Value composeList;
  pf::Value oweDescription;
  pf::Value oweFinishDate;
  pf::Value oweFlag;
  pf::Value activateFlag;
  pf::Value longDescription;
  pf::Value shDescription;
  pf::Value virtualFlag;
  std::int64_t totalpv = 0;
  float totalprice = 0;
  std::int64_t totalcount = 0;
  std::int64_t select_count = 0;

  // Fills this (empty) record from a stored product: `productId`,
  // `productNo`, `productName`, `specification`, `categoryId`, `productType`,
  // `price`, `currency`, `picURL`, `thumbnailURL`, `PV` (from `pv`) and
  // `subQuantity`, all unchanged; nothing else.
  H_ProductPackage& initWithProductM(const ProductM& product);
  // Fills this (empty) record from a stored package: `categoryId`,
  // `productName`, `currency`, `picURL`, `price`, `productId`, `PV` (from
  // `pv`), `specification`, `subQuantity` and `thumbnailURL` unchanged;
  // `productType` as an integer number; `composeList` unarchived (nothing
  // when the package has none).
  H_ProductPackage& initWithProductPackageM(const ProductPackageM& package);
};

}  // namespace app
