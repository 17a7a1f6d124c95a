// The check for a newer application version: one GET to the app server at
// start-up, the update alert, and the store link of its first button.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/AppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "ui/OVProgressHUD.h"

namespace app {

namespace {

// Appended to the base URL with no separator, so the AppServerBaseURL setting has to end in "/":
// without it the host name or last path part would run straight into "service".
constexpr const char* kVersionPath = "service/appservice/version/lastestVersion?platform=ios";
constexpr std::chrono::seconds kVersionTimeout{10};

}  // namespace

// Shows the progress HUD, sends the request and returns at once; the reply goes on to
// handleVersionReply and from there to checkAppUpdate. Once the HUD is up, each way out has to
// dismiss it, on failure as well as on success, or it would stay over the application.
void AppDelegate::VersionButton() {
  PF_DCHECK_ON_MAIN_THREAD();
  std::string text = pf::Settings::string("AppServerBaseURL") + kVersionPath;
  std::optional<pf::URL> url = pf::URL::parse(pf::url::addPercentEscapes(text, "", ""));
  ui::OVProgressHUD::showInfoWithStatus("请稍候");
  if (!url) {
    pf::log("version check: the app server base URL is not a URL");
    ui::OVProgressHUD::dismiss();
    return;
  }
  // Local caches are bypassed because a stored reply could still name the previous version and
  // hide a newer one.
  pf::net::URLRequest request(*url, pf::net::CachePolicy::ReloadIgnoringLocalCacheData,
                              kVersionTimeout);
  request.setHTTPMethod("GET");
  // The request can stay open until its time-out, so the callback holds the delegate weakly and
  // does not prolong its life.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The callback is delivered on the main queue because it touches the HUD and leads to
  // checkAppUpdate, which insists on the main thread.
  pf::net::URLConnection::sendAsynchronousRequest(
      request, pf::OperationQueue::mainQueue(),
      [weak](const std::optional<pf::net::URLResponse>&, const std::optional<std::string>& body,
             const pf::ErrorPtr& error) {
        auto self = weak.lock();
        // No body (no connection, time-out) or a body that is no JSON object
        // ends the check without an alert.
        pf::Value reply;
        // The body is parsed only while the delegate is alive. A dictionary in `reply` therefore
        // implies a non-null `self`, which the call to handleVersionReply after the check relies
        // on.
        if (self && !error && body && !body->empty()) {
          reply = pf::JSONSerialization::read(*body);
        }
        if (!reply.isDictionary()) {
          if (self) pf::log("version check: no usable reply");
          ui::OVProgressHUD::dismiss();
          return;
        }
        self->handleVersionReply(reply);
      });
}

void AppDelegate::handleVersionReply(const pf::Value& reply) {
  pf::Value data = reply.get("resData");
  if (data.isNull()) {
    pf::log("version check: no version data");
    ui::OVProgressHUD::dismiss();
    return;
  }
  pf::Value version = data.get("version");
  std::optional<std::string> serverVersion;
  // A version sent as anything but text, such as the number 2, leaves serverVersion empty;
  // checkAppUpdate then finds no equality and goes on to the alert.
  if (version.isString()) serverVersion = version.string();
  bool forceUpdate = data.get("forceUpdate").boolValue();
  // Only what the check uses: reply bodies are not logged.
  pf::logf("version check: server version %s, forced %d",
           serverVersion ? serverVersion->c_str() : "(null)", forceUpdate ? 1 : 0);
  checkAppUpdate(serverVersion, forceUpdate);
  ui::OVProgressHUD::dismiss();
}

// Returns silently only when both versions are known and identical. With "2.0" installed, a server
// answer of "2.0" ends here, while "2.0.0" or even "1.9" brings up the alert.
void AppDelegate::checkAppUpdate(const std::optional<std::string>& serverVersion,
                                 bool forceUpdate) {
  PF_DCHECK_ON_MAIN_THREAD();
  pf::Value info = pf::Bundle::main().infoDictionary();
  pf::logf("%s", info.description().c_str());
  pf::Value local = info.get("CFBundleShortVersionString");
  std::optional<std::string> localVersion;
  if (local.isString()) localVersion = local.string();
  // Text equality, not an order: any difference offers the update.
  if (serverVersion && localVersion && *serverVersion == *localVersion) return;
  pf::logf("新版本%s，当前版本%s", serverVersion ? serverVersion->c_str() : "(null)",
           localVersion ? localVersion->c_str() : "(null)");
  std::vector<std::string> others;
  // Button 0 leads to the store. An optional update adds a second button, index 1, that merely
  // closes the alert; a forced one offers button 0 alone.
  if (!forceUpdate) others.push_back("知道了");
  auto alert = pf::AlertView::make("请更新marvosta", "", shared_from_this(), "前往更新", others);
  // Remembered before the alert is shown, so that didDismissWithButtonIndex can tell this alert
  // from others. The member is a weak reference and does not keep the alert alive.
  updateAlert_ = alert;
  alert->show();
}

void AppDelegate::didDismissWithButtonIndex(pf::AlertView& alert, std::int64_t index) {
  std::shared_ptr<pf::AlertView> update = updateAlert_.lock();
  // Compares object identity, not titles: a dismissal of some other alert, or one arriving after
  // the update alert is gone, is ignored.
  if (!update || update.get() != &alert) return;
  // Forgotten before the button is looked at, so one alert is acted on at most once.
  updateAlert_.reset();
  if (index != 0) return;
  std::string store = pf::Settings::string("AppStoreURL");
  // With no AppStoreURL configured, the first button just closes the alert.
  if (!store.empty()) pf::Application::shared().openURL(store);
}

}  // namespace app
