// H_ProductSet — a package together with its component entries and totals, as the pages
// see it.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class H_ProductSet : public BaseModel {
  PF_CLASS(H_ProductSet, BaseModel)

 public:
  pf::Value product;
  pf::Value composeList;
  std::int64_t total_pv = 0;
  float total_price = 0;
  std::int64_t total_count = 0;
  std::int64_t select_count = 0;
};

}  // namespace app
