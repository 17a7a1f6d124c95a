// Ewallet — an e-wallet of the data model.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class Ewallet : public BaseModel {
  PF_CLASS(Ewallet, BaseModel)

 public:
  pf::Value eWalletId;
  std::uint64_t eWalletType = 0;
  std::uint64_t eWalletStatus = 0;
  float amount = 0;
  float paymentAmount = 0;
  float minTransferAmount = 0;
  float minWithDrawAmount = 0;
  pf::Value transferPerson;  // Person
  float chargeFee = 0;
};

}  // namespace app
