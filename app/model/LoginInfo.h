// LoginInfo — the sign-in reply's token, user id and user type, held as the signed-in
// state.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class LoginInfo : public BaseModel {
  PF_CLASS(LoginInfo, BaseModel)

 public:
  pf::Value token;
  pf::Value userId;
  pf::Value userType;
};

}  // namespace app
