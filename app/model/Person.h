// Person — a person (member number and name) of the data model.
// Its members and field table are shared with its twin H_Person
// (TwinRecords.h).
#pragma once

#include "app/model/TwinRecords.h"

namespace app {

class Person : public PersonFields {
  PF_CLASS(Person, BaseModel)
};

}  // namespace app
