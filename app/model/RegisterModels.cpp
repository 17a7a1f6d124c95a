/*
 * Registers the app's model classes by naming them as template arguments of two helpers. Record
 * classes go to the runtime alone; stored entity classes go to the runtime and then, through their
 * own registerEntityClass, to the store. A new model therefore needs its include here and an entry
 * in the list that fits its kind.
 */
#include "app/model/RegisterModels.h"

#include "app/model/Address.h"
#include "app/model/AddressM.h"
#include "app/model/BaseModel.h"
#include "app/model/Bulletin.h"
#include "app/model/CategoryM.h"
#include "app/model/Dispatch.h"
#include "app/model/DispatchM.h"
#include "app/model/DispatchSales.h"
#include "app/model/DispatchSalesM.h"
#include "app/model/Ewallet.h"
#include "app/model/EwalletDeal.h"
#include "app/model/EwalletDealM.h"
#include "app/model/EwalletM.h"
#include "app/model/H_Address.h"
#include "app/model/H_Ewallet.h"
#include "app/model/H_EwalletDeal.h"
#include "app/model/H_Inventory.h"
#include "app/model/H_Member.h"
#include "app/model/H_Person.h"
#include "app/model/H_Product.h"
#include "app/model/H_ProductPackage.h"
#include "app/model/H_ProductSet.h"
#include "app/model/H_WorkStation.h"
#include "app/model/Inventory.h"
#include "app/model/LoginInfo.h"
#include "app/model/Member.h"
#include "app/model/MemberM.h"
#include "app/model/Order.h"
#include "app/model/OrderByServer.h"
#include "app/model/OrderM.h"
#include "app/model/PCategory.h"
#include "app/model/Person.h"
#include "app/model/PersonM.h"
#include "app/model/Product.h"
#include "app/model/ProductCategory.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackage.h"
#include "app/model/ProductPackageM.h"
#include "app/model/RefundTransaction.h"
#include "app/model/ShoppingCart.h"
#include "app/model/WareHouse.h"
#include "app/model/WorkStation.h"
#include "app/model/WorkStationM.h"
#include "platform/runtime/Runtime.h"

namespace app {

namespace {

// The fold over the comma operator expands to one registerClass call per type, run left to right
// in list order.
template <class... Records>
void registerRecords() {
  (pf::rt::registerClass<Records>(), ...);
}

// Two folds, not one: the whole pack is known to the runtime before the first registerEntityClass
// runs. For CategoryM and ProductM that means both registerClass calls, then both
// registerEntityClass calls.
template <class... Entities>
void registerEntities() {
  (pf::rt::registerClass<Entities>(), ...);
  (Entities::registerEntityClass(), ...);
}

}  // namespace

void registerModels() {
  registerRecords<
      BaseModel,
      LoginInfo,
      PCategory,
      ProductCategory,
      Product,
      ProductPackage,
      H_Product,
      H_ProductPackage,
      H_ProductSet,
      Inventory,
      H_Inventory,
      ShoppingCart,
      Order,
      OrderByServer,
      RefundTransaction,
      Dispatch,
      DispatchSales,
      Person,
      H_Person,
      Member,
      H_Member,
      Address,
      H_Address,
      WorkStation,
      H_WorkStation,
      WareHouse,
      Ewallet,
      H_Ewallet,
      EwalletDeal,
      H_EwalletDeal,
      Bulletin>();
  // A class whose objects the store has to make belongs in this list; among the records above it
  // would miss the registerEntityClass step.
  registerEntities<
      CategoryM,
      ProductM,
      ProductPackageM,
      MemberM,
      WorkStationM,
      OrderM,
      EwalletM,
      EwalletDealM,
      PersonM,
      AddressM,
      DispatchM,
      DispatchSalesM>();
}

}  // namespace app
