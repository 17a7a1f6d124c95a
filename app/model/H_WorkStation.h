// H_WorkStation — a service station as the pages see it (of the data model).
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class H_WorkStation : public BaseModel {
  PF_CLASS(H_WorkStation, BaseModel)

 public:
  pf::Value workStationNo;
  pf::Value workStationName;
  std::uint64_t workStationType = 0;
  pf::Value address;  // H_Address
  pf::Value owner;  // H_Person
};

}  // namespace app
