// H_Person — a stored person as the pages see it.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class H_Person : public BaseModel {
  PF_CLASS(H_Person, BaseModel)

 public:
  pf::Value memberNo;
  pf::Value memberName;
};

}  // namespace app
