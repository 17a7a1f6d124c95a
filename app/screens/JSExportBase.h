// JSExportBase — the bridge protocol that every page screen offers its page
// as part of `native`: catalogue reads, the cart reads, the signed-in member
// and station, the warehouses, the stock-check document and its result, and
// the way back to the login screen.
//
// The page calls these on the thread that runs its scripts (the web thread);
// they run there synchronously and reach the store through that thread's own
// context. Answers are UTF-8 texts (compact JSON where structured), integers,
// or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/jsc/JSExport.h"

namespace app {

class JSExportBase {
 public:
  virtual ~JSExportBase() = default;

  virtual std::string getJsonAddress() = 0;
  virtual std::string getAddresskey() = 0;
  virtual void hideNavBar() = 0;
  virtual void showNavBar() = 0;
  virtual void log(std::optional<std::string> text) = 0;
  virtual std::optional<std::string> getLoginInfo() = 0;
  virtual std::string saveAndLoadProductTemplate(std::optional<std::string> reply) = 0;
  virtual std::int64_t getLoginType() = 0;
  virtual std::string fetchCategory() = 0;
  virtual std::string fetchProductByCategory(std::optional<std::string> categoryId) = 0;
  virtual std::string fetchProductByCategoryWithOutCheck(std::optional<std::string> categoryId) = 0;
  virtual void fetchProductBySelected(std::optional<std::string> cart) = 0;
  virtual std::string fetchCacheProductList_product() = 0;
  virtual std::string fetchCacheProductList_package() = 0;
  virtual std::string getUserInfo(std::optional<std::string> unused) = 0;
  virtual std::string getStationInfo() = 0;
  virtual void saveWareHouse(std::optional<std::string> json) = 0;
  virtual std::string getWareHouse() = 0;
  virtual std::string checkProductResult(std::optional<std::string> reply) = 0;
  virtual std::string checkstock() = 0;
  virtual void clearPurchaseCache() = 0;
  virtual void showLogin() = 0;
  virtual std::optional<std::string> getAppModel() = 0;

  // The protocol's operations under their keyword names (script names by
  // the rule: colons dropped).
  static const pf::JSExportTable<JSExportBase>& exportTable();
};

}  // namespace app
