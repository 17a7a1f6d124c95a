/*
 * Adds the component list to the fields inherited from Product.
 */
#include "app/model/ProductPackage.h"

namespace app {

PF_FIELDS(ProductPackage,
          PF_FIELD(composeList, Array))

}  // namespace app
