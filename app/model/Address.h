// Address — an address of the data model.
// Its members and field table are shared with its twin H_Address
// (TwinRecords.h).
#pragma once

#include "app/model/TwinRecords.h"

namespace app {

class Address : public AddressFields {
  PF_CLASS(Address, BaseModel)
};

}  // namespace app
