/*
 * Declares the H_ProductSet fields; product is a generic object field, so no record class is named
 * for it.
 */
#include "app/model/H_ProductSet.h"

namespace app {

PF_FIELDS(H_ProductSet,
          PF_FIELD(product, Object),
          PF_FIELD(composeList, Array),
          PF_FIELD(total_pv, Int64),
          PF_FIELD(total_price, Float),
          PF_FIELD(total_count, Int64),
          PF_FIELD(select_count, Int64))

}  // namespace app
