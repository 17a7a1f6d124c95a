// The purchase screens: BasePurchaseViewController (bridge protocol
// JSExportPurchase) and its two twins, StationPurchaseController (page
// `purchase_station`, scene tag 9372) and DealerPurchaseController (page
// `purchase_dealer`, 9376).
//
// The twins' own protocols come first on `native`, so on a purchase page
// `fetchProductByCategory` is their two-argument operation: it returns at
// once, prices the category's products by the last stock check on a global
// queue (in that thread's store context) and hands them to the page's
// refreshProductTab(products, index) on the main queue, the index as the page
// passed it. Both values reach the page as texts, written into the page call
// as script string literals (pf::scriptCall), never spliced in raw.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/screens/BaseVController.h"
#include "app/screens/EwalletConfirmation.h"
#include "app/screens/JSExportPayment.h"

namespace app {

// The purchase page's own operations: catalogue and package reads, the cart,
// the dispatch sales, the delivery details and the registration form handed
// to the pending-order singletons, the order documents the page submits and
// the server replies it hands back. They run on the web thread, talk to no
// server and show nothing. Unset values (the page passed undefined or null,
// or never set them) never make a document fail: their keys are left out.
class JSExportPurchase {
 public:
  virtual ~JSExportPurchase() = default;

  // {"data": [the user's own packages as category "0", the stored categories]}.
  virtual std::string fetchCategory() = 0;
  virtual std::string saveAndLoadProductTemplate(std::optional<std::string> reply) = 0;
  virtual std::string fetchProductByCategoryAndSearchKey(std::optional<std::string> categoryId,
                                                         std::optional<std::string> searchKey) = 0;
  virtual std::string fetchProductPackageBySearchKey(std::optional<std::string> searchKey) = 0;
  virtual std::string fetchProductByPackage(std::optional<std::string> productId) = 0;
  virtual void getInstancesCache_allForPost() = 0;
  virtual void changePackageWithIndex(std::int64_t index, std::int64_t num) = 0;
  virtual void addDispatchSalesToList(std::optional<std::string> period, std::optional<std::string> pv,
                                      std::optional<std::string> dispatchOrderNo) = 0;
  virtual std::optional<std::string> getInstancesCache_DispathSalesjson() = 0;
  virtual void releaseDispatchSalesList() = 0;
  virtual std::optional<std::string> confirmBuy() = 0;
  virtual std::optional<std::string> confirmBuyForRegister() = 0;
  virtual std::string checkstock() = 0;
  virtual std::string saveOtherOrderJson(std::optional<std::string> reply) = 0;
  virtual std::string saveRegisterOrderJson(std::optional<std::string> reply) = 0;
  virtual std::optional<std::string> getOrderJson() = 0;
  virtual std::optional<std::string> getLoginUser() = 0;
  virtual void savePurchaseType(std::optional<std::string> type) = 0;
  virtual std::optional<std::string> getPurchaseType() = 0;
  virtual void setAppModel() = 0;
  virtual void saveConsumptionDetail(
      std::optional<std::string> customerNo, std::optional<std::string> customerName,
      std::optional<std::string> distributionType, std::optional<std::string> deliveryMode,
      std::optional<std::string> address_person, std::optional<std::string> stationNo,
      std::optional<std::string> stationName, std::optional<std::string> address_station,
      std::optional<std::string> city, std::optional<std::string> picker_province_key,
      std::optional<std::string> picker_city_key, std::optional<std::string> picker_zone_key,
      std::optional<std::string> memberTel, std::optional<std::string> memberMobile,
      std::optional<std::string> contactPerson, std::optional<std::string> postCode) = 0;
  virtual std::optional<std::string> getConsumptionDetailCache() = 0;
  virtual void releaseConsumptionDetailModel() = 0;
  virtual void updateConsumptionDetail_addressPerson(std::optional<std::string> address) = 0;
  virtual std::int64_t getLoginType() = 0;
  virtual void setRegisterInfo(
      std::optional<std::string> name, std::optional<std::string> nickName,
      std::optional<std::string> sex, std::optional<std::string> relativeNo,
      std::optional<std::string> relativeName, std::optional<std::string> serviceareaNo,
      std::optional<std::string> serviceAreaName, std::optional<std::string> installType,
      std::optional<std::string> idCard, std::optional<std::string> bankType,
      std::optional<std::string> bankAccount, std::optional<std::string> phone,
      std::optional<std::string> tel, std::optional<std::string> city,
      std::optional<std::string> address, std::optional<std::string> zipCode,
      std::optional<std::string> picker_province_key, std::optional<std::string> picker_city_key,
      std::optional<std::string> picker_zone_key, std::optional<std::string> serviceId,
      std::optional<std::string> serviceName) = 0;
  virtual void releaseRegisterModel() = 0;
  virtual std::string getRegisterModel() = 0;
  virtual std::string checkwarehouseProduct_return(std::optional<std::string> reply) = 0;
  virtual std::string fetchProductWithProductId(std::optional<std::string> productId) = 0;
  virtual void saveShipmentType(std::optional<std::string> type) = 0;
  virtual std::int64_t getShipmentType() = 0;
  // Is this device bound to the signed-in account? "ture" or "false"; the
  // page's thread waits for the authorisation SDK (DeviceBinding.h).
  virtual std::string getBindWithCurrentDevice() = 0;

  // The protocol's operations in its order, with their script names.
  static const pf::JSExportTable<JSExportPurchase>& exportTable();
};

class BasePurchaseViewController : public BaseVController, public JSExportPurchase {
 public:
  std::string className() const override { return "BasePurchaseViewController"; }
  pf::JSExportObject exportObject() override;

  // ---- JSExportPurchase (the three names it shares with JSExportBase answer
  // here on every purchase page) ---------------------------------------------
  std::string fetchCategory() override;
  std::string saveAndLoadProductTemplate(std::optional<std::string> reply) override;
  std::string fetchProductByCategoryAndSearchKey(std::optional<std::string> categoryId,
                                                 std::optional<std::string> searchKey) override;
  std::string fetchProductPackageBySearchKey(std::optional<std::string> searchKey) override;
  std::string fetchProductByPackage(std::optional<std::string> productId) override;
  void getInstancesCache_allForPost() override;
  void changePackageWithIndex(std::int64_t index, std::int64_t num) override;
  void addDispatchSalesToList(std::optional<std::string> period, std::optional<std::string> pv,
                              std::optional<std::string> dispatchOrderNo) override;
  std::optional<std::string> getInstancesCache_DispathSalesjson() override;
  void releaseDispatchSalesList() override;
  std::optional<std::string> confirmBuy() override;
  std::optional<std::string> confirmBuyForRegister() override;
  std::string checkstock() override { return BaseVController::checkstock(); }
  std::string saveOtherOrderJson(std::optional<std::string> reply) override;
  std::string saveRegisterOrderJson(std::optional<std::string> reply) override;
  std::optional<std::string> getOrderJson() override;
  std::optional<std::string> getLoginUser() override;
  void savePurchaseType(std::optional<std::string> type) override;
  std::optional<std::string> getPurchaseType() override;
  void setAppModel() override;
  void saveConsumptionDetail(
      std::optional<std::string> customerNo, std::optional<std::string> customerName,
      std::optional<std::string> distributionType, std::optional<std::string> deliveryMode,
      std::optional<std::string> address_person, std::optional<std::string> stationNo,
      std::optional<std::string> stationName, std::optional<std::string> address_station,
      std::optional<std::string> city, std::optional<std::string> picker_province_key,
      std::optional<std::string> picker_city_key, std::optional<std::string> picker_zone_key,
      std::optional<std::string> memberTel, std::optional<std::string> memberMobile,
      std::optional<std::string> contactPerson, std::optional<std::string> postCode) override;
  std::optional<std::string> getConsumptionDetailCache() override;
  void releaseConsumptionDetailModel() override;
  void updateConsumptionDetail_addressPerson(std::optional<std::string> address) override;
  std::int64_t getLoginType() override;
  void setRegisterInfo(
      std::optional<std::string> name, std::optional<std::string> nickName,
      std::optional<std::string> sex, std::optional<std::string> relativeNo,
      std::optional<std::string> relativeName, std::optional<std::string> serviceareaNo,
      std::optional<std::string> serviceAreaName, std::optional<std::string> installType,
      std::optional<std::string> idCard, std::optional<std::string> bankType,
      std::optional<std::string> bankAccount, std::optional<std::string> phone,
      std::optional<std::string> tel, std::optional<std::string> city,
      std::optional<std::string> address, std::optional<std::string> zipCode,
      std::optional<std::string> picker_province_key, std::optional<std::string> picker_city_key,
      std::optional<std::string> picker_zone_key, std::optional<std::string> serviceId,
      std::optional<std::string> serviceName) override;
  void releaseRegisterModel() override;
  std::string getRegisterModel() override;
  std::string checkwarehouseProduct_return(std::optional<std::string> reply) override;
  std::string fetchProductWithProductId(std::optional<std::string> productId) override;
  void saveShipmentType(std::optional<std::string> type) override;
  std::int64_t getShipmentType() override;
  std::string getBindWithCurrentDevice() override;

  // Asks the authorisation SDK whether this device is bound and hands
  // `completion` "ture" or "false" on the main thread (after the alert, for
  // "false"). Not on the bridge.
  void isBindWithCurrentDevice(std::function<void(std::string)> completion);

  // The product-line twin of changePackageWithIndex; pages cannot reach it.
  void changeProductWithIndex(std::int64_t index, std::int64_t num);

 protected:
  // A raised script exception stays the context's current exception.
  void pageDidFinishLoad(pf::JSContext& context) override;
  // The background load behind the twins' fetchProductByCategory.
  void loadCategoryForPage(std::string categoryId, std::string index);
};

// Both twins declare the same operations.
class JSExportStationPurchase {
 public:
  virtual ~JSExportStationPurchase() = default;
  virtual std::string getURL() = 0;
  virtual void fetchProductByCategory(std::string categoryId, std::string index) = 0;
  static const pf::JSExportTable<JSExportStationPurchase>& exportTable();
};

class JSExportDealerPurchase {
 public:
  virtual ~JSExportDealerPurchase() = default;
  virtual std::string getURL() = 0;
  virtual void fetchProductByCategory(std::string categoryId, std::string index) = 0;
  static const pf::JSExportTable<JSExportDealerPurchase>& exportTable();
};

// What both purchase screens are: their own protocol first on `native`
// (getURL, the page's file name; the two-argument fetchProductByCategory),
// then the payment and e-wallet protocols (the purchase kind of e-wallet
// screen), then the purchase and base protocols. A twin names only its class,
// page, scene tag, own protocol and payment kind.
template <class Screen, class OwnProtocol, PaymentScreen kPaymentKind>
class PurchaseTwinController : public BasePurchaseViewController,
                               public OwnProtocol,
                               public PaymentOperations<Screen, kPaymentKind>,
                               public EwalletConfirmation {
 public:
  pf::JSExportObject exportObject() override {
    return pf::JSExportObject::make(this->template self<Screen>(), OwnProtocol::exportTable(),
                                    JSExportPayment::exportTable(), JSExportEwallet::exportTable(),
                                    JSExportPurchase::exportTable(), JSExportBase::exportTable());
  }
  std::string getURL() override { return pageResource() + ".html"; }
  using BaseVController::fetchProductByCategory;
  void fetchProductByCategory(std::string categoryId, std::string index) override {
    loadCategoryForPage(std::move(categoryId), std::move(index));
  }

 protected:
  EwalletScreen ewalletScreen() const override { return EwalletScreen::Purchase; }
};

class StationPurchaseController
    : public PurchaseTwinController<StationPurchaseController, JSExportStationPurchase,
                                    PaymentScreen::StationPurchase> {
 public:
  std::string className() const override { return "StationPurchaseController"; }
  std::string pageResource() const override { return "purchase_station"; }
  std::uint64_t sceneTag() const override { return 9372; }
};

class DealerPurchaseController
    : public PurchaseTwinController<DealerPurchaseController, JSExportDealerPurchase,
                                    PaymentScreen::DealerPurchase> {
 public:
  std::string className() const override { return "DealerPurchaseController"; }
  std::string pageResource() const override { return "purchase_dealer"; }
  std::uint64_t sceneTag() const override { return 9376; }
};

}  // namespace app
