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
// passed it. Both values reach the page as script values, never spliced into
// script text.
#pragma once

#include "app/screens/BaseVController.h"

namespace app {

class JSExportPurchase {
 public:
  virtual ~JSExportPurchase() = default;
  static const pf::JSExportTable<JSExportPurchase>& exportTable();
};

class BasePurchaseViewController : public BaseVController, public JSExportPurchase {
 public:
  std::string className() const override { return "BasePurchaseViewController"; }
  pf::JSExportObject exportObject() override;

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

class StationPurchaseController : public BasePurchaseViewController,
                                  public JSExportStationPurchase {
 public:
  std::string className() const override { return "StationPurchaseController"; }
  std::string pageResource() const override { return "purchase_station"; }
  std::uint64_t sceneTag() const override { return 9372; }
  pf::JSExportObject exportObject() override;
  std::string getURL() override { return "purchase_station.html"; }
  using BaseVController::fetchProductByCategory;
  void fetchProductByCategory(std::string categoryId, std::string index) override {
    loadCategoryForPage(std::move(categoryId), std::move(index));
  }
};

class DealerPurchaseController : public BasePurchaseViewController,
                                 public JSExportDealerPurchase {
 public:
  std::string className() const override { return "DealerPurchaseController"; }
  std::string pageResource() const override { return "purchase_dealer"; }
  std::uint64_t sceneTag() const override { return 9376; }
  pf::JSExportObject exportObject() override;
  std::string getURL() override { return "purchase_dealer.html"; }
  using BaseVController::fetchProductByCategory;
  void fetchProductByCategory(std::string categoryId, std::string index) override {
    loadCategoryForPage(std::move(categoryId), std::move(index));
  }
};

}  // namespace app
