// The operations every page offers through JSExportBase. They run on the web
// thread: store reads and writes go through that thread's own context (or a
// context of their own where said), views are reached through the main queue.
#include <cstdlib>
#include <map>

#include "app/Tools.h"
#include "app/model/CategoryM.h"
#include "app/model/DataDB.h"
#include "app/model/H_Product.h"
#include "app/model/MemberM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductCategory.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackageM.h"
#include "app/model/WareHouse.h"
#include "app/model/WorkStationM.h"
#include "app/model/lx_ConsumptionDetail.h"
#include "app/model/lx_DealerOrStation.h"
#include "app/model/lx_ProductList.h"
#include "app/model/lx_ProductListAfterCheck.h"
#include "app/model/lx_RegisterInfo.h"
#include "app/model/lx_WareHouse_New.h"
#include "app/screens/BaseVController.h"
#include "platform/foundation/Log.h"
#include "ui/TKTabBarController.h"
#include "ui/UIViewController+TKTabBarControllerItem.h"

namespace app {

namespace {

// Each operation here that answers with a JSON object builds a pf::Value and passes it through
// this one function, so the text form is settled in a single place.
std::string operationJson(const pf::Value& object) { return XSX::dictToJsonString(object); }

// A record held by a singleton's field as its dictionary; nil when unset.
pf::Value recordDictionary(const pf::Value& field) {
  // A value may be no object at all, or an object value holding a null pointer; both give nil
  // before the pointer is used. Callers rely on that nil to tell an unset record from a filled
  // one: getWareHouse then omits the key, while checkstock sends an empty object.
  if (!field.isObject() || !field.object()) return pf::Value();
  return Wrapper::toDictionary(field.object());
}

// The stock-check result's category id against the page's: the same value,
// or the same text (the reply may carry the id as a number).
bool sameCategory(const pf::Value& recordId, const std::string& categoryId) {
  // Text is compared exactly, so "07" does not match "7", while a numeric 7 does match "7" through
  // its string form. An id of another kind, nil included, matches nothing, not even an empty
  // categoryId.
  if (recordId.isString()) return recordId.string() == categoryId;
  if (recordId.isNumber()) return recordId.stringValue() == categoryId;
  return false;
}

// One stock-check item: the record the reply's "productList" made, or the
// reply's own object when it came as "productListForCheck".
struct CheckedItem {
  std::string productId;
  double price = 0;
  std::int64_t PV = 0;
};

// Brings both item shapes to one struct, so the pricing loop need not know which the reply used.
// An item of neither shape gives nullopt and is skipped there.
std::optional<CheckedItem> checkedItem(const pf::Value& item) {
  if (auto product = item.objectAs<H_Product>()) {
    return CheckedItem{product->productId.stringValue(), product->price, product->PV};
  }
  if (item.isDictionary()) {
    // The id is taken as text in both branches because it becomes the map key that stored products
    // are looked up by.
    return CheckedItem{item.get("productId").stringValue(), item.get("price").doubleValue(),
                       item.get("PV").integerValue()};
  }
  return std::nullopt;
}

// Touches views, so it must run on the main thread; hideNavBar and showNavBar get there through
// onMain. A screen without a tab bar controller is left as it is.
void setTabBarHidden(BaseVController& screen, bool hidden) {
  if (auto tabs = ui::TKTabBarControllerItem::tk_tabBarController(screen)) {
    tabs->setTabBarHidden(hidden, false);
  }
}

}  // namespace

// Built on the first call and shared by all screens. The static's initialisation is thread-safe,
// and the table is never deleted, so references to it stay valid through process exit. Names
// ending in a colon belong to the operations that take an argument. The entries point at virtual
// members of JSExportBase, so a call lands in the screen's own override.
const pf::JSExportTable<JSExportBase>& JSExportBase::exportTable() {
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportBase>("JSExportBase");
    t->add("getJsonAddress", &JSExportBase::getJsonAddress)
        .add("getAddresskey", &JSExportBase::getAddresskey)
        .add("hideNavBar", &JSExportBase::hideNavBar)
        .add("showNavBar", &JSExportBase::showNavBar)
        .add("log:", &JSExportBase::log)
        .add("getLoginInfo", &JSExportBase::getLoginInfo)
        .add("saveAndLoadProductTemplate:", &JSExportBase::saveAndLoadProductTemplate)
        .add("getLoginType", &JSExportBase::getLoginType)
        .add("fetchCategory", &JSExportBase::fetchCategory)
        .add("fetchProductByCategory:", &JSExportBase::fetchProductByCategory)
        .add("fetchProductByCategoryWithOutCheck:", &JSExportBase::fetchProductByCategoryWithOutCheck)
        .add("fetchProductBySelected:", &JSExportBase::fetchProductBySelected)
        .add("fetchCacheProductList_product", &JSExportBase::fetchCacheProductList_product)
        .add("fetchCacheProductList_package", &JSExportBase::fetchCacheProductList_package)
        .add("getUserInfo:", &JSExportBase::getUserInfo)
        .add("getStationInfo", &JSExportBase::getStationInfo)
        .add("saveWareHouse:", &JSExportBase::saveWareHouse)
        .add("getWareHouse", &JSExportBase::getWareHouse)
        .add("checkProductResult:", &JSExportBase::checkProductResult)
        .add("checkstock", &JSExportBase::checkstock)
        .add("clearPurchaseCache", &JSExportBase::clearPurchaseCache)
        .add("showLogin", &JSExportBase::showLogin)
        .add("getAppModel", &JSExportBase::getAppModel);
    return t;
  }();
  return *table;
}

std::string BaseVController::getJsonAddress() { return DataDB::getJsonAddress(); }

std::string BaseVController::getAddresskey() { return DataDB::getAddresskey(); }

// Returns to the page's script before the bar has changed. Since the main queue runs its blocks in
// order, a hide followed by a show ends with the bar shown.
void BaseVController::hideNavBar() {
  onMain([](BaseVController& screen) { setTabBarHidden(screen, true); });
}

void BaseVController::showNavBar() {
  onMain([](BaseVController& screen) { setTabBarHidden(screen, false); });
}

void BaseVController::log(std::optional<std::string> text) {
  pf::log("Info" + (text ? *text : std::string("(null)")));
}

std::optional<std::string> BaseVController::getLoginInfo() {
  pf::Value info = Tools::getLoginInfo();
  // Nil and null both become nullopt, so callers have one "nothing there" case; a string is passed
  // on unchanged and any other value in its string form.
  if (info.isNilOrNull()) return std::nullopt;
  return info.isString() ? info.string() : info.stringValue();
}

// Parses the reply, replaces the stored packages with it, then reads them back. The answer
// therefore shows what the store holds after the save, not the reply itself, and the read has to
// stay after the replace.
std::string BaseVController::saveAndLoadProductTemplate(std::optional<std::string> reply) {
  pf::Value payload = Tools::convertJasonFromInterFace(reply.value_or(""));
  pf::log("retArray" + payload.description());
  // One save: the old packages go only together with the new ones.
  ProductPackageM::replaceAllDataInDB(payload);
  pf::Value packages = ProductPackageM::fetchAllDataFromDB();
  std::string answer = operationJson(pf::Value::dictionary({{"composeList", packages}}));
  pf::log("retStr" + answer);
  return answer;
}

std::int64_t BaseVController::getLoginType() {
  return lx_DealerOrStation::getInstance()->LoginType().integerValue();
}

std::string BaseVController::fetchCategory() {
  return operationJson(pf::Value::dictionary({{"data", CategoryM::fetchAllDataFromDB()}}));
}

// Joins the stored products of a category with the last stock check, which checkProductResult must
// have recorded beforehand. With A, B and C stored and a check listing B at 12 and D at 5, only B
// comes back, priced 12: A and C were not checked, and D is not stored. The order is that of the
// store's query.
std::string BaseVController::productsPricedByStockCheck(const std::string& categoryId) {
  auto products = ProductM::fetchDataFromDBByAttribute_obj(pf::Value(categoryId));

  std::map<std::string, CheckedItem> checked;
  pf::Value categories = lx_ProductListAfterCheck::getInstance()->categoryAndProductList();
  for (std::size_t i = 0; i < categories.count(); ++i) {
    auto category = categories.at(i).objectAs<ProductCategory>();
    // The loop goes on after a match, so several entries with the same category id are merged into
    // one map. If none matches, the map stays empty and the page gets an empty productList.
    if (!category || !sameCategory(category->categoryId, categoryId)) continue;
    const pf::Value& items = category->productListForCheck;
    for (std::size_t j = 0; j < items.count(); ++j) {
      if (auto item = checkedItem(items.at(j))) checked[item->productId] = *item;  // a later item replaces
    }
  }

  pf::Value kept = pf::Value::array();
  for (const auto& product : products) {
    if (!product) continue;
    auto found = checked.find(product->productId.stringValue());
    if (found == checked.end()) continue;
    // The price as the price text shows it, read back as a number: a whole
    // one ("12") as an integer, so that it reaches the page as 12.
    const std::string priceText = Tools::formatCGFloat(found->second.price);
    const double price = std::strtod(priceText.c_str(), nullptr);
    // The checked price and PV must be set before the record is turned into a dictionary, since
    // the dictionary is what the page receives.
    product->price = price;
    product->PV = found->second.PV;
    pf::Value dictionary = Wrapper::toDictionary(*product);
    // The test is on the text, not the number: "12" has no point and replaces the double with the
    // integer 12, while "12.5" keeps the double already in the dictionary.
    if (priceText.find('.') == std::string::npos) {
      dictionary.set("price", pf::Value(static_cast<std::int64_t>(price)));
    }
    kept.push(dictionary);
  }
  return operationJson(pf::Value::dictionary({{"productList", kept}}));
}

std::string BaseVController::fetchProductByCategory(std::optional<std::string> categoryId) {
  return productsPricedByStockCheck(categoryId.value_or(""));
}

std::string BaseVController::fetchProductByCategoryWithOutCheck(std::optional<std::string> categoryId) {
  // A missing id stays nil here and is not turned into "", unlike in fetchProductByCategory, so
  // the query can tell the two apart.
  pf::Value id = categoryId ? pf::Value(*categoryId) : pf::Value();
  return operationJson(pf::Value::dictionary({{"productList", ProductM::fetchDataFromDBByAttribute(id)}}));
}

void BaseVController::fetchProductBySelected(std::optional<std::string> cart) {
  // The cart is kept as the text the page sent, without parsing. Both fetchCacheProductList
  // operations test this same field before they answer.
  lx_ProductList::getInstance()->setProductListFromJS(cart ? pf::Value(*cart) : pf::Value());
}

std::string BaseVController::fetchCacheProductList_product() {
  // With no cart recorded the answer is an empty string, not an empty JSON list, and nothing is
  // logged.
  if (XSX::isEmply(lx_ProductList::getInstance()->productListFromJS())) return "";
  std::string lines = lx_ProductList::getInstancesCache_product().value_or("");
  pf::log("购物车 product = " + lines);
  return lines;
}

std::string BaseVController::fetchCacheProductList_package() {
  if (XSX::isEmply(lx_ProductList::getInstance()->productListFromJS())) return "";
  std::string lines = lx_ProductList::getInstancesCache_package().value_or("");
  pf::log("购物车 package = " + lines);
  return lines;
}

std::string BaseVController::getUserInfo(std::optional<std::string>) {
  // What the store holds, read through a context of its own like the station.
  auto member = MemberM::findFirstInContext(Wrapper::createLocalContext());
  // An empty object rather than empty text, so the page can still parse the answer when no member
  // is stored.
  if (!member) return "{}";
  return operationJson(Wrapper::toDictionary(*member));
}

std::string BaseVController::getStationInfo() {
  auto context = WorkStationM::createLocalContext();
  auto station = WorkStationM::findFirstInContext(context);
  if (!station) return "{}";
  pf::Value dictionary = Wrapper::toDictionary(*station);
  // The station's names and numbers stay out of the log.
  pf::log("getStationInfo: station read");
  return operationJson(dictionary);
}

// Both records are created and stored on every call. Text that is missing or does not parse to a
// dictionary initialises them from nil, and they still replace the earlier pair that getWareHouse
// and checkstock read.
void BaseVController::saveWareHouse(std::optional<std::string> text) {
  pf::Value object = XSX::toArrayOrNSDictionary(text.value_or(""));
  auto seller = std::make_shared<WareHouse>();
  seller->initWithAttributes(object.isDictionary() ? object.get("seller") : pf::Value());
  // The page sends the buyer under "buyers"; "buyer" is what goes out.
  auto buyer = std::make_shared<WareHouse>();
  buyer->initWithAttributes(object.isDictionary() ? object.get("buyers") : pf::Value());
  auto warehouses = lx_WareHouse_New::getInstance();
  warehouses->setSeller(pf::Value(std::static_pointer_cast<pf::Object>(seller)));
  warehouses->setBuyer(pf::Value(std::static_pointer_cast<pf::Object>(buyer)));
  pf::log("库存寻址保存完毕");
}

std::string BaseVController::getWareHouse() {
  auto warehouses = lx_WareHouse_New::getInstance();
  pf::Value answer = pf::Value::dictionary();
  pf::Value seller = recordDictionary(warehouses->seller());
  pf::Value buyer = recordDictionary(warehouses->buyer());
  // Keys without a record are left out, so before the first save the answer is an empty object.
  if (!seller.isNil()) answer.set("seller", seller);
  if (!buyer.isNil()) answer.set("buyer", buyer);
  return operationJson(answer);
}

// Turns each entry of the reply into a ProductCategory and replaces the whole previous result,
// which productsPricedByStockCheck reads later. The returned text is fixed and does not depend on
// the reply.
std::string BaseVController::checkProductResult(std::optional<std::string> reply) {
  pf::Value payload = Tools::convertJasonFromInterFace(reply.value_or(""));
  pf::Value categories = pf::Value::array();
  // The array test sits in the loop condition, so a payload of another kind yields an empty list;
  // that list still replaces the old result.
  for (std::size_t i = 0; payload.isArray() && i < payload.count(); ++i) {
    auto category = std::make_shared<ProductCategory>();
    category->initWithAttributes(payload.at(i));
    categories.push(pf::Value(std::static_pointer_cast<pf::Object>(category)));
  }
  lx_ProductListAfterCheck::getInstance()->setCategoryAndProductList(categories);
  return "true";
}

// Assembles the stock-check request from state that earlier calls left behind: the warehouses from
// saveWareHouse, the cart lines, and the province and customer from the form singletons. It only
// builds the text; sending is left to the caller.
std::string BaseVController::checkstock() {
  auto warehouses = lx_WareHouse_New::getInstance();
  pf::Value seller = recordDictionary(warehouses->seller());
  pf::Value buyer = recordDictionary(warehouses->buyer());
  pf::Value document = pf::Value::dictionary();
  // Before a warehouse is saved there is no record: an empty object stands in.
  document.set("seller", seller.isNil() ? pf::Value::dictionary() : seller);
  document.set("buyer", buyer.isNil() ? pf::Value::dictionary() : buyer);

  pf::Value lines = lx_ProductList::getInstancesCache_allForPost();
  pf::Value productList = pf::Value::array();
  for (std::size_t i = 0; i < lines.count(); ++i) {
    pf::Value line = lines.at(i);
    // A cart line names its product "ID", but the request carries it as "productId"; the line's
    // other fields are not sent.
    productList.push(pf::Value::dictionary({{"productId", line.get("ID")},
                                            {"quantity", line.get("quantity")}}));
  }
  document.set("productList", productList);

  pf::Value purchaseType = Tools::getPurchaseType();
  // Only the string "3" selects the first branch; a numeric 3 would take the other. The branch
  // decides which singleton supplies the province, and only the second one can add soldToUser.
  // Empty values are left out instead of being sent as blanks.
  if (purchaseType.isString() && purchaseType.string() == "3") {
    pf::Value province = lx_RegisterInfo::getInstance()->picker_province_key();
    if (!XSX::isEmply(province)) document.set("provinceId", province);
  } else {
    auto details = lx_ConsumptionDetail::getInstance();
    pf::Value customer = details->customerNo();
    if (!XSX::isEmply(customer)) document.set("soldToUser", customer);
    pf::Value province = details->picker_province_key();
    if (!XSX::isEmply(province)) document.set("provinceId", province);
  }
  return operationJson(document);
}

// Releases the two singletons that checkstock takes province and customer from. Each is fetched
// first, so an instance exists when its release runs. The cart, the warehouses and the stock-check
// result are not addressed here.
void BaseVController::clearPurchaseCache() {
  lx_RegisterInfo::getInstance();
  lx_RegisterInfo::releaseRegisterInfo();
  lx_ConsumptionDetail::getInstance();
  lx_ConsumptionDetail::releaseConsumptionDetailModel();
}

std::optional<std::string> BaseVController::getAppModel() {
  pf::Value model = Tools::getAppModel();
  // Follows the same rule as getLoginInfo: nil or null reaches the page as no value, anything else
  // as text.
  if (model.isNilOrNull()) return std::nullopt;
  return model.isString() ? model.string() : model.stringValue();
}

}  // namespace app
