// Ewallet — an e-wallet of the data model.
// Its members and field table are shared with its twin H_Ewallet
// (TwinRecords.h).
#pragma once

#include "app/model/TwinRecords.h"

namespace app {

class Ewallet : public EwalletFields {
  PF_CLASS(Ewallet, BaseModel)
};

}  // namespace app
