// YWApi — the SDK's one entry point: registers the app's Yoowa app id, sends
// requests and responses to the Yoowa app, and turns the URLs with which the
// Yoowa app reopens the app into request and response objects for the app's
// delegate.
//
// Five kinds of request travel in a URL of their own ("yoowa://app/<app
// id>/<command>"); every other request or response is an inter-app message
// on the shared pasteboard followed by a URL that only wakes the Yoowa app.
// Replies come back under the app's own scheme (its app id).
//
// A reply URL can be opened by any app: what it carries is a hint for the
// app to check (a payment's outcome against the app's own pending order and
// server), never proof. Query values reach the responses as they stand (not
// percent-decoded), except the card list of a card-package reply.
//
// Class methods only; main thread (no locks, like its callers).
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/ViewController.h"
#include "yoowa/YWApiDelegate.h"
#include "yoowa/YWApiObject.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

class YWApi {
 public:
  static bool registerApp(const Text& appId);
  static bool registerApp(const Text& appId, const Text& description);
  static bool isYWAppInstalled();
  static bool isYWAppSupportApi();
  // The Yoowa app's App Store page (a setting, "YoowaAppInstallURL").
  static std::string getYWAppInstallUrl();
  static std::string getApiVersion() { return "1.5"; }
  static bool openYWApp();
  // The app's URL-opening callbacks pass every URL here. False for a null
  // delegate (nothing is read then).
  static bool handleOpenURL(const std::string& url, const std::shared_ptr<YWApiDelegate>& delegate);
  // Without the Yoowa app, runs the web authorisation instead.
  static bool sendAuthReq(const std::shared_ptr<SendAuthReq>& req,
                          const pf::ViewControllerPtr& viewController,
                          const std::shared_ptr<YWApiDelegate>& delegate);
  static bool sendReq(const std::shared_ptr<BaseReq>& req);
  static bool sendResp(const std::shared_ptr<BaseResp>& resp);

  // -- internal steps, public for the tests of each road --
  // name -> value of a query, as the values stand (see the .cpp for the rules).
  static pf::Dictionary parseURLParams(const std::string& query);
  static bool handleAuthOpenUrl(const std::string& url,
                                const std::shared_ptr<YWApiDelegate>& delegate);
  static bool handlePayOpenUrl(const std::string& url,
                               const std::shared_ptr<YWApiDelegate>& delegate);
  static bool handleAddCardOpenUrl(const std::string& url,
                                   const std::shared_ptr<YWApiDelegate>& delegate);
  static std::optional<pf::URL> packReq(const BaseReq* req);
  static std::optional<pf::URL> packResp(const BaseResp* resp);
  static bool auth(const SendAuthReq* req);
  static bool pay(const PayReq* req);
  static bool openProfile(const JumpToBizProfileReq* req);
  static bool jumpToBizWebview(const JumpToBizWebviewReq* req);
  static bool addCardToYWCardPackageReq(const AddCardToYWCardPackageReq* req);
};

}  // namespace yoowa
