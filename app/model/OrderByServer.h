// OrderByServer — the order summary of a server order reply, held by the pending-order
// singletons.
#pragma once

#include <cstdint>

#include "app/model/BaseModel.h"

namespace app {

class OrderByServer : public BaseModel {
  PF_CLASS(OrderByServer, BaseModel)

 public:
  pf::Value orderSaleId;
  std::int64_t orderType = 0;
  pf::Value showOrderStatus;
  pf::Value salePerson;
  pf::Value salePersonName;
  pf::Value createTime;
  pf::Value paymentType;
  pf::Value address;
  float freightFee = 0;
  float totalFee = 0;
  float totalPV = 0;
  float actualPayFee = 0;
  float totalQuantity = 0;
  std::int64_t paymentStatus = 0;
  std::int64_t deliveryMode = 0;
  std::int64_t orderStatus = 0;
  std::int64_t shipmentMethod = 0;
  pf::Value createDate;
  pf::Value createrId;
  pf::Value createrName;
};

}  // namespace app
