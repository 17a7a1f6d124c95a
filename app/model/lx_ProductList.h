// lx_ProductList — the shopping cart: the page's cart text, resolved on every
// read against the stored catalogue and the last stock-check result.
//
// The cart text is a JSON object whose "data" holds the cart entries
// {custId, custN, custType}: custType 0 (or missing) and 1 are products, 3 a
// package (2 is recognised only by the product count change). Nothing is
// cached: every read parses the text again, looks every entry up in a store
// context of its own and builds new lines, line records and documents that
// belong to the caller.
//
// All the class operations (and the computed getters) act on the shared
// cart, whatever the receiver; without a shared cart they give empty lists,
// zero and no text. The cart's fields are guarded by the class lock, so pages
// may hand over cart text while background queues read the lines.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/H_ProductSet.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace app {

class lx_ProductList : public pf::Object {
 public:
  lx_ProductList();
  std::string className() const override { return "lx_ProductList"; }

  // Creates the shared cart on first use; on every call empties
  // productListForPost.
  static std::shared_ptr<lx_ProductList> getInstance();
  // Drops the shared cart; the next getInstance creates an empty one.
  static void releaseProductListModel();

  void setProductListFromJS(const pf::Value& text);
  pf::Value productListFromJS() const;

  // The product lines / package lines (H_ProductSet records). Each call
  // appends the entries it visited to productListForPost.
  std::vector<std::shared_ptr<H_ProductSet>> productList() const;
  std::vector<std::shared_ptr<H_ProductSet>> productPackageList() const;
  // Sums over the product lines, then the package lines (recomputed).
  float totalPrice() const;
  std::int64_t totalPV() const;

  // Copies of the entries visited by the line computations since the last
  // getInstance, and of the "data" list parsed last.
  pf::Value productListForPost() const;
  pf::Value list() const;
  // The sums of the component resolution made last.
  std::int64_t pv() const;
  float price() const;
  std::int64_t count() const;

  // Kept for the data model; nothing of the app reads or sets them.
  float actualPaidFee() const;
  void setActualPaidFee(float fee);
  std::int64_t actualObtainedPV() const;
  void setActualObtainedPV(std::int64_t pv);
  pf::Value type() const;
  void setType(const pf::Value& type);

  // The line dictionaries {product, composeList, total_pv, total_price,
  // total_count, select_count} of the product / package lines (a product
  // line's composeList is the empty text).
  static pf::Value getInstancesCache_productData();
  static pf::Value getInstancesCache_packageData();
  // Compact JSON {"composeList": [line dictionaries]}; nothing without a
  // shared cart.
  static std::optional<std::string> getInstancesCache_product();
  static std::optional<std::string> getInstancesCache_package();
  // [package line dictionaries, product line dictionaries].
  static pf::Value getInstancesCache_all();
  // The order-line documents: one per product line, then one per component
  // of every package line, its quantity the component's count times the
  // number of packages selected.
  static pf::Value getInstancesCache_allForPost();
  // The component entries {product, total_count, total_price, total_pv} of a
  // stored component list [{productId, count}], each product looked up in a
  // context of its own; sets the shared cart's pv and price sums.
  static pf::Value fetchProductFromDB(const pf::Value& components);
  // Sets the number of the line at `index` (0-based, as the pages see the
  // product / package lines) on every matching cart entry, and writes the
  // change back into the cart text so that later reads show it. An index
  // outside the lines changes nothing.
  static void changeProductWithIndex(std::int64_t index, const pf::Value& num);
  static void changePackageWithIndex(std::int64_t index, const pf::Value& num);

 private:
  struct Parsed;
  static pf::Mutex& classLock();
  static std::shared_ptr<lx_ProductList>& sharedSlot() PF_REQUIRES(classLock());
  static std::shared_ptr<lx_ProductList> existingInstance();
  static Parsed parse(const std::shared_ptr<lx_ProductList>& cart);
  static std::vector<std::shared_ptr<H_ProductSet>> productLines(
      const std::shared_ptr<lx_ProductList>& cart, const Parsed& parsed);
  static std::vector<std::shared_ptr<H_ProductSet>> packageLines(
      const std::shared_ptr<lx_ProductList>& cart, const Parsed& parsed);
  static pf::Value resolveComponents(const std::shared_ptr<lx_ProductList>& cart,
                                     const pf::Value& components);
  static pf::Value lineDictionaries(const std::vector<std::shared_ptr<H_ProductSet>>& lines);
  static void changeCount(bool packages, std::int64_t index, const pf::Value& num);
  // Appends visited entries (under the class lock).
  void recordVisited(const pf::Value& list, const std::vector<pf::Value>& entries);

  // The cart's fields, under the class lock.
  pf::Value productListForPost_ PF_GUARDED_BY(classLock());
  float actualPaidFee_ PF_GUARDED_BY(classLock()) = 0;
  std::int64_t actualObtainedPV_ PF_GUARDED_BY(classLock()) = 0;
  pf::Value productListFromJS_ PF_GUARDED_BY(classLock());
  pf::Value list_ PF_GUARDED_BY(classLock());
  std::int64_t pv_ PF_GUARDED_BY(classLock()) = 0;
  float price_ PF_GUARDED_BY(classLock()) = 0;
  std::int64_t count_ PF_GUARDED_BY(classLock()) = 0;
  pf::Value type_ PF_GUARDED_BY(classLock());
};

}  // namespace app
