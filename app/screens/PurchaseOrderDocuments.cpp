// The documents the purchase page submits (the purchase order, the
// registration order and the order bundle) and the server replies it hands
// back. They read the pending-order singletons, the signed-in values and the
// store; none of them changes what it reads.
#include <cstdint>
#include <memory>

#include "app/Tools.h"
#include "app/model/Member.h"
#include "app/model/MemberM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/NSString+XSX.h"
#include "app/model/WareHouse.h"
#include "app/model/WorkStation.h"
#include "app/model/WorkStationM.h"
#include "app/model/lx_ConsumptionDetail.h"
#include "app/model/lx_DealerOrStation.h"
#include "app/model/lx_DispathSales.h"
#include "app/model/lx_Order.h"
#include "app/model/lx_ProductList.h"
#include "app/model/lx_RegisterInfo.h"
#include "app/model/lx_RegisterOrder.h"
#include "app/model/lx_WareHouse_New.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/internal/PurchaseValues.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

namespace app {

using purchase::put;

namespace {

// The whole number a stored value reads as; unset stays unset.
pf::Value wholeNumber(const pf::Value& v) {
  return v.isNilOrNull() ? v : pf::Value(v.integerValue());
}

bool isMode(const pf::Value& mode, std::int64_t wanted) {
  return !mode.isNilOrNull() && mode.integerValue() == wanted;
}

// Pretty-printed JSON text; none when the document cannot be written.
std::optional<std::string> prettyText(const pf::Value& document) {
  pf::ErrorPtr error;
  pf::JSONWriteOptions options;
  options.pretty = true;
  std::string out = pf::JSONSerialization::write(document, &error, options);
  if (error) return std::nullopt;
  return out;
}

std::optional<std::string> compactText(const pf::Value& document) {
  std::string out = XSX::dictToJsonString(document);
  if (out.empty()) return std::nullopt;
  return out;
}

// The seller's and the buyer's warehouse id and user type.
void putWarehouses(pf::Value& document) {
  auto warehouses = lx_WareHouse_New::getInstance();
  auto seller = warehouses->seller().objectAs<WareHouse>();
  auto buyer = warehouses->buyer().objectAs<WareHouse>();
  put(document, "sellerWarehouseId", seller ? seller->warehouseId : pf::Value());
  put(document, "sellerUserType", seller ? seller->userType : pf::Value());
  put(document, "buyerWarehouseId", buyer ? buyer->warehouseId : pf::Value());
  put(document, "buyerUserType", buyer ? buyer->userType : pf::Value());
}

// One {productId, quantity} per order line of the cart, in the cart's order.
pf::Value orderItems() {
  pf::Value lines = lx_ProductList::getInstancesCache_allForPost();
  pf::Value items = pf::Value::array();
  for (std::size_t i = 0; i < lines.count(); ++i) {
    pf::Value line = lines.at(i);
    pf::Value item = pf::Value::dictionary();
    put(item, "productId", line.get("ID"));
    put(item, "quantity", line.get("quantity"));
    items.push(item);
  }
  return items;
}

// A record held by a singleton's field as its dictionary; an empty object
// when the field holds none.
pf::Value recordOrEmpty(const pf::Value& field) {
  if (!field.isObject() || !field.object()) return pf::Value::dictionary();
  return Wrapper::toDictionary(field.object());
}

}  // namespace

std::optional<std::string> BasePurchaseViewController::confirmBuy() {
  auto details = lx_ConsumptionDetail::getInstance()->snapshot();
  const pf::Value purchaseType = Tools::getPurchaseType();
  const pf::Value mode = details->deliveryMode();

  pf::Value document = pf::Value::dictionary();
  put(document, "orderType", purchaseType);
  document.set("consumeAgent", true);
  put(document, "consumerId", details->customerNo());
  // Orders of type 7 and those picked up at the station go to the station.
  if (isMode(purchaseType, 7)) {
    put(document, "stockiestId", details->stationNo());
    put(document, "address", details->address_station());
  } else {
    put(document, "address", details->address_person());
  }
  if (isMode(mode, 2)) {
    put(document, "stockiestId", details->stationNo());
    put(document, "address", details->address_station());
  }
  put(document, "postCode", details->postCode());
  put(document, "telephone", details->memberTel());
  put(document, "mobilePhone", details->memberMobile());
  put(document, "contactPerson", details->contactPerson());
  put(document, "deliveryType", mode);
  pf::log("配送方式 == " + mode.description());
  if (!isMode(mode, 3)) {
    put(document, "province", details->picker_province_key());
    put(document, "city", details->picker_city_key());
    put(document, "district", details->picker_zone_key());
  }
  document.set("shipmentType", Tools::getShipmentType());
  putWarehouses(document);
  document.set("orderItems", orderItems());

  // Transfers (dispatch sales) make the order one of type 2.
  pf::Value transfers = lx_DispathSales::getInstance()->dispatchSalesList();
  pf::log(" 调拨对象 == " + transfers.description());
  if (transfers.count() > 0) {
    pf::Value transferList = pf::Value::array();
    for (std::size_t i = 0; i < transfers.count(); ++i) {
      pf::Value entry = transfers.at(i);
      pf::Value transfer = pf::Value::dictionary();
      put(transfer, "dispatchPeriod", entry.get("period"));
      put(transfer, "dispatchPV", entry.get("pv"));
      transferList.push(transfer);
    }
    document.set("transferList", transferList);
    document.set("orderType", pf::Value(2));
  }

  auto text = prettyText(document);
  if (text) pf::log(" 提交结算 test: " + *text);
  return text;
}

std::optional<std::string> BasePurchaseViewController::confirmBuyForRegister() {
  auto form = lx_RegisterInfo::getInstance()->snapshot();
  auto details = lx_ConsumptionDetail::getInstance()->snapshot();
  const pf::Value mode = details->deliveryMode();

  pf::Value document = pf::Value::dictionary();
  put(document, "orderType", wholeNumber(Tools::getPurchaseType()));
  put(document, "name", form->name());
  put(document, "nickname", form->nickName());
  put(document, "gender", form->sex());
  put(document, "uplineId", form->relativeNo());
  put(document, "serverId", form->serviceId());
  put(document, "serverArea", wholeNumber(form->installType()));
  put(document, "identifyNo", form->idCard());
  put(document, "bankName", form->bankType());
  put(document, "bankNo", form->bankAccount());
  document.set("consumeAgent", true);
  put(document, "province", form->picker_province_key());
  put(document, "city", form->picker_city_key());
  put(document, "district", form->picker_zone_key());
  put(document, "address", form->address());
  put(document, "postCode", form->zipCode());
  put(document, "telephone", form->tel());
  put(document, "mobilePhone", form->phone());
  // The new member is the order's contact.
  put(document, "contactPerson", form->name());
  put(document, "deliveryType", mode);
  document.set("shipmentType", Tools::getShipmentType());
  putWarehouses(document);
  // Delivered to the member: the delivery address comes from the details.
  if (isMode(mode, 1)) {
    put(document, "deliveryProvince", details->picker_province_key());
    put(document, "deliveryCity", details->picker_city_key());
    put(document, "deliveryArea", details->picker_zone_key());
    put(document, "deliveryAddress", details->address_person());
    put(document, "deliveryMobile", details->memberMobile());
    put(document, "deliveryPostCode", details->postCode());
    put(document, "deliveryPhone", details->memberTel());
    put(document, "deliveryName", details->contactPerson());
  }
  document.set("orderItems", orderItems());

  auto text = prettyText(document);
  // The document carries the member's identity card and bank account: it
  // never goes into the log.
  if (text) pf::log(" 提交结算 test: (registration order, " + std::to_string(text->size()) + " bytes)");
  return text;
}

std::optional<std::string> BasePurchaseViewController::getOrderJson() {
  pf::Value bundle = pf::Value::dictionary();
  bundle.set("lxMeal_product",
             pf::Value::dictionary({{"composeList", lx_ProductList::getInstancesCache_productData()}}));
  bundle.set("lxMeal_meal",
             pf::Value::dictionary({{"composeList", lx_ProductList::getInstancesCache_packageData()}}));
  bundle.set("lx_consumptionDetail", lx_ConsumptionDetail::getInstance()->toDictionary());
  bundle.set("lx_dispathSales", lx_DispathSales::getInstance()->toDictionary());

  auto registration = lx_RegisterOrder::getInstance();
  pf::Value registered = registration->order();
  if (registered.isObject() && registered.object()) {
    bundle.set("order", pf::Value::dictionary({{"order", recordOrEmpty(registered)},
                                               {"member", recordOrEmpty(registration->member())}}));
  } else {
    bundle.set("order", pf::Value::dictionary({{"order", pf::Value::dictionary()},
                                               {"member", pf::Value::dictionary()}}));
  }
  bundle.set("order_other", recordOrEmpty(lx_Order::getInstance()->order()));

  // The signed-in station (login type 1) or dealer, read in a context of
  // its own; the other record stays empty.
  const bool station = lx_DealerOrStation::getInstance()->LoginType().integerValue() == 1;
  auto context = Wrapper::createLocalContext();
  WorkStation workStation;
  Member member;
  if (station) {
    if (auto stored = WorkStationM::findFirstInContext(context)) {
      workStation.stockistNo = stored->stockistNo();
      workStation.stockistName = stored->stockistName();
    }
  } else if (auto stored = MemberM::findFirstInContext(context)) {
    member.memberNo = stored->memberno();
    member.memberName = stored->name();
    pf::log("获取经销商 === " + Wrapper::toDictionary(member).description());
  }
  bundle.set("workStation", Wrapper::toDictionary(workStation));
  bundle.set("member", Wrapper::toDictionary(member));
  return compactText(bundle);
}

// ---- Server replies ------------------------------------------------------

std::string BasePurchaseViewController::saveOtherOrderJson(std::optional<std::string> reply) {
  pf::Value payload = Tools::convertJasonFromInterFace(reply.value_or(""));
  // The save writes only into an existing instance.
  lx_Order::getInstance();
  lx_Order::saveOrderInstancesCache(payload);
  return "true";
}

std::string BasePurchaseViewController::saveRegisterOrderJson(std::optional<std::string> reply) {
  pf::Value payload = Tools::convertJasonFromInterFace(reply.value_or(""));
  lx_RegisterOrder::getInstance();
  lx_RegisterOrder::saveOrderInstancesCache(payload);
  return "true";
}

std::string BasePurchaseViewController::checkwarehouseProduct_return(std::optional<std::string> reply) {
  pf::Value items = Tools::convertJasonFromInterFace(reply.value_or(""));
  std::int64_t outOfStock = 0;
  for (std::size_t i = 0; items.isArray() && i < items.count(); ++i) {
    pf::Value item = items.at(i);
    if (!item.isDictionary()) continue;
    // Saturating: outsized quantities must not wrap the sum around.
    const std::int64_t quantity = item.get("oostockQuantity").integerValue();
    if (__builtin_add_overflow(outOfStock, quantity, &outOfStock)) {
      outOfStock = quantity > 0 ? INT64_MAX : INT64_MIN;
    }
  }
  return outOfStock >= 1 ? "false" : "true";
}

}  // namespace app
