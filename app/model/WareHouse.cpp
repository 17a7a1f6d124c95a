#include "app/model/WareHouse.h"

PF_FIELDS(WareHouse,
          PF_FIELD(warehouseId, Text),
          PF_FIELD(userType, Text))
