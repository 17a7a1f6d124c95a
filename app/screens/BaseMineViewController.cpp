// The personal-account screens' own operations: the package editor, the
// stored packages and member, the inventory list, the scan screen and the
// recharge settlement road.
#include "app/screens/BaseMineViewController.h"

#include <fstream>
#include <sstream>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/model/H_Inventory.h"
#include "app/model/H_Product.h"
#include "app/model/MemberM.h"
#include "app/model/ModelEntity.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackageM.h"
#include "app/model/lx_Mine.h"
#include "app/screens/HUEDemoScanViewController.h"
#include "app/screens/PaymentWebView.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace app {

namespace {

// Shared by setMealId, getMealId and saveMealDB. The value outlives the process in the user
// defaults, so renaming the key would orphan an id that is already stored.
constexpr const char* kMealIdKey = "MealId";

std::string json(const pf::Value& object) { return XSX::dictToJsonString(object); }

// JSON text of a document, "null" when there is none.
std::string jsonOrNull(const pf::Value& object) {
  // Gives the page valid JSON in every case: a missing document becomes the JSON literal null, not
  // an empty text that its parser would reject.
  if (object.isNilOrNull()) return "null";
  return json(object);
}

// The id is compared as text, so the number 12 and the text "12" select the same records. Callers
// test the result for null before they query with it.
pf::PredicatePtr productIdIs(const pf::Value& id) {
  return pf::Predicate::withFormat("productId == %@", {pf::Value(id.stringValue())});
}

// There are only two kinds here: a screen that does not declare itself a station,
// BaseMineViewController itself included, is settled as the dealer's.
PaymentScreen paymentKind(bool station) {
  return station ? PaymentScreen::StationMine : PaymentScreen::DealerMine;
}

}  // namespace

// ---- Bridge tables ----------------------------------------------------------

const pf::JSExportTable<JSExportMine>& JSExportMine::exportTable() {
  // Built on the first call and then shared; the language makes initialisation of a function-local
  // static thread-safe. The table is deliberately never freed, so references to it stay valid
  // through process exit. A method missing from the table is not offered to the page, so a new
  // bridge method needs an entry here as well as its declaration.
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportMine>("JSExportMine");
    t->add("setMealId:", &JSExportMine::setMealId)
        .add("getMealId", &JSExportMine::getMealId)
        .add("getMeal", &JSExportMine::getMeal)
        .add("addProductToMeal", &JSExportMine::addProductToMeal)
        .add("getMealModel", &JSExportMine::getMealModel)
        .add("editMeal:", &JSExportMine::editMeal)
        .add("editMealDict_num:", &JSExportMine::editMealDict_num)
        .add("deleteMeal", &JSExportMine::deleteMeal)
        .add("saveMeal:", &JSExportMine::saveMeal)
        .add("saveMealDB:", &JSExportMine::saveMealDB)
        .add("deleteProductFromCache:", &JSExportMine::deleteProductFromCache)
        .add("updateUserInfo:withPhone:", &JSExportMine::updateUserInfo, "updateUserInfo")
        .add("updateStationInfo:", &JSExportMine::updateStationInfo)
        .add("fetchProductWithProductId:", &JSExportMine::fetchProductWithProductId);
    return t;
  }();
  return *table;
}

// Same build-once pattern as JSExportMine's table. These entries are shared by the station and
// dealer screens; which recharge flag applies is decided in the methods, through
// isStationScreen().
const pf::JSExportTable<JSExportMinePayment>& JSExportMinePayment::exportTable() {
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportMinePayment>("JSExportMinePayment");
    t->add("invokeScan", &JSExportMinePayment::invokeScan)
        .add("unband", &JSExportMinePayment::unband)
        .add("startPayWithJson:", &JSExportMinePayment::startPay, "startPay")
        .add("lookOrder:", &JSExportMinePayment::lookOrder)
        .add("continueGo", &JSExportMinePayment::continueGo)
        .add("closePay", &JSExportMinePayment::closePay)
        .add("invokeYwPay:", &JSExportMinePayment::invokeYwPay);
    return t;
  }();
  return *table;
}

const pf::JSExportTable<JSExportStationMine>& JSExportStationMine::exportTable() {
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportStationMine>("JSExportStationMine");
    t->add("getURL", &JSExportStationMine::getURL)
        .add("getInventory:", &JSExportStationMine::getInventory);
    return t;
  }();
  return *table;
}

const pf::JSExportTable<JSExportDealerMine>& JSExportDealerMine::exportTable() {
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportDealerMine>("JSExportDealerMine");
    t->add("getURL", &JSExportDealerMine::getURL);
    return t;
  }();
  return *table;
}

pf::JSExportObject BaseMineViewController::exportObject() {
  return pf::JSExportObject::make(self<BaseMineViewController>(), JSExportMine::exportTable(),
                                  JSExportMinePayment::exportTable(), JSExportBase::exportTable());
}

// Replaces the base class's list instead of extending it, so the inherited tables have to be named
// again here. Leaving one out would take its methods away from the station page without any
// compile error.
pf::JSExportObject StationMineController::exportObject() {
  return pf::JSExportObject::make(self<StationMineController>(), JSExportStationMine::exportTable(),
                                  JSExportMinePayment::exportTable(), JSExportEwallet::exportTable(),
                                  JSExportMine::exportTable(), JSExportBase::exportTable());
}

pf::JSExportObject DealerMineController::exportObject() {
  return pf::JSExportObject::make(self<DealerMineController>(), JSExportDealerMine::exportTable(),
                                  JSExportMinePayment::exportTable(), JSExportEwallet::exportTable(),
                                  JSExportMine::exportTable(), JSExportBase::exportTable());
}

// ---- The package editor -----------------------------------------------------

void BaseMineViewController::setMealId(std::optional<std::string> mealId) {
  // Passing no id removes the entry instead of storing an empty text, so getMealId then reports
  // nothing and saveMealDB changes no package.
  auto& defaults = pf::UserDefaults::standard();
  if (mealId) {
    defaults.setString(kMealIdKey, *mealId);
  } else {
    defaults.removeObject(kMealIdKey);
  }
  defaults.synchronize();
}

std::optional<std::string> BaseMineViewController::getMealId() {
  pf::Value id = pf::UserDefaults::standard().objectForKey(kMealIdKey);
  if (id.isNilOrNull()) return std::nullopt;
  // Converted rather than type-checked, so an id stored as a number still comes back as text.
  return id.stringValue();
}

std::string BaseMineViewController::getMeal() {
  pf::Value meal = lx_Mine::getInstance()->getMealDict();
  std::string text = jsonOrNull(meal);
  pf::log("产品 " + text);
  return text;
}

// Despite the name, nothing is added: it reads the editor's current document as it stands, whereas
// getMeal goes through getMealDict, which loads the stored package.
std::string BaseMineViewController::addProductToMeal() {
  std::string text = jsonOrNull(lx_Mine::getInstance()->dict());
  pf::log("产品 " + text);
  return text;
}

std::string BaseMineViewController::getMealModel() {
  return jsonOrNull(lx_Mine::getInstance()->getMealModelDict());
}

void BaseMineViewController::editMeal(std::optional<std::string> text) {
  lx_Mine::getInstance()->editMealDict(text.value_or(""));
}

void BaseMineViewController::editMealDict_num(std::optional<std::string> text) {
  lx_Mine::getInstance()->editMealDict_num(text.value_or(""));
}

// Sets an empty dictionary, not null, so a following addProductToMeal returns an empty JSON object
// and not "null".
void BaseMineViewController::deleteMeal() { lx_Mine::getInstance()->setDict(pf::Value::dictionary()); }

// Turns the page's picks into full components by looking up each product in the local store, then
// swaps them into the editor in one step. The given order is kept, and a product picked twice
// makes two components, since nothing is merged.
void BaseMineViewController::saveMeal(std::optional<std::string> text) {
  pf::Value data = XSX::stringToDictionaryJson(text.value_or("")).get("data");
  pf::Value components = pf::Value::array();
  for (std::size_t i = 0; i < data.count(); ++i) {
    pf::Value pick = data.at(i);
    auto predicate = productIdIs(pick.get("custId"));
    auto product = predicate ? ProductM::findFirstWithPredicate(predicate) : nullptr;
    // A product the catalogue does not hold makes no component.
    if (!product) continue;
    H_Product record;
    record.initWithProductM(*product);
    // For a pick {"custId": "12", "custN": "3"} this gives the stored record of product 12 with
    // total_count 3 as a number. The price is the fixed text "0"; no total is worked out here.
    components.push(pf::Value::dictionary({
        {"product", Wrapper::toDictionary(record)},
        {"total_count", pf::Value(pick.get("custN").integerValue())},
        {"total_price", pf::Value("0")},
    }));
  }
  // Covers an empty list as well as picks of which none is in the store: the editor's document is
  // left alone instead of being emptied.
  if (components.count() == 0) return;
  auto mine = lx_Mine::getInstance();
  pf::Value dict = mine->dict();
  // A new document replaces the old one: readers may still hold the old.
  pf::Value edited = dict.isDictionary() ? dict.shallowCopy() : pf::Value::dictionary();
  // Only composeList is replaced; the document's other keys are carried over by the copy. The copy
  // is shallow, so nested values are shared with the old document and must not be changed in
  // place.
  edited.set("composeList", components);
  mine->setDict(edited);
}

// Copies the page's edited package into the stored records and blocks until they are saved. It
// works from the passed text alone and does not read the lx_Mine editor, so changes held only
// there are not stored.
void BaseMineViewController::saveMealDB(std::optional<std::string> text) {
  pf::log("接口数据 === " + text.value_or("(null)"));
  pf::Value document = XSX::stringToDictionaryJson(text.value_or(""));
  pf::Value mealId = pf::UserDefaults::standard().objectForKey(kMealIdKey);

  // Stored objects belong to the context that fetched them, so the lookup, the changes and the
  // final save must all use this one context, on this thread.
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  if (!mealId.isNilOrNull()) {
    if (auto predicate = productIdIs(mealId)) {
      // More than one stored package may carry the id; each match receives the same values. No
      // match means no change, as packages are never created here.
      if (auto packages = ProductPackageM::findAllWithPredicate(predicate, context)) {
        for (const auto& package : *packages) {
          if (!package) continue;
          model_entity::assign(*package, "productName", document.get("packageName"));
          // The product list is stored in archived form in a single attribute, so whoever reads
          // composeList from the record has to unarchive it first.
          model_entity::assign(*package, "composeList",
                               model_entity::archiveList(document.get("productList")));
          // Number or numeric text from the page is normalised before storing: the price as a
          // floating-point value, the pv on the next line as an integer.
          model_entity::assign(*package, "price", pf::Value(document.get("packageFee").doubleValue()));
          model_entity::assign(*package, "pv", pf::Value(document.get("packagePV").integerValue()));
        }
      }
    }
  }
  // Runs even when no id is set or no package matched, so other unsaved changes in this thread's
  // context are written too.
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

// Builds a new list of the components to keep instead of removing from the existing one, which
// readers may still hold. If components for products 12, 15 and 12 are present, deleting "12"
// leaves only 15, since every match is dropped.
void BaseMineViewController::deleteProductFromCache(std::optional<std::string> productId) {
  const std::string id = productId.value_or("");
  auto mine = lx_Mine::getInstance();
  pf::Value components = mine->dict().get("composeList");
  pf::Value kept = pf::Value::array();
  for (std::size_t i = 0; i < components.count(); ++i) {
    pf::Value component = components.at(i);
    pf::Value componentId = component.get("product").get("productId");
    pf::log("原产品号 === " + componentId.stringValue());
    // A component without a product id is kept whatever id was passed. Ids are compared as text,
    // so a numeric id matches its written form.
    if (!componentId.isNilOrNull() && componentId.stringValue() == id) {
      pf::log("要删除的产品号  ==== " + id);
      continue;
    }
    kept.push(component);
  }
  mine->setDict(pf::Value::dictionary({{"composeList", kept}}));
}

// Both fields are written on each call, and an absent argument is stored as null. To change only
// the phone number, the page must therefore pass the current nickname along with it.
void BaseMineViewController::updateUserInfo(std::optional<std::string> nickName,
                                             std::optional<std::string> mobilePhone) {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  // Takes the first member record found without checking whose it is, which relies on the store
  // holding just the signed-in member. With no record, none is created.
  if (auto member = MemberM::findFirstInContext(context)) {
    member->setNickName(nickName ? pf::Value(*nickName) : pf::Value());
    member->setMobilePhone(mobilePhone ? pf::Value(*mobilePhone) : pf::Value());
  }
  NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

void BaseMineViewController::updateStationInfo(std::optional<std::string>) {}

std::string BaseMineViewController::fetchProductWithProductId(std::optional<std::string> productId) {
  return json(ProductM::getProductMID(productId ? pf::Value(*productId) : pf::Value()));
}

// ---- Inventory (station) ----------------------------------------------------

std::string StationMineController::getInventory(std::optional<std::string> text) {
  // The parser may yield an array or a dictionary. Only an array is walked below; any other input,
  // including absent text, ends in an empty "data" list, so the page gets the same outer shape
  // each time.
  pf::Value items = XSX::toArrayOrNSDictionary(text.value_or(""));
  pf::Value list = pf::Value::array();
  for (std::size_t i = 0; items.isArray() && i < items.count(); ++i) {
    pf::Value item = items.at(i);
    // Entries that are not objects are skipped, so the result can be shorter than the input and
    // must be matched by id, not by position.
    if (!item.isDictionary()) continue;
    H_Inventory inventory;
    inventory.inventoryId = item.get("productId").integerValue();
    inventory.availableCount = item.get("availableCount").integerValue();
    inventory.onthewayCount = item.get("onthewayCount").integerValue();
    inventory.reservedCount = item.get("reservedCount").integerValue();
    // The counts come from the page, the product details from the local store, looked up once for
    // each item.
    inventory.product = ProductM::getProductMID(item.get("productId"));
    list.push(Wrapper::toDictionary(inventory));
  }
  return json(pf::Value::dictionary({{"data", list}}));
}

std::optional<std::string> StationMineController::loadJsFile(const std::string& name) const {
  const std::string path = pf::Bundle::main().pathForResource(name, "js", "www/js");
  if (path.empty()) return std::nullopt;
  // Binary mode keeps the script's bytes as they are, with no line-end translation on any
  // platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // For an empty script this insertion sets the stream's fail bit, but str() still returns an
  // empty text. Callers can thus tell an empty file from an unreadable one, which gives no value.
  text << in.rdbuf();
  return text.str();
}

// ---- Scan screen and settlement -------------------------------------------

void BaseMineViewController::invokeScan() {
  // Bridge calls arrive on the web thread, while screens may be created and presented only on the
  // main thread, hence the hop.
  onMain([](BaseVController& screen) {
    auto scan = std::make_shared<HUEDemoScanViewController>();
    // The completion may run after this screen has gone, so it holds the screen weakly and does
    // nothing in that case.
    std::weak_ptr<BaseVController> weak = screen.self<BaseVController>();
    screen.presentViewController(scan, false, [weak] {
      if (auto s = weak.lock()) s->showNavBar();
    });
  });
}

// Like the three settlement methods after it, this only adds the screen and its payment kind;
// PaymentWebView does the work. isStationScreen() is virtual, so one body serves both account
// screens: StationMine for the station, DealerMine otherwise.
void BaseMineViewController::startPay(std::optional<std::string> document) {
  PaymentWebView::startPay(*this, paymentKind(isStationScreen()), document);
}

void BaseMineViewController::lookOrder(std::optional<std::string> orderId) {
  PaymentWebView::lookOrder(*this, paymentKind(isStationScreen()), orderId);
}

void BaseMineViewController::continueGo() {
  PaymentWebView::continueGo(*this, paymentKind(isStationScreen()));
}

void BaseMineViewController::closePay() {
  PaymentWebView::closePay(*this, paymentKind(isStationScreen()));
}

void BaseMineViewController::invokeYwPay(std::optional<std::string> document) {
  PaymentWebView::invokeYwPay(*this, paymentKind(isStationScreen()), document);
}

}  // namespace app
