// Order — an order of the data model: a cart with its state, wallets and amounts.
#pragma once

#include <cstdint>

#include "app/model/ShoppingCart.h"

namespace app {

class Order : public ShoppingCart {
  PF_CLASS(Order, ShoppingCart)

 public:
  pf::Value orderSaleId;
  std::int32_t orderStatus = 0;
  std::int32_t deliverStatus = 0;
  std::int32_t paymentStatus = 0;
  std::int32_t accountingStatus = 0;
  std::int32_t paymentType = 0;
  bool isRefundable = false;
  bool isPayByEwallet = false;
  double deliverFee = 0;
  pf::Value trackingNo;
  pf::Value ecoinWallet;  // Ewallet
  pf::Value discountWallet;  // Ewallet
  pf::Value pointsWallet;  // Ewallet
  double offlineAmount = 0;
  double onlineAmount = 0;
  pf::Value payer;  // Person
  pf::Value RefundTransactionId;
  std::int64_t createDate = 0;
};

}  // namespace app
