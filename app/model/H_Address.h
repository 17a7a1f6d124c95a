// H_Address — a stored address as the pages see it.
// Its members and field table are shared with its twin Address
// (TwinRecords.h).
#pragma once

#include "app/model/TwinRecords.h"

namespace app {

class H_Address : public AddressFields {
  PF_CLASS(H_Address, BaseModel)
};

}  // namespace app
