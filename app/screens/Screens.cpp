// The screen table: each screen's bridge protocols, in the order its page
// looks names up (the screen's own protocol first, then its bases').
#include "app/screens/BaseMineViewController.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/BulletinControllers.h"
#include "app/screens/LoginViewController.h"
#include "platform/foundation/Dispatch.h"

namespace app {

namespace {

template <class P>
const pf::JSExportTable<P>& makeTable(const char* name,
                                      void (*fill)(pf::JSExportTable<P>&) = nullptr) {
  auto* table = new pf::JSExportTable<P>(name);
  if (fill) fill(*table);
  return *table;
}

}  // namespace

const pf::JSExportTable<JSExportBulletin>& JSExportBulletin::exportTable() {
  static const auto& table = makeTable<JSExportBulletin>("JSExportBulletin", [](auto& t) {
    t.add("getURL", &JSExportBulletin::getURL);
  });
  return table;
}

const pf::JSExportTable<JSExportStationBulletin>& JSExportStationBulletin::exportTable() {
  static const auto& table =
      makeTable<JSExportStationBulletin>("JSExportStationBulletin", [](auto& t) {
        t.add("getURL", &JSExportStationBulletin::getURL)
            .add("showNav", &JSExportStationBulletin::showNav);
      });
  return table;
}

const pf::JSExportTable<JSExportStationPurchase>& JSExportStationPurchase::exportTable() {
  static const auto& table =
      makeTable<JSExportStationPurchase>("JSExportStationPurchase", [](auto& t) {
        t.add("getURL", &JSExportStationPurchase::getURL)
            .add("fetchProductByCategory:index:", &JSExportStationPurchase::fetchProductByCategory,
                 "fetchProductByCategory");
      });
  return table;
}

const pf::JSExportTable<JSExportDealerPurchase>& JSExportDealerPurchase::exportTable() {
  static const auto& table =
      makeTable<JSExportDealerPurchase>("JSExportDealerPurchase", [](auto& t) {
        t.add("getURL", &JSExportDealerPurchase::getURL)
            .add("fetchProductByCategory:index:", &JSExportDealerPurchase::fetchProductByCategory,
                 "fetchProductByCategory");
      });
  return table;
}

const pf::JSExportTable<JSExportPayment>& JSExportPayment::exportTable() {
  static const auto& table = makeTable<JSExportPayment>("JSExportPayment", [](auto& t) {
    t.add("startPayWithJson:", &JSExportPayment::startPay, "startPay")
        .add("payfinish:withPV:withFee:withPaymentStatus:withOrderId:", &JSExportPayment::payfinish,
             "payfinish")
        .add("lookOrder:", &JSExportPayment::lookOrder)
        .add("continueGo", &JSExportPayment::continueGo)
        .add("closePay", &JSExportPayment::closePay)
        .add("invokeYwPay:", &JSExportPayment::invokeYwPay);
  });
  return table;
}

pf::JSExportObject LoginViewController::exportObject() {
  return pf::JSExportObject::make(self<LoginViewController>(), JSExportLogin::exportTable(),
                                  JSExportBase::exportTable());
}

pf::JSExportObject DealerBulletinController::exportObject() {
  return pf::JSExportObject::make(self<DealerBulletinController>(), JSExportBulletin::exportTable(),
                                  JSExportBase::exportTable());
}

pf::JSExportObject StationBulletinController::exportObject() {
  return pf::JSExportObject::make(self<StationBulletinController>(),
                                  JSExportStationBulletin::exportTable(),
                                  JSExportBase::exportTable());
}

pf::JSExportObject BasePurchaseViewController::exportObject() {
  return pf::JSExportObject::make(self<BasePurchaseViewController>(),
                                  JSExportPurchase::exportTable(), JSExportBase::exportTable());
}

pf::JSExportObject StationPurchaseController::exportObject() {
  return pf::JSExportObject::make(self<StationPurchaseController>(),
                                  JSExportStationPurchase::exportTable(),
                                  JSExportPayment::exportTable(), JSExportEwallet::exportTable(),
                                  JSExportPurchase::exportTable(),
                                  JSExportBase::exportTable());
}

pf::JSExportObject DealerPurchaseController::exportObject() {
  return pf::JSExportObject::make(self<DealerPurchaseController>(),
                                  JSExportDealerPurchase::exportTable(),
                                  JSExportPayment::exportTable(), JSExportEwallet::exportTable(),
                                  JSExportPurchase::exportTable(),
                                  JSExportBase::exportTable());
}

pf::JSExportObject BaseOrderViewController::exportObject() {
  return pf::JSExportObject::make(self<BaseOrderViewController>(), JSExportOrder::exportTable(),
                                  JSExportPayment::exportTable(), JSExportEwallet::exportTable(),
                                  JSExportBase::exportTable());
}

void BasePurchaseViewController::pageDidFinishLoad(pf::JSContext& context) {
  context.setExceptionHandler(
      [](pf::JSContext& c, const pf::JSValue& exception) { c.setException(exception); });
}

}  // namespace app
