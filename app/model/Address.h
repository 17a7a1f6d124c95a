// Address — an address of the data model.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class Address : public BaseModel {
  PF_CLASS(Address, BaseModel)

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
