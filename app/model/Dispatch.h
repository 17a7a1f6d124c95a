// Dispatch — a dispatch of the data model.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class Dispatch : public BaseModel {
  PF_CLASS(Dispatch, BaseModel)

 public:
  pf::Value dispatchId;
  pf::Value dispatchArray;
};

}  // namespace app
