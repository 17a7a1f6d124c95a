// RefundTransaction — a refund of the data model: the original and the refund order with amounts.
#pragma once

#include "app/model/BaseModel.h"

namespace app {

class RefundTransaction : public BaseModel {
  PF_CLASS(RefundTransaction, BaseModel)

 public:
  pf::Value refundTransactionId;
  pf::Value oringalOrder;  // Order
  pf::Value refundOrder;  // Order
  double refundAmount = 0;
  double refundPV = 0;
  double exchangeAmount = 0;
  double exchangePV = 0;
};

}  // namespace app
