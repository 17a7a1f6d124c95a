// Bulletin — a bulletin of the data model.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class Bulletin : public BaseModel {
  PF_CLASS(Bulletin, BaseModel)

 public:
  pf::Value bulletinId;
  pf::Value bulletinTitle;
  pf::Value bulletinContent;
  pf::Value picURL;
  std::int64_t createDate = 0;
};

}  // namespace app
