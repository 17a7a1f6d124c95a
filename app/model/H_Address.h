// H_Address — a stored address as the pages see it.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class H_Address : public BaseModel {
  PF_CLASS(H_Address, BaseModel)

 public:
  pf::Value addressId;
  pf::Value contractPerson;
  pf::Value province;
  pf::Value city;
  pf::Value district;
  pf::Value address;
  pf::Value postCode;
  pf::Value mobilephone;
  pf::Value telephone;
  bool isDefault = false;
};

}  // namespace app
