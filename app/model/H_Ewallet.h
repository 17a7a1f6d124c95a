// H_Ewallet — a stored e-wallet as the pages see it.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class H_Ewallet : public BaseModel {
  PF_CLASS(H_Ewallet, BaseModel)

 public:
  pf::Value eWalletId;
  std::uint64_t eWalletType = 0;
  std::uint64_t eWalletStatus = 0;
  float amount = 0;
  float paymentAmount = 0;
  float minTransferAmount = 0;
  float minWithDrawAmount = 0;
  pf::Value transferPerson;  // H_Person
  float chargeFee = 0;
};

}  // namespace app
