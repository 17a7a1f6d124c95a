#include "app/model/OrderM.h"

#include "app/coredata/NSManagedObjectContext+StoreThreading.h"

namespace app {

APP_ENTITY_FIELDS_WITH_RELATIONSHIPS(OrderM, ORDERM_ATTRIBUTES, ORDERM_RELATIONSHIPS)

namespace {

const char* const kCopiedKeys[] = {
    "orderNo",       "orderStatus",  "deliveryStatus", "paymentStatus",      "accountingStatus",
    "paymentType",   "isExchangeable", "isRefundable", "isPayByEwallet",     "deliveryFee",
    "trackingNo",    "offlineAmount", "onlineAmount",  "refundTransationId", "createDate",
};

}  // namespace

OrderM& OrderM::initWithAttributes(const pf::Value& attributes) {
  for (const char* key : kCopiedKeys) model_entity::assign(*this, key, attributes.get(key));

  // Relationships join objects of one context: the new parts are made where
  // the order lives (the calling thread's context for an order made there).
  pf::ManagedObjectContextPtr context = managedObjectContext();
  if (!context) context = NSManagedObjectContext::SR_contextForCurrentThread();
  setEcoinWallet(EwalletM::createInContext(context));
  setDiscountWallet(EwalletM::createInContext(context));
  setPointWallet(EwalletM::createInContext(context));
  setPayer(PersonM::createInContext(context));
  setConsumer(PersonM::createInContext(context));
  setCreator(PersonM::createInContext(context));
  setAddress(AddressM::createInContext(context));
  return *this;
}

}  // namespace app
