// WorkStation — a service station; carries the signed-in station of an order document
// (number and name).
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class WorkStation : public BaseModel {
  PF_CLASS(WorkStation, BaseModel)

 public:
  pf::Value stockistNo;
  pf::Value stockistName;
  pf::Value stockistType;
  pf::Value stockistAddress;
  pf::Value stockistPostCode;
  pf::Value stockistProvince;
  pf::Value stockistCity;
  pf::Value stockistDistrict;
  pf::Value stockistProvinceDesc;
  pf::Value stockistCityDesc;
  pf::Value stockistDistrictDesc;
  pf::Value stockistOpenBankName;
  pf::Value ownerId;
  pf::Value ownerName;
  pf::Value ownerMobilephone;
  pf::Value ownerTelephone;
};

}  // namespace app
