/*
 * Builds the operation list for each screen and drives a web view through a test: load a page,
 * inject a script-side `native`, then wait and inspect. A page's call on `native` runs a generated
 * function, which passes its name and arguments through `__recordNativeCall` into the `CallLog`;
 * the test reads them back from there. Load results take a separate path, through the
 * `LoadRecorder` set as the view's delegate. Loading, publishing and page calls don't block, so a
 * test has to follow them with one of the waits, which run the main run loop for up to 60 seconds.
 */
#include "tests/resources/PageHarness.h"

#include <cstdlib>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/JSValue.h"

namespace pages_test {

namespace {

// Takes `a` by value so the result can be built in place. Order and repeats are kept; a repeated
// name would do no harm, since `publish` would assign the same property twice.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> baseOperations() {
  return {"getJsonAddress", "getAddresskey", "hideNavBar", "showNavBar", "log", "getLoginInfo",
          "saveAndLoadProductTemplate", "getLoginType", "fetchCategory", "fetchProductByCategory",
          "fetchProductByCategoryWithOutCheck", "fetchProductBySelected", "fetchCacheProductList_product",
          "fetchCacheProductList_package", "getUserInfo", "getStationInfo", "saveWareHouse", "getWareHouse",
          "checkProductResult", "checkstock", "clearPurchaseCache", "showLogin", "getAppModel"};
}

// Shared by the purchase, order and account screens. The settlement page is loaded with the
// purchase list and calls `invokeYwPay` and `confirmtwice` from here.
std::vector<std::string> payOperations() {
  return {"startPay", "lookOrder", "continueGo", "closePay", "invokeYwPay", "confirmtwice"};
}

}  // namespace

std::vector<std::string> loginOperations() {
  return join(baseOperations(), {"saveProduct", "saveAndLoadCategory", "saveLoginUser", "saveLoginInfo",
                                 "getProductListTS", "setProductListTS", "setLoginType", "saveUserInfo",
                                 "saveStationInfo", "loadUserNameAndPwd", "saveUserNameAndPwd"});
}

std::vector<std::string> homeOperations(bool station) {
  auto ops = join(baseOperations(), {"getURL"});
  if (station) ops.push_back("showNav");
  return ops;
}

std::vector<std::string> purchaseOperations() {
  auto ops = join(baseOperations(),
                  {"fetchProductByCategoryAndSearchKey", "fetchProductPackageBySearchKey", "fetchProductByPackage",
                   "getInstancesCache_allForPost", "changePackageWithIndex", "addDispatchSalesToList",
                   "getInstancesCache_DispathSalesjson", "releaseDispatchSalesList", "confirmBuy",
                   "confirmBuyForRegister", "saveOtherOrderJson", "saveRegisterOrderJson", "getOrderJson",
                   "getLoginUser", "savePurchaseType", "getPurchaseType", "setAppModel", "saveConsumptionDetail",
                   "getConsumptionDetailCache", "releaseConsumptionDetailModel",
                   "updateConsumptionDetail_addressPerson", "setRegisterInfo", "releaseRegisterModel",
                   "getRegisterModel", "checkwarehouseProduct_return", "fetchProductWithProductId",
                   "saveShipmentType", "getShipmentType", "getBindWithCurrentDevice", "getURL", "payfinish"});
  return join(ops, payOperations());
}

std::vector<std::string> orderOperations() {
  auto ops = join(baseOperations(), {"fetchProductWithProductId", "selectReturnProduce", "selectReturnProduceList",
                                     "getReturnProductListStr", "getEditProductListStr", "getSubmitChangeOrder",
                                     "payfinish"});
  return join(ops, payOperations());
}

std::vector<std::string> mineOperations(bool station) {
  auto ops = join(baseOperations(), {"setMealId", "getMealId", "getMeal", "addProductToMeal", "getMealModel",
                                     "editMeal", "editMealDict_num", "deleteMeal", "saveMeal", "saveMealDB",
                                     "deleteProductFromCache", "updateUserInfo", "updateStationInfo",
                                     "fetchProductWithProductId", "getURL", "invokeScan", "unband"});
  if (station) ops.push_back("getInventory");
  return join(ops, payOperations());
}

// Leaves out the base operations, so a page given this list finds neither `log` nor `getLoginInfo`
// on `native`.
std::vector<std::string> shoppingCartOperations() { return {"calculateForJS", "showNav"}; }

void CallLog::add(Call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
}

void CallLog::exception(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  exceptions_.push_back(std::move(message));
}

std::vector<Call> CallLog::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so a test can walk it while the web thread keeps adding
  // calls.
  return calls_;
}

std::vector<Call> CallLog::callsOf(const std::string& name) const {
  std::vector<Call> out;
  // Goes through `calls()`, which takes the lock itself. Locking here as well would deadlock, as
  // `std::mutex` is not recursive.
  for (auto& c : calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

std::vector<std::string> CallLog::exceptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exceptions_;
}

PageHarness::PageHarness(std::string serverBase)
    : serverBase_(std::move(serverBase)),
      view_(std::make_shared<pf::WebView>(pf::Rect(0, 0, 320, 480))),
      recorder_(std::make_shared<LoadRecorder>()),
      log_(std::make_shared<CallLog>()) {
  view_->setDelegate(recorder_);
  // The pages are those of the build's bundle (some are rendered there), so it
  // is the app's bundle: only its pages may reach the app server.
  if (const char* root = std::getenv("BRENOXA_RESOURCES"); !root || std::string(root) != BRENOXA_BUNDLE_DIR) {
    ::setenv("BRENOXA_RESOURCES", BRENOXA_BUNDLE_DIR, 1);
    pf::Bundle::resetMain();
  }
  // The app's screens let its pages reach the server they are configured for.
  pf::WebView::setAppServerURLSource([base = serverBase_] { return base; });
}

pf::net::URLRequest PageHarness::resourcePage(const std::string& name) {
  return pf::net::URLRequest(pf::URL::fileURL(std::string(BRENOXA_BUNDLE_DIR) + "/HTML/html/" + name + ".html"));
}

void PageHarness::loadBare(const pf::net::URLRequest& request) {
  // Cleared before the request starts, otherwise `waitLoaded` could report the previous load. The
  // call log is not cleared, so its calls add up over several loads.
  recorder_->finished = 0;
  recorder_->error = nullptr;
  view_->loadRequest(request);
  auto log = log_;
  // Captures the shared log rather than `this`, so a late exception still has somewhere to go
  // after the harness is destroyed.
  view_->javaScriptContext()->setExceptionHandler([log](pf::JSContext&, const pf::JSValue& exception) {
    log->exception(exception.toString());
  });
}

void PageHarness::load(const pf::net::URLRequest& request, const std::vector<std::string>& operations,
                       Json answers) {
  loadBare(request);
  publish(operations, std::move(answers));
}

void PageHarness::publish(const std::vector<std::string>& operations, Json answers) {
  auto context = view_->javaScriptContext();
  auto log = log_;
  context->setFunction("__recordNativeCall", [log](pf::JSContext& c, const pf::JSValue&,
                                                   const std::vector<pf::JSValue>& args) {
    Call call;
    call.name = args.empty() ? "" : args[0].toString();
    // With exceptions turned off, malformed text gives a discarded JSON value instead of throwing
    // inside the script callback. A missing second argument counts as an empty list.
    call.args = Json::parse(args.size() > 1 ? args[1].toString() : "[]", nullptr, false);
    log->add(std::move(call));
    return c.undefinedValue();
  });
  Json ops = Json::array();
  for (const auto& op : operations) ops.push_back(op);
  // Values are inserted as JSON dumps, which quotes and escapes them as script literals. Each call
  // is recorded before its mirror is updated: after `saveLoginInfo('X')`, `getLoginInfo()` returns
  // 'X' in place of the test's answer. A name without an answer returns undefined.
  const std::string script =
      "var appServerBase = " + Json(serverBase_).dump() + ";\n"
      "var native = (function () {\n"
      "  var answers = " + answers.dump() + ";\n"
      "  var mirrors = { saveLoginInfo: 'getLoginInfo', setProductListTS: 'getProductListTS' };\n"
      "  var ops = " + ops.dump() + ";\n"
      "  var n = {};\n"
      "  ops.forEach(function (name) {\n"
      "    n[name] = function () {\n"
      "      var args = Array.prototype.slice.call(arguments);\n"
      "      __recordNativeCall(name, JSON.stringify(args));\n"
      "      if (mirrors[name]) answers[mirrors[name]] = args[0];\n"
      "      return answers[name];\n"
      "    };\n"
      "  });\n"
      "  return n;\n"
      "})();\n";
  // Queued after `__recordNativeCall` is installed, since the generated functions call it by that
  // name.
  context->evaluateScriptAsync(script, "recording-native.js");
}

bool PageHarness::waitLoaded() {
  pf::RunLoop::main().runUntil([&] { return recorder_->finished > 0 || recorder_->error != nullptr; }, 60);
  // A failed load and a timeout both give false; `recorder()->error` tells them apart.
  return recorder_->finished > 0;
}

bool PageHarness::waitCall(const std::string& name, std::size_t count) {
  // Counts from the harness's construction, not from this call. Four stock checks that each ask
  // for four categories therefore need counts of 4, 8, 12 and 16.
  return pf::RunLoop::main().runUntil([&] { return log_->callsOf(name).size() >= count; }, 60);
}

std::string PageHarness::eval(const std::string& script) {
  // Held by shared pointer because the answer may arrive after the wait has timed out and this
  // frame is gone. The optional keeps an empty answer distinct from none.
  auto result = std::make_shared<std::optional<std::string>>();
  view_->stringByEvaluatingJavaScriptFromString(script, [result](std::string text) { *result = std::move(text); });
  pf::RunLoop::main().runUntil([&] { return result->has_value(); }, 60);
  return result->value_or("<no answer>");
}

void PageHarness::callPageFunction(const std::string& name, std::vector<pf::Value> arguments) {
  // Returns before the function has run and gives no result, so tests wait for its effect on the
  // page.
  view_->javaScriptContext()->callFunctionAsync(name, std::move(arguments));
}

}  // namespace pages_test
