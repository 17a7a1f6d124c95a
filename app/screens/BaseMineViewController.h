// The personal-account screens: BaseMineViewController (bridge protocol
// JSExportMine) and its two subclasses, StationMineController (page
// `my_station`, scene tag 9373) and DealerMineController (page `my_dealer`,
// 9377).
//
// JSExportMine edits the user's own product package (a "meal") in the package
// editor lx_Mine, stores the edited package into the local store and updates
// the signed-in member. The page calls these on the web thread; store reads
// and the synchronous saves run there, in that thread's own context.
//
// The subclasses add the scan screen (invokeScan), the recharge settlement
// road (startPay ... invokeYwPay, see PaymentWebView) and, for the station,
// the inventory list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/screens/BaseVController.h"
#include "app/screens/EwalletConfirmation.h"

namespace app {

class JSExportMine {
 public:
  virtual ~JSExportMine() = default;

  // The package to edit, kept in the user defaults under "MealId".
  virtual void setMealId(std::optional<std::string> mealId) = 0;
  virtual std::optional<std::string> getMealId() = 0;
  // The package named by MealId loaded into the editor, as JSON ("null" when
  // there is none).
  virtual std::string getMeal() = 0;
  // The editor's document as JSON ("null" when there is none).
  virtual std::string addProductToMeal() = 0;
  virtual std::string getMealModel() = 0;
  // {"data": [{custId, custN}]}: products added / the first component's
  // quantity changed (lx_Mine).
  virtual void editMeal(std::optional<std::string> json) = 0;
  virtual void editMealDict_num(std::optional<std::string> json) = 0;
  // Empties the editor's document.
  virtual void deleteMeal() = 0;
  // {"data": [{custId, custN}]}: the components, in the page's order, replace
  // the editor's; with none found the editor stays as it was.
  virtual void saveMeal(std::optional<std::string> json) = 0;
  // {productList, packageFee, packagePV, packageName} written into the
  // stored package named by MealId (none is created), saved and waited for.
  virtual void saveMealDB(std::optional<std::string> json) = 0;
  // Drops the components of that product; the editor then holds only
  // {"composeList": the rest}.
  virtual void deleteProductFromCache(std::optional<std::string> productId) = 0;
  // Nickname and mobile phone of the signed-in member, saved and waited for.
  virtual void updateUserInfo(std::optional<std::string> nickName,
                              std::optional<std::string> mobilePhone) = 0;
  virtual void updateStationInfo(std::optional<std::string> info) = 0;
  // The stored product as JSON (every field empty when there is none).
  virtual std::string fetchProductWithProductId(std::optional<std::string> productId) = 0;

  static const pf::JSExportTable<JSExportMine>& exportTable();
};

// The settlement road of the account screens (recharges).
class JSExportMinePayment {
 public:
  virtual ~JSExportMinePayment() = default;
  virtual void invokeScan() = 0;
  // Asks the authorisation SDK to unbind the signed-in account from this
  // device and returns at once; the outcome comes in an alert: the service's
  // message, or "解绑失败" (DeviceBinding.h).
  virtual void unband() = 0;
  virtual void startPay(std::optional<std::string> document) = 0;
  virtual void lookOrder(std::optional<std::string> orderId) = 0;
  virtual void continueGo() = 0;
  virtual void closePay() = 0;
  virtual void invokeYwPay(std::optional<std::string> document) = 0;
  static const pf::JSExportTable<JSExportMinePayment>& exportTable();
};

class BaseMineViewController : public BaseVController,
                               public JSExportMine,
                               public JSExportMinePayment,
                               public EwalletConfirmation {
 public:
  std::string className() const override { return "BaseMineViewController"; }
  pf::JSExportObject exportObject() override;

  // ---- JSExportMine ---------------------------------------------------------
  void setMealId(std::optional<std::string> mealId) override;
  std::optional<std::string> getMealId() override;
  std::string getMeal() override;
  std::string addProductToMeal() override;
  std::string getMealModel() override;
  void editMeal(std::optional<std::string> json) override;
  void editMealDict_num(std::optional<std::string> json) override;
  void deleteMeal() override;
  void saveMeal(std::optional<std::string> json) override;
  void saveMealDB(std::optional<std::string> json) override;
  void deleteProductFromCache(std::optional<std::string> productId) override;
  void updateUserInfo(std::optional<std::string> nickName,
                      std::optional<std::string> mobilePhone) override;
  void updateStationInfo(std::optional<std::string> info) override;
  std::string fetchProductWithProductId(std::optional<std::string> productId) override;

  // ---- Scan and settlement (account screens) --------------------------------
  // Presents a new authorisation-code scan screen over this one (on the main
  // queue, without animation); the tab bar is shown again once it is up.
  void invokeScan() override;
  void unband() override;
  void startPay(std::optional<std::string> document) override;
  void lookOrder(std::optional<std::string> orderId) override;
  void continueGo() override;
  void closePay() override;
  void invokeYwPay(std::optional<std::string> document) override;

 protected:
  bool evaluatesStyleScripts() const override { return true; }
  // Which account screen's recharge flag the settlement road uses.
  virtual bool isStationScreen() const { return false; }
  EwalletScreen ewalletScreen() const override {
    return isStationScreen() ? EwalletScreen::StationMine : EwalletScreen::DealerMine;
  }
};

class JSExportStationMine {
 public:
  virtual ~JSExportStationMine() = default;
  virtual std::string getURL() = 0;
  // [{productId, availableCount, onthewayCount, reservedCount}] as
  // {"data": [inventory items with the stored product]}.
  virtual std::string getInventory(std::optional<std::string> json) = 0;
  static const pf::JSExportTable<JSExportStationMine>& exportTable();
};

class JSExportDealerMine {
 public:
  virtual ~JSExportDealerMine() = default;
  virtual std::string getURL() = 0;
  static const pf::JSExportTable<JSExportDealerMine>& exportTable();
};

class StationMineController : public BaseMineViewController, public JSExportStationMine {
 public:
  std::string className() const override { return "StationMineController"; }
  std::string pageResource() const override { return "my_station"; }
  std::uint64_t sceneTag() const override { return 9373; }
  pf::JSExportObject exportObject() override;
  std::string getURL() override { return "my_station.html"; }
  std::string getInventory(std::optional<std::string> json) override;

  // The text of the bundle's script www/js/<name>.js, nothing when it cannot
  // be read. Not on the bridge.
  std::optional<std::string> loadJsFile(const std::string& name) const;

 protected:
  bool publishesOnViewDidLoad() const override { return true; }
  bool isStationScreen() const override { return true; }
};

class DealerMineController : public BaseMineViewController, public JSExportDealerMine {
 public:
  std::string className() const override { return "DealerMineController"; }
  std::string pageResource() const override { return "my_dealer"; }
  std::uint64_t sceneTag() const override { return 9377; }
  pf::JSExportObject exportObject() override;
  std::string getURL() override { return "my_dealer.html"; }
};

}  // namespace app
