// Member — the member of a server order reply, held by the pending-order singletons;
// also the signed-in member of an order document (number and name).
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class Member : public BaseModel {
  PF_CLASS(Member, BaseModel)

 public:
  pf::Value memberNo;
  pf::Value memberName;
  pf::Value statues;
  pf::Value workStationNo;
  pf::Value nickName;
  std::int64_t age = 0;
  std::uint64_t gender = 0;
  pf::Value upline;  // Person
  pf::Value server;  // Person
  std::uint64_t serverArea = 0;
  pf::Value ID;
  pf::Value bankName;
  pf::Value branchBank;
  pf::Value bankAccount;
  pf::Value address;  // Address
  pf::Value email;
  pf::Value joinDate;
};

}  // namespace app
