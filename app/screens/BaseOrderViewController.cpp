// The order change and return screen: its page life and the operations of
// JSExportOrder (the category list, one product, the return and exchange
// selections and the change-order document).
#include "app/screens/BaseOrderViewController.h"

#include <algorithm>
#include <vector>

#include "app/Tools.h"
#include "app/model/CategoryM.h"
#include "app/model/H_Product.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductM.h"
#include "app/model/WareHouse.h"
#include "app/model/lx_ProductList.h"
#include "app/model/lx_ReturnProductList.h"
#include "app/model/lx_WareHouse_New.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

namespace app {

namespace {

// The user's own packages, listed with the stored categories.
constexpr const char* kOwnPackagesId = "0";
constexpr const char* kOwnPackagesName = "我的套餐";

// Both sides of the sort read their id through this one helper, so the ids are compared as text
// whatever kind of value the store keeps them in.
std::string categoryIdText(const pf::Value& category) { return category.get("categoryId").stringValue(); }

// A field may hold no warehouse, so the result has to be tested before use, as
// getSubmitChangeOrder does in its if conditions.
std::shared_ptr<WareHouse> warehouse(const pf::Value& field) { return field.objectAs<WareHouse>(); }

// Sets `key` to `value` unless the value was never set.
void setIfPresent(pf::Value& document, const char* key, const pf::Value& value) {
  // Leaving a nil value out gives a document without the key, not a key with a null beside it.
  if (!value.isNil()) document.set(key, value);
}

}  // namespace

// The entries point at the virtual methods of the interface, so a call made through the table
// lands in the override of the screen that was exported.
const pf::JSExportTable<JSExportOrder>& JSExportOrder::exportTable() {
  // The function-local static builds the table once, on first use, even if several threads ask
  // together. It is never deleted, so the returned reference stays valid until the process ends.
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportOrder>("JSExportOrder");
    t->add("fetchCategory", &JSExportOrder::fetchCategory)
        .add("fetchProductWithProductId:", &JSExportOrder::fetchProductWithProductId)
        .add("selectReturnProduce:", &JSExportOrder::selectReturnProduce)
        .add("selectReturnProduceList:", &JSExportOrder::selectReturnProduceList)
        .add("getReturnProductListStr", &JSExportOrder::getReturnProductListStr)
        .add("getEditProductListStr", &JSExportOrder::getEditProductListStr)
        .add("getSubmitChangeOrder", &JSExportOrder::getSubmitChangeOrder);
    return t;
  }();
  return *table;
}

// ---- Screen life ----------------------------------------------------------

void BaseOrderViewController::viewDidLoad() {
  // The base loads the page and publishes `native` at once (this screen
  // publishes on view load).
  BaseVController::viewDidLoad();
  pf::log("BaseOrderController viewdidload");
  // The app model is shared through Tools: the purchase screens write "1" to the same setting, so
  // the value in force is that of whichever ran last.
  Tools::setAppModel(pf::Value("3"));
}

void BaseOrderViewController::webViewDidFinishLoad(pf::WebView& webView) {
  pf::log("BaseOrderController webViewDidFinishLoad");
  BaseVController::webViewDidFinishLoad(webView);
}

pf::Value BaseOrderViewController::convertJasonFromInterFace(const std::string& reply) const {
  return Tools::convertJasonFromInterFace(reply);
}

// ---- JSExportOrder --------------------------------------------------------

std::string BaseOrderViewController::fetchCategory() {
  pf::Value stored = CategoryM::fetchAllDataFromDB();
  std::vector<pf::Value> categories;
  // The sort below needs random-access iterators, so the entries are first gathered in a vector.
  for (std::size_t i = 0; i < stored.count(); ++i) categories.push_back(stored.at(i));
  // The pseudo category is added after the stored ones. As the sort is stable, a stored category
  // that also had the id "0" would come before it.
  categories.push_back(pf::Value::dictionary(
      {{"categoryId", pf::Value(kOwnPackagesId)}, {"categoryName", pf::Value(kOwnPackagesName)}}));
  // By id as text ("10" before "2"); equal ids keep their order.
  std::stable_sort(categories.begin(), categories.end(), [](const pf::Value& a, const pf::Value& b) {
    // Stored ids "2" and "10" together with "0" come out as "0", "10", "2", because "1" sorts
    // before "2" as a character. An empty id would come before them all.
    return categoryIdText(a) < categoryIdText(b);
  });
  pf::Value list = pf::Value::array();
  for (auto& category : categories) list.push(category);
  return XSX::dictToJsonString(pf::Value::dictionary({{"data", list}}));
}

std::string BaseOrderViewController::fetchProductWithProductId(std::optional<std::string> productId) {
  // The context is declared before the product, so it is destroyed after it and stays alive while
  // the record is filled from the product.
  auto context = Wrapper::createLocalContext();
  // An id the page left out is looked up as empty text, the same search as for an id of "".
  auto product = ProductM::findFirstByAttribute("productId", pf::Value(productId.value_or("")), context);
  // A product the store does not hold: an empty object, still an object.
  if (!product) return "{}";
  H_Product record;
  record.initWithProductM(*product);
  return XSX::dictToJsonString(Wrapper::toDictionary(record));
}

std::string BaseOrderViewController::selectReturnProduce(std::optional<std::string> json) {
  // A missing argument is logged as "(null)" but handed on as empty text, so the log can tell the
  // two apart while the selection cannot.
  pf::log(json.value_or("(null)"));
  return lx_ReturnProductList::getInstance()->selectReturnProduce(json.value_or(""));
}

void BaseOrderViewController::selectReturnProduceList(std::optional<std::string> json) {
  // The selection is kept in the same shared instance that getEditProductListStr reads, so the
  // page must call this first and then fetch the result.
  lx_ReturnProductList::getInstance()->selectReturnProduceList(json.value_or(""));
}

std::string BaseOrderViewController::getReturnProductListStr() {
  return lx_ReturnProductList::getInstance()->getReturnProductListStr();
}

std::string BaseOrderViewController::getEditProductListStr() {
  return lx_ReturnProductList::getInstance()->getEditProductListStr();
}

std::optional<std::string> BaseOrderViewController::getSubmitChangeOrder() {
  // These are the lines of the shared cart, read afresh on each call, so the document reflects the
  // cart as it stands at that moment.
  pf::Value lines = lx_ProductList::getInstancesCache_allForPost();
  pf::Value changes = pf::Value::array();
  for (std::size_t i = 0; i < lines.count(); ++i) {
    const pf::Value line = lines.at(i);
    // Only two values of a line are sent, and its "ID" is renamed: a line with ID "7", quantity 2
    // and other fields becomes {"productId": "7", "quantity": 2}.
    changes.push(pf::Value::dictionary({{"productId", line.get("ID")}, {"quantity", line.get("quantity")}}));
  }
  // The key is set even for an empty cart, with an empty array as its value.
  pf::Value document = pf::Value::dictionary({{"changeProductList", changes}});

  auto warehouses = lx_WareHouse_New::getInstance();
  // The buyer's warehouse id is not sent.
  if (auto buyer = warehouse(warehouses->buyer())) setIfPresent(document, "buyerUserType", buyer->userType);
  // With no seller both keys stay out. With one, each key is decided separately, so a seller
  // without a warehouse id still sends its user type.
  if (auto seller = warehouse(warehouses->seller())) {
    setIfPresent(document, "sellerUserType", seller->userType);
    setIfPresent(document, "sellerWarehouseId", seller->warehouseId);
  }

  pf::ErrorPtr error;
  pf::JSONSerialization::WriteOptions options;
  options.pretty = true;
  std::string text = pf::JSONSerialization::write(document, &error, options);
  // The error is tested before the text is used, so a failed write is neither logged nor returned,
  // and the page gets no text.
  if (error) return std::nullopt;
  pf::log(" 提交换货数据 : " + text);
  return text;
}

}  // namespace app
