#include "app/model/ProductPackage.h"

PF_FIELDS(ProductPackage,
          PF_FIELD(composeList, Array))
