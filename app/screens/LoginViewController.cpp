// The login screen's life, its `login` function and the operations that take
// the sign-in's results (signed-in state, member or station, categories, the
// product-list time stamp).
#include "app/screens/LoginViewController.h"

#include "Zod/crashhandler/CrashReporter.h"
#include "app/Tools.h"
#include "app/model/CategoryM.h"
#include "app/model/MemberM.h"
#include "app/model/NSString+XSX.h"
#include "app/model/PCategory.h"
#include "app/model/WorkStationM.h"
#include "app/model/lx_Category.h"
#include "app/model/lx_DealerOrStation.h"
#include "app/screens/AppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

namespace app {

namespace {

// The one key behind getProductListTS and setProductListTS; if its text changes, a stamp stored
// under the old text is no longer found and the page is answered "0".
constexpr const char* kTSKey = "TS";

}  // namespace

const pf::JSExportTable<JSExportLogin>& JSExportLogin::exportTable() {
  // Built by the first call and kept for the life of the process: the local static is initialised
  // once even when threads race, and the table is never deleted, so the returned reference stays
  // valid.
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportLogin>("JSExportLogin");
    // Script names follow from the keyword names with the colons dropped, so "saveProduct:" is
    // called as saveProduct. The last entry has two keyword parts and therefore passes its script
    // name explicitly.
    t->add("log:", &JSExportLogin::log)
        .add("saveProduct:", &JSExportLogin::saveProduct)
        .add("saveAndLoadCategory:", &JSExportLogin::saveAndLoadCategory)
        .add("saveLoginUser:", &JSExportLogin::saveLoginUser)
        .add("saveLoginInfo:", &JSExportLogin::saveLoginInfo)
        .add("getLoginInfo", &JSExportLogin::getLoginInfo)
        .add("getProductListTS", &JSExportLogin::getProductListTS)
        .add("setProductListTS:", &JSExportLogin::setProductListTS)
        .add("setLoginType:", &JSExportLogin::setLoginType)
        .add("saveUserInfo:", &JSExportLogin::saveUserInfo)
        .add("saveStationInfo:", &JSExportLogin::saveStationInfo)
        .add("loadUserNameAndPwd", &JSExportLogin::loadUserNameAndPwd)
        .add("saveUserNameAndPwd:withPwd:", &JSExportLogin::saveUserNameAndPwd,
             "saveUserNameAndPwd");
    return t;
  }();
  return *table;
}

// ---- The road to the tab shell ----------------------------------------------

void LoginViewController::pageDidFinishLoad(pf::JSContext& context) {
  // The function captures nothing, not even the screen: it finds the delegate anew at each call,
  // so it holds no pointer to a controller that the tab shell may replace.
  context.setFunction("login", [](pf::JSContext& c, const pf::JSValue&,
                                  const std::vector<pf::JSValue>& arguments) {
    // A text argument as the bridge converts one: nothing for undefined and
    // null, the script's ToString for anything else.
    std::string text;
    // With login(), login(undefined) or login(null) the text stays empty, and roleForLogin decides
    // the role from "". A number is converted, so login(2) passes "2".
    if (!arguments.empty() && !arguments[0].isUndefined() && !arguments[0].isNull()) {
      text = arguments[0].toString();
    }
    if (auto delegate = AppDelegate::app()) {
      delegate->setupViewControllers(AppDelegate::roleForLogin(text));
    } else {
      pf::log("login: no application delegate");
    }
    return c.undefinedValue();
  });
}

// Answers nothing in three cases: the resource is not in the bundle, its bytes cannot be read, or
// they are not valid UTF-8. Callers get either the whole text or no text.
std::optional<std::string> LoginViewController::loadJsFile(const std::string& name) {
  const std::string path = pf::Bundle::main().pathForResource(name, "js", "www/js");
  if (path.empty()) return std::nullopt;
  auto bytes = pf::FileManager::readFile(path);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!pf::text::isValidUtf8(text)) return std::nullopt;
  return text;
}

// ---- Signed-in state ----------------------------------------------------------

void LoginViewController::log(std::optional<std::string> text) {
  pf::log(text ? *text : std::string("(null)"));
}

void LoginViewController::saveLoginUser(std::optional<std::string> user) {
  // A missing user is stored as a nil value, while the crash reporter gets an empty id, so later
  // reports do not keep the previous user's id.
  Tools::setLoginUser(user ? pf::Value(*user) : pf::Value());
  zod::CrashReporter::sharedInstance().setUserId(user.value_or(""));
}

void LoginViewController::saveLoginInfo(std::optional<std::string> json) {
  Tools::setLoginInfo(json.value_or(""));
}

std::optional<std::string> LoginViewController::getLoginInfo() {
  pf::Value info = Tools::getLoginInfo();
  // Both nil and null count as no login info, so the page gets no value instead of a text made
  // from a null.
  if (info.isNil() || info.isNull()) return std::nullopt;
  return info.stringValue();
}

void LoginViewController::setLoginType(double type) {
  // The script's number arrives as a double and is stored as such; readers take its integerValue,
  // as the log line does: 2.0 is logged as "str2".
  pf::Value value(type);
  lx_DealerOrStation::getInstance()->setLoginType(value);
  pf::log("str" + std::to_string(value.integerValue()));
}

std::string LoginViewController::getProductListTS() {
  auto& defaults = pf::UserDefaults::standard();
  // Checked before the read, so an absent or blank stamp gives the page the text "0" and not an
  // empty string.
  if (XSX::isEmply(defaults.objectForKey(kTSKey))) return "0";
  return defaults.stringForKey(kTSKey);
}

void LoginViewController::setProductListTS(std::optional<std::string> ts) {
  auto& defaults = pf::UserDefaults::standard();
  defaults.setObject(kTSKey, ts ? pf::Value(*ts) : pf::Value());
  defaults.synchronize();
}

// ---- Member, station and categories --------------------------------------------
// Each replacement is one save of the calling thread's context: the old
// records go only together with the new one being stored.

void LoginViewController::saveUserInfo(std::optional<std::string> reply) {
  // A missing reply is parsed as empty text, so the replacement is still called with whatever the
  // conversion makes of "".
  MemberM::replaceLoginUserInfo(Tools::convertJasonFromInterFace(reply.value_or("")));
}

void LoginViewController::saveStationInfo(std::optional<std::string> reply) {
  WorkStationM::replaceLoginStationInfo(Tools::convertJasonFromInterFace(reply.value_or("")));
}

// The reply is written to the store first and then read back, so both the answer and the shared
// category list reflect what was really stored, not what the server sent.
std::string LoginViewController::saveAndLoadCategory(std::optional<std::string> reply) {
  pf::Value payload = Tools::convertJasonFromInterFace(reply.value_or(""));
  CategoryM::replaceAllDataInDB(payload);
  pf::Value stored = CategoryM::fetchAllDataFromDB();
  // If the read gives no list, an empty one takes its place: the shared list is then emptied and
  // the page still gets an array under "data".
  if (!stored.isArray()) stored = pf::Value::array();

  // Native code gets PCategory objects through the shared lx_Category, while the page gets the
  // stored values themselves; both are made from the same read, in the same order.
  pf::Value records = pf::Value::array();
  for (std::size_t i = 0; i < stored.count(); ++i) {
    auto category = std::make_shared<PCategory>();
    category->initWithAttributes(stored.at(i));
    records.push(pf::Value(std::static_pointer_cast<pf::Object>(category)));
  }
  lx_Category::getInstance()->setCategoryArray(records);

  std::string answer = XSX::dictToJsonString(pf::Value::dictionary({{"data", stored}}));
  // The categories themselves are the server's reply: only their number goes
  // to the log.
  pf::log(" saveAndLoadCategory == " + std::to_string(stored.count()) + " categories");
  return answer;
}

}  // namespace app
