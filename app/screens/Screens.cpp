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

// The table is allocated and never deleted, so the returned reference stays valid for the rest of
// the process. Each call builds another table, which is why callers keep the result in a
// function-local static. With no `fill` the table is returned without rows.
template <class P>
const pf::JSExportTable<P>& makeTable(const char* name,
                                      void (*fill)(pf::JSExportTable<P>&) = nullptr) {
  auto* table = new pf::JSExportTable<P>(name);
  if (fill) fill(*table);
  return *table;
}

// The purchase twins' own protocols declare the same operations.
template <class P>
const pf::JSExportTable<P>& purchaseTwinTable(const char* name) {
  // Passing P's own member pointers gives each twin a separate table, although the rows read the
  // same. The lambda captures nothing, as it must to convert to the plain function pointer
  // makeTable takes.
  return makeTable<P>(name, [](auto& t) {
    t.add("getURL", &P::getURL)
        .add("fetchProductByCategory:index:", &P::fetchProductByCategory, "fetchProductByCategory");
  });
}

}  // namespace

const pf::JSExportTable<JSExportBulletin>& JSExportBulletin::exportTable() {
  // The static is initialised on the first call, once even if several threads arrive together;
  // later calls return the same table.
  static const auto& table = makeTable<JSExportBulletin>("JSExportBulletin", [](auto& t) {
    t.add("getURL", &JSExportBulletin::getURL);
  });
  return table;
}

// getURL is listed again because its pointer belongs to this protocol, not to JSExportBulletin.
const pf::JSExportTable<JSExportStationBulletin>& JSExportStationBulletin::exportTable() {
  static const auto& table =
      makeTable<JSExportStationBulletin>("JSExportStationBulletin", [](auto& t) {
        t.add("getURL", &JSExportStationBulletin::getURL)
            .add("showNav", &JSExportStationBulletin::showNav);
      });
  return table;
}

const pf::JSExportTable<JSExportStationPurchase>& JSExportStationPurchase::exportTable() {
  static const auto& table = purchaseTwinTable<JSExportStationPurchase>("JSExportStationPurchase");
  return table;
}

const pf::JSExportTable<JSExportDealerPurchase>& JSExportDealerPurchase::exportTable() {
  static const auto& table = purchaseTwinTable<JSExportDealerPurchase>("JSExportDealerPurchase");
  return table;
}

const pf::JSExportTable<JSExportPayment>& JSExportPayment::exportTable() {
  static const auto& table = makeTable<JSExportPayment>("JSExportPayment", [](auto& t) {
    // The third argument gives a name without the selector's colons and labels: "payfinish" for
    // the five-part selector. The remaining rows pass the selector alone.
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

// Neither twin table is listed here, only the purchase protocol and the base.
pf::JSExportObject BasePurchaseViewController::exportObject() {
  return pf::JSExportObject::make(self<BasePurchaseViewController>(),
                                  JSExportPurchase::exportTable(), JSExportBase::exportTable());
}

// The order of the arguments matters: a name declared by both the order and the payment protocol
// resolves to the order screen's, and the base answers last.
pf::JSExportObject BaseOrderViewController::exportObject() {
  return pf::JSExportObject::make(self<BaseOrderViewController>(), JSExportOrder::exportTable(),
                                  JSExportPayment::exportTable(), JSExportEwallet::exportTable(),
                                  JSExportBase::exportTable());
}

void BasePurchaseViewController::pageDidFinishLoad(pf::JSContext& context) {
  // The handler stores the exception on the context it is given, so it can be read there
  // afterwards. It captures nothing, so it neither keeps the screen alive nor depends on it.
  context.setExceptionHandler(
      [](pf::JSContext& c, const pf::JSValue& exception) { c.setException(exception); });
}

}  // namespace app
