// H_Person — a stored person as the pages see it.
// Its members and field table are shared with its twin Person
// (TwinRecords.h).
#pragma once

#include "app/model/TwinRecords.h"

namespace app {

class H_Person : public PersonFields {
  PF_CLASS(H_Person, BaseModel)
};

}  // namespace app
