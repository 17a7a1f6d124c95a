// OrderM — an order of the store's order group, with its wallets, persons,
// address and dispatch as to-one relationships.
#pragma once

#include <memory>

#include "app/coredata/StoreEntity.h"
#include "app/model/AddressM.h"
#include "app/model/DispatchM.h"
#include "app/model/EwalletM.h"
#include "app/model/ModelEntity.h"
#include "app/model/PersonM.h"

namespace app {

#define ORDERM_ATTRIBUTES(X)                         \
  X(orderNo, OrderNo, Text)                          \
  X(orderStatus, OrderStatus, Number)                \
  X(deliveryStatus, DeliveryStatus, Number)          \
  X(paymentStatus, PaymentStatus, Number)            \
  X(accountingStatus, AccountingStatus, Number)      \
  X(paymentType, PaymentType, Number)                \
  X(isExchangeable, IsExchangeable, Number)          \
  X(isRefundable, IsRefundable, Number)              \
  X(isPayByEwallet, IsPayByEwallet, Number)          \
  X(deliveryFee, DeliveryFee, Number)                \
  X(trackingNo, TrackingNo, Text)                    \
  X(offlineAmount, OfflineAmount, Number)            \
  X(onlineAmount, OnlineAmount, Number)              \
  X(refundTransationId, RefundTransationId, Text)    \
  X(createDate, CreateDate, Number)                  \
  X(orderType, OrderType, Number)                    \
  X(deliveryType, DeliveryType, Number)              \
  X(productArray, ProductArray, Data)

#define ORDERM_RELATIONSHIPS(X)                      \
  X(ecoinWallet, EcoinWallet, EwalletM)              \
  X(discountWallet, DiscountWallet, EwalletM)        \
  X(pointWallet, PointWallet, EwalletM)              \
  X(payer, Payer, PersonM)                           \
  X(consumer, Consumer, PersonM)                     \
  X(creator, Creator, PersonM)                       \
  X(address, Address, AddressM)                      \
  X(dispatch, Dispatch, DispatchM)

class OrderM : public StoreEntity<OrderM> {
  PF_CLASS(OrderM, StoreEntity<OrderM>)

 public:
  ORDERM_ATTRIBUTES(APP_ENTITY_ATTRIBUTE_ACCESSORS)
  ORDERM_RELATIONSHIPS(APP_ENTITY_RELATIONSHIP_ACCESSORS)

  // Copies the order's number, states, flags, fee, tracking number, amounts,
  // refund transaction and creation date from the keys of the same names,
  // then gives it three new empty wallets (ecoin, discount, point), three new
  // empty persons (payer, consumer, creator) and a new empty address, made in
  // the order's own context. `orderType`, `deliveryType`, `productArray` and
  // `dispatch` are not set.
  OrderM& initWithAttributes(const pf::Value& attributes);
};

}  // namespace app
