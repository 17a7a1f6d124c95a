// The remembered user name and password of the login page.
//
// The user name is the user default "userName". The password is a keychain
// item, never a user default: a password that an earlier version left under
// "passWord" in the defaults moves into the keychain the next time it is
// read. Only the bundle's own login page gets the password back; the same
// screen showing any other page (a link, the app server) gets the user name
// alone.
#include <filesystem>
#include <system_error>

#include "app/model/NSString+XSX.h"
#include "app/screens/AppDelegate.h"
#include "app/screens/LoginViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/Keychain.h"

namespace app {

namespace {

constexpr const char* kUserNameKey = "userName";
constexpr const char* kPassWordKey = "passWord";

// The keychain item of the remembered password.
std::string passwordService() {
  std::string id = pf::Bundle::main().bundleIdentifier();
  return (id.empty() ? std::string("brenoxa") : id) + ".login";
}

std::optional<std::string> loadPassword() {
  pf::Data secret;
  const pf::OSStatus status =
      pf::Keychain::standard().findGenericPassword(passwordService(), kPassWordKey, &secret);
  if (status == pf::errSecSuccess) return std::string(secret.begin(), secret.end());
  if (status != pf::errSecItemNotFound) pf::log("login: remembered password unreadable (" + std::to_string(status) + ")");
  return std::nullopt;
}

bool storePassword(const std::optional<std::string>& password) {
  auto& keychain = pf::Keychain::standard();
  const std::string service = passwordService();
  if (!password) {
    const pf::OSStatus s = keychain.deleteGenericPassword(service, kPassWordKey);
    return s == pf::errSecSuccess || s == pf::errSecItemNotFound;
  }
  const pf::Data secret(password->begin(), password->end());
  pf::OSStatus s = keychain.updateGenericPassword(service, kPassWordKey, secret);
  if (s == pf::errSecItemNotFound) s = keychain.addGenericPassword(service, kPassWordKey, secret);
  if (s == pf::errSecDuplicateItem) s = keychain.updateGenericPassword(service, kPassWordKey, secret);
  if (s != pf::errSecSuccess) pf::log("login: password not remembered (" + std::to_string(s) + ")");
  return s == pf::errSecSuccess;
}

// A password left in the defaults in the clear goes into the keychain (unless
// one is there already) and out of the defaults.
void moveClearPassword() {
  auto& defaults = pf::UserDefaults::standard();
  pf::Value clear = defaults.objectForKey(kPassWordKey);
  if (clear.isNil()) return;
  if (clear.isString() && !loadPassword() && !storePassword(clear.string())) return;
  defaults.removeObject(kPassWordKey);
  defaults.synchronize();
}

bool isBundleLoginPage(const std::optional<pf::URL>& url) {
  if (!url || !url->isFileURL()) return false;
  const std::string page = pf::Bundle::main().pathForResource("login", "html", "HTML/html");
  if (page.empty()) return false;
  std::error_code a, b;
  const auto want = std::filesystem::weakly_canonical(page, a);
  const auto got = std::filesystem::weakly_canonical(url->path(), b);
  return !a && !b && want == got;
}

}  // namespace

bool LoginViewController::shouldStartLoadWithRequest(pf::WebView& webView,
                                                     const pf::net::URLRequest& request,
                                                     pf::WebViewNavigationType type) {
  // Decided before anything of the new page runs.
  showsLoginPage_ = isBundleLoginPage(request.url());
  return BaseVController::shouldStartLoadWithRequest(webView, request, type);
}

void LoginViewController::webViewDidFinishLoad(pf::WebView& webView) {
  BaseVController::webViewDidFinishLoad(webView);
  // The shell that sign-in shows next; prefetching again is a no-op.
  AppDelegate::prefetchTabImages();
}

std::string LoginViewController::loadUserNameAndPwd() {
  auto& defaults = pf::UserDefaults::standard();
  pf::Value answer = pf::Value::dictionary();
  pf::Value name = defaults.objectForKey(kUserNameKey);
  if (!name.isNil()) answer.set(kUserNameKey, name);
  moveClearPassword();
  if (showsLoginPage_) {
    if (auto password = loadPassword()) answer.set(kPassWordKey, *password);
  }
  return XSX::dictToJsonString(answer);
}

void LoginViewController::saveUserNameAndPwd(std::optional<std::string> userName,
                                             std::optional<std::string> passWord) {
  auto& defaults = pf::UserDefaults::standard();
  defaults.setObject(kUserNameKey, userName ? pf::Value(*userName) : pf::Value());
  defaults.synchronize();
  if (storePassword(passWord) && !defaults.objectForKey(kPassWordKey).isNil()) {
    defaults.removeObject(kPassWordKey);
    defaults.synchronize();
  }
}

}  // namespace app
