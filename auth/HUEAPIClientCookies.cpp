// The client's cookie operations: the shared cookie storage archived into
// the user defaults, and the base URL's cookies dropped. Cookie values are
// secrets: the log lines show names and places only.
#include "auth/HUEAPIClient.h"
#include "auth/HUEGlobalConf.h"
#include "auth/internal/HUELogMask.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPCookieStorage.h"

namespace auth {
namespace {

constexpr const char* kSessionCookiesKey = "sessionCookies";

std::string cookieText(const pf::net::HTTPCookie& cookie) {
  return "<NSHTTPCookie name:" + cookie.name + " value:*** domain:" + cookie.domain + " path:" + cookie.path + ">";
}

}  // namespace

void HUEAPIClient::saveCookieData() {
  const std::vector<pf::net::HTTPCookie> cookies = pf::net::HTTPCookieStorage::sharedHTTPCookieStorage().cookies();
  pf::Value list = pf::Value::array();
  for (const pf::net::HTTPCookie& cookie : cookies) {
    internal::logLine(__func__, __LINE__, "\nSave cookie: \n====================\n" + cookieText(cookie));
    list.push(cookie.properties());
  }
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  defaults.setObject(kSessionCookiesKey, pf::Value(pf::KeyedArchiver::archive(list)));
  defaults.synchronize();
}

void HUEAPIClient::removeCookieData() {
  if (auto url = pf::URL::parse(HUEGlobalConf::sharedInstance().kNetPath_Code_Base())) {
    auto& storage = pf::net::HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const pf::net::HTTPCookie& cookie : storage.cookiesForURL(*url)) {
      internal::logLine(__func__, __LINE__, "\nDelete cookie: \n====================\n" + cookieText(cookie));
      storage.deleteCookie(cookie);
    }
  }
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  defaults.removeObject(kSessionCookiesKey);
  defaults.synchronize();
}

}  // namespace auth
