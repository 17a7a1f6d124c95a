// Person — a person (member number and name) of the data model.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class Person : public BaseModel {
  PF_CLASS(Person, BaseModel)

 public:
  pf::Value memberNo;
  pf::Value memberName;
};

}  // namespace app
