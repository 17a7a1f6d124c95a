// H_Member — a member as the pages see it (of the data model). Unlike Member it holds
// `statues` as an int32 and `joinDate` as a number.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class H_Member : public BaseModel {
  PF_CLASS(H_Member, BaseModel)

 public:
  pf::Value memberNo;
  pf::Value memberName;
  std::int32_t statues = 0;
  pf::Value workStationNo;
  pf::Value nickName;
  std::int64_t age = 0;
  std::uint64_t gender = 0;
  pf::Value upline;  // H_Person
  pf::Value server;  // H_Person
  std::uint64_t serverArea = 0;
  pf::Value ID;
  pf::Value bankName;
  pf::Value branchBank;
  pf::Value bankAccount;
  pf::Value address;  // H_Address
  pf::Value email;
  pf::Value joinDate;
};

}  // namespace app
