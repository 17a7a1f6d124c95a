// H_Ewallet — a stored e-wallet as the pages see it.
// Its members and field table are shared with its twin Ewallet
// (TwinRecords.h).
#pragma once

#include "app/model/TwinRecords.h"

namespace app {

class H_Ewallet : public EwalletFields {
  PF_CLASS(H_Ewallet, BaseModel)
};

}  // namespace app
