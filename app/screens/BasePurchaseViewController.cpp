// The purchase page's bridge table and the operations that read the catalogue
// or hand the page's values to the pending-order singletons. The order
// documents and the server replies are in PurchaseOrderDocuments.cpp.
#include "app/screens/BasePurchaseViewController.h"

#include "app/Tools.h"
#include "app/model/CategoryM.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackageM.h"
#include "app/model/lx_ConsumptionDetail.h"
#include "app/model/lx_DispathSales.h"
#include "app/model/lx_ProductList.h"
#include "app/model/lx_RegisterInfo.h"
#include "app/screens/internal/PurchaseValues.h"
#include "platform/foundation/Text.h"

namespace app {

using purchase::text;
using purchase::textAnswer;

// The twins' exportObject places this table after their own, payment and e-wallet tables and ahead
// of the base's table, which is what lets the purchase versions of shared names answer.
const pf::JSExportTable<JSExportPurchase>& JSExportPurchase::exportTable() {
  // Built once on first use and kept for the life of the process, so each exported screen refers
  // to the same table.
  static const auto* table = [] {
    using P = JSExportPurchase;
    auto* t = new pf::JSExportTable<P>("JSExportPurchase");
    // Each colon in a selector stands for one argument and must match the method's parameter
    // count. Where a selector has several labels, the third argument gives the name the script
    // calls: "changePackageWithIndex:withNum:" is reached as changePackageWithIndex with two
    // arguments. When adding a parameter, change the selector, the interface and the override
    // together.
    t->add("fetchCategory", &P::fetchCategory)
        .add("saveAndLoadProductTemplate:", &P::saveAndLoadProductTemplate)
        .add("fetchProductByCategory:AndSearchKey:", &P::fetchProductByCategoryAndSearchKey,
             "fetchProductByCategoryAndSearchKey")
        .add("fetchProductPackageBySearchKey:", &P::fetchProductPackageBySearchKey)
        .add("fetchProductByPackage:", &P::fetchProductByPackage)
        .add("getInstancesCache_allForPost", &P::getInstancesCache_allForPost)
        .add("changePackageWithIndex:withNum:", &P::changePackageWithIndex, "changePackageWithIndex")
        .add("addDispatchSalesToList:setPv:setDispatchOrderNo:", &P::addDispatchSalesToList,
             "addDispatchSalesToList")
        .add("getInstancesCache_DispathSalesjson", &P::getInstancesCache_DispathSalesjson)
        .add("releaseDispatchSalesList", &P::releaseDispatchSalesList)
        .add("confirmBuy", &P::confirmBuy)
        .add("confirmBuyForRegister", &P::confirmBuyForRegister)
        .add("checkstock", &P::checkstock)
        .add("saveOtherOrderJson:", &P::saveOtherOrderJson)
        .add("saveRegisterOrderJson:", &P::saveRegisterOrderJson)
        .add("getOrderJson", &P::getOrderJson)
        .add("getLoginUser", &P::getLoginUser)
        .add("savePurchaseType:", &P::savePurchaseType)
        .add("getPurchaseType", &P::getPurchaseType)
        .add("setAppModel", &P::setAppModel)
        .add("saveConsumptionDetail:setCustomerName:setDistributionType:setDeliveryMode:"
             "setAddress_person:setStationNo:setStationName:setAddress_station:setCity:"
             "setPicker_province_key:setPicker_city_key:setPicker_zone_key:setMemberTel:"
             "setMemberMobile:setContractPerson:setPostCode:",
             &P::saveConsumptionDetail, "saveConsumptionDetail")
        .add("getConsumptionDetailCache", &P::getConsumptionDetailCache)
        .add("releaseConsumptionDetailModel", &P::releaseConsumptionDetailModel)
        .add("updateConsumptionDetail_addressPerson:", &P::updateConsumptionDetail_addressPerson)
        .add("getLoginType", &P::getLoginType)
        .add("setRegisterInfo:setNickName:setSex:setRelativeNo:setRelativeName:"
             "setServiceareaNo:setServiceAreaName:setInstallType:setIdCard:setBankType:"
             "setBankAccount:setPhone:setTel:setCity:setAddress:setZipCode:"
             "setPicker_province_key:setPicker_city_key:setPicker_zone_key:setServiceId:"
             "setserviceName:",
             &P::setRegisterInfo, "setRegisterInfo")
        .add("releaseRegisterModel", &P::releaseRegisterModel)
        .add("getRegisterModel", &P::getRegisterModel)
        .add("checkwarehouseProduct_return:", &P::checkwarehouseProduct_return)
        .add("fetchProductWithProductId:", &P::fetchProductWithProductId)
        .add("saveShipmentType:", &P::saveShipmentType)
        .add("getShipmentType", &P::getShipmentType)
        .add("getBindWithCurrentDevice", &P::getBindWithCurrentDevice);
    return t;
  }();
  return *table;
}

// ---- Catalogue and packages ----------------------------------------------

std::string BasePurchaseViewController::fetchCategory() {
  // The user's own packages lead the list as category "0".
  pf::Value categories = pf::Value::array(
      {pf::Value::dictionary({{"categoryId", "0"}, {"categoryName", "我的套餐"}})});
  // Stored categories are appended in the order the store returns them, with no sorting. Stored
  // ids "2" and "10" give "0", "2", "10" here, while the order screen's text sort gives "0", "10",
  // "2".
  pf::Value stored = CategoryM::fetchAllDataFromDB();
  for (std::size_t i = 0; i < stored.count(); ++i) categories.push(stored.at(i));
  return XSX::dictToJsonString(pf::Value::dictionary({{"data", categories}}));
}

// JSExportPurchase declares this as pure virtual, and a method inherited from the other base class
// does not fill it in, so this forwarding override is needed. The qualified call is needed too:
// without BaseVController:: the method would call itself without end.
std::string BasePurchaseViewController::saveAndLoadProductTemplate(std::optional<std::string> reply) {
  return BaseVController::saveAndLoadProductTemplate(std::move(reply));
}

std::string BasePurchaseViewController::fetchProductByCategoryAndSearchKey(
    std::optional<std::string> categoryId, std::optional<std::string> searchKey) {
  // The key is matched as plain text: "%" and "_" are characters like any other.
  pf::Value products = searchKey.value_or("").empty()
                           ? ProductM::fetchDataFromDBByAttribute(text(categoryId))
                           : ProductM::fetchDataFromDBByAttribute(text(categoryId), text(searchKey));
  // A search and a plain category listing share this envelope, so the page reads "productList" in
  // both cases.
  return XSX::dictToJsonString(pf::Value::dictionary({{"productList", products}}));
}

std::string BasePurchaseViewController::fetchProductPackageBySearchKey(
    std::optional<std::string> searchKey) {
  // A missing key and an empty one mean the same: both list all the stored packages. Only a key
  // with at least one character starts a search.
  pf::Value packages = searchKey.value_or("").empty()
                           ? ProductPackageM::fetchAllDataFromDB()
                           : ProductPackageM::fetchDataFromDBBySearchKey(text(searchKey));
  return XSX::dictToJsonString(pf::Value::dictionary({{"composeList", packages}}));
}

std::string BasePurchaseViewController::fetchProductByPackage(std::optional<std::string> productId) {
  // The fetched value is written as it comes, with no envelope key around it, unlike the two list
  // operations above.
  return XSX::dictToJsonString(ProductPackageM::fetchDataFromDBByAttribute(text(productId)));
}

std::string BasePurchaseViewController::fetchProductWithProductId(std::optional<std::string> productId) {
  // The lookup is left to ProductM and its result written directly. The order screen's operation
  // of the same name instead opens its own local context and builds an H_Product, so a change to
  // one does not carry over to the other.
  return XSX::dictToJsonString(ProductM::getProductMID(text(productId)));
}

// ---- The cart ------------------------------------------------------------

void BasePurchaseViewController::getInstancesCache_allForPost() {
  // The returned instance is dropped: the call is made for its effect, so that the shared list has
  // been obtained before the static operation works on it. The two change operations below keep
  // the same order.
  lx_ProductList::getInstance();
  // The lines this call returns are not passed on, so the page gets no answer from this operation.
  // The order screen uses the return value of the same call to build its change document.
  lx_ProductList::getInstancesCache_allForPost();
}

void BasePurchaseViewController::changePackageWithIndex(std::int64_t index, std::int64_t num) {
  lx_ProductList::getInstance();
  // The count is wrapped as a pf::Value for the list, while the index stays a plain integer. The
  // quantity is passed as a number, not as text.
  lx_ProductList::changePackageWithIndex(index, pf::Value(num));
}

void BasePurchaseViewController::changeProductWithIndex(std::int64_t index, std::int64_t num) {
  lx_ProductList::getInstance();
  // This has the same shape as changePackageWithIndex but addresses the product lines, so an index
  // valid for one must not be reused for the other. It has no entry in the export table.
  lx_ProductList::changeProductWithIndex(index, pf::Value(num));
}

// ---- Dispatch sales ------------------------------------------------------

void BasePurchaseViewController::addDispatchSalesToList(std::optional<std::string> period,
                                                        std::optional<std::string> pv,
                                                        std::optional<std::string> dispatchOrderNo) {
  // The first argument is the period, although the selector has no label for it: its first part is
  // the operation's own name. The values are matched by position, so the script must pass period,
  // pv and order number in that order.
  lx_DispathSales::getInstance()->addDispatchSalesToList(text(period), text(pv), text(dispatchOrderNo));
}

std::optional<std::string> BasePurchaseViewController::getInstancesCache_DispathSalesjson() {
  // The optional is handed on unchanged, so a list that yields no text reaches the page as no
  // value, not as an empty string.
  return lx_DispathSales::getInstancesCache_DispathSalesjson();
}

// The dispatch list is shared and not tied to this controller, so entries added by one page do not
// go away with its screen by way of this class; the page clears them through this call.
void BasePurchaseViewController::releaseDispatchSalesList() { lx_DispathSales::releaseDispatchSalesList(); }

// ---- Signed-in values ----------------------------------------------------

std::optional<std::string> BasePurchaseViewController::getLoginUser() {
  // The stored value becomes an optional text for the bridge, the reverse of what text() does for
  // incoming arguments.
  return textAnswer(Tools::getLoginUser());
}

void BasePurchaseViewController::savePurchaseType(std::optional<std::string> type) {
  // The type is kept in Tools, not in this controller, so another purchase screen reads the same
  // value back through getPurchaseType.
  Tools::setPurchaseType(text(type));
}

std::optional<std::string> BasePurchaseViewController::getPurchaseType() {
  return textAnswer(Tools::getPurchaseType());
}

// The model is the text "1", not a number, in line with the "3" the order screen writes. Here the
// page decides when to set it, while the order screen does so as its view loads.
void BasePurchaseViewController::setAppModel() { Tools::setAppModel(pf::Value("1")); }

void BasePurchaseViewController::saveShipmentType(std::optional<std::string> type) {
  // The type is stored from text, but getShipmentType answers an integer: saving "2" gives the
  // page the number 2 back. A script that compares strictly with the text "2" would not match.
  Tools::setShipmentType(text(type));
}

std::int64_t BasePurchaseViewController::getShipmentType() {
  // The purchase type, by contrast, is answered as text, so the two getters differ in the type the
  // script receives.
  return Tools::getShipmentType().integerValue();
}

// As with saveAndLoadProductTemplate, the override satisfies the purchase protocol and the
// qualified name keeps it from calling itself.
std::int64_t BasePurchaseViewController::getLoginType() { return BaseVController::getLoginType(); }

// ---- Delivery details ----------------------------------------------------

void BasePurchaseViewController::saveConsumptionDetail(
    std::optional<std::string> customerNo, std::optional<std::string> customerName,
    std::optional<std::string> distributionType, std::optional<std::string> deliveryMode,
    std::optional<std::string> address_person, std::optional<std::string> stationNo,
    std::optional<std::string> stationName, std::optional<std::string> address_station,
    std::optional<std::string> city, std::optional<std::string> picker_province_key,
    std::optional<std::string> picker_city_key, std::optional<std::string> picker_zone_key,
    std::optional<std::string> memberTel, std::optional<std::string> memberMobile,
    std::optional<std::string> contactPerson, std::optional<std::string> postCode) {
  // All sixteen setters run on each call, also for arguments the page left out, so this is a full
  // replacement and not a partial update. To change the personal address alone, use
  // updateConsumptionDetail_addressPerson. The parameters share one type, so swapping two of them
  // still compiles and puts values into the wrong fields.
  auto details = lx_ConsumptionDetail::getInstance();
  details->setCustomerNo(text(customerNo));
  details->setCustomerName(text(customerName));
  details->setDistributionType(text(distributionType));
  // The delivery mode is kept as the whole number its text reads as; a mode
  // the page left out stays unset.
  details->setDeliveryMode(deliveryMode ? pf::Value(pf::text::integerValue(*deliveryMode)) : pf::Value());
  // The personal address and the station address are separate fields, and both are stored whatever
  // the distribution type or delivery mode is. No choice between them is made here.
  details->setAddress_person(text(address_person));
  details->setStationNo(text(stationNo));
  details->setStationName(text(stationName));
  details->setAddress_station(text(address_station));
  details->setCity(text(city));
  details->setPicker_province_key(text(picker_province_key));
  details->setPicker_city_key(text(picker_city_key));
  details->setPicker_zone_key(text(picker_zone_key));
  details->setMemberTel(text(memberTel));
  details->setMemberMobile(text(memberMobile));
  // The selector label for this argument is spelt setContractPerson, but the value goes to the
  // contact person. That works because arguments are bound by position: this is the fifteenth,
  // between the mobile number and the post code.
  details->setContactPerson(text(contactPerson));
  details->setPostCode(text(postCode));
}

std::optional<std::string> BasePurchaseViewController::getConsumptionDetailCache() {
  // This reads what saveConsumptionDetail stored. The result is optional, so the script has to
  // allow for no text before it parses the answer.
  return lx_ConsumptionDetail::getInstancesCache_json();
}

void BasePurchaseViewController::releaseConsumptionDetailModel() {
  lx_ConsumptionDetail::releaseConsumptionDetailModel();
}

void BasePurchaseViewController::updateConsumptionDetail_addressPerson(std::optional<std::string> address) {
  // This writes to the same shared instance as saveConsumptionDetail but touches one field,
  // leaving the other fifteen as they were. A later full save overwrites the address again.
  lx_ConsumptionDetail::getInstance()->setAddress_person(text(address));
}

// ---- Registration form ---------------------------------------------------

void BasePurchaseViewController::setRegisterInfo(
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
    std::optional<std::string> serviceName) {
  // The twenty-one values go over in a single call, and their order must agree in the selector,
  // the parameter list and the model's method. As they all have the same type, the compiler cannot
  // catch a slip: city is the fourteenth and address the fifteenth, and exchanging them would
  // build without complaint.
  lx_RegisterInfo::getInstance()->setRegisterInfo(
      text(name), text(nickName), text(sex), text(relativeNo), text(relativeName),
      text(serviceareaNo), text(serviceAreaName), text(installType), text(idCard), text(bankType),
      text(bankAccount), text(phone), text(tel), text(city), text(address), text(zipCode),
      text(picker_province_key), text(picker_city_key), text(picker_zone_key), text(serviceId),
      text(serviceName));
}

// The script name ends in Model while the model's own method ends in Info; the export table ties
// the page to the former, so renaming the latter does not affect scripts.
void BasePurchaseViewController::releaseRegisterModel() { lx_RegisterInfo::releaseRegisterInfo(); }

std::string BasePurchaseViewController::getRegisterModel() {
  // The form is turned into a dictionary and written on each call, so the page sees the values as
  // they stand now. The answer is a plain string, not an optional as in getConsumptionDetailCache.
  return XSX::dictToJsonString(lx_RegisterInfo::getInstance()->toDictionary());
}

}  // namespace app
