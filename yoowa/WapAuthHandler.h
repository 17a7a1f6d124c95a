// WapAuthHandler — authorisation without the Yoowa app: presents the Yoowa
// open platform's mobile-check page in a modal page with a cancel button,
// answers the hand-back URL ("<app id>://wapoauth?...") with which that page
// reopens the app by loading the authorise page, and ends the flow when the
// authorisation reply arrives (the facade calls endWapAuth) or the user
// cancels (the delegate gets a SendAuthResp with errCode -2).
//
// One flow at a time; a new start ends the old one. Each flow draws a new
// uid from a cryptographic generator (the pages bind their steps to it).
// The pages' base URL is the setting "YoowaOpenPlatformURL". Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/ViewController.h"
#include "yoowa/YWApiDelegate.h"
#include "yoowa/YWApiObject.h"
#include "yoowa/YWUIWebViewControll.h"

namespace yoowa {

class WapAuthHandler : public YWUIWebViewControllDelegate,
                       public std::enable_shared_from_this<WapAuthHandler> {
 public:
  static constexpr const char* kTitle = "Yoowa登录";
  static constexpr const char* kCancelTitle = "取消";
  static constexpr const char* kDefaultOpenPlatformURL = "https://open.yoowa.com";

  // The runtime's one handler.
  static std::shared_ptr<WapAuthHandler> shareWapAuthHandlerInstance();

  // Always true: starts a flow (ending a running one first).
  bool beginWapAuth(const std::shared_ptr<SendAuthReq>& req, const pf::ViewControllerPtr& currentVC,
                    const Text& appId, const std::shared_ptr<YWApiDelegate>& delegate);
  // True when `url` is the hand-back URL of the running flow (with a query
  // after the prefix) and the authorise page is being loaded.
  bool handleWapOAuthOpenUrl(const std::string& url);
  // False when no flow runs; else dismisses the page and ends the flow.
  bool endWapAuth();
  // The cancel button.
  void cancelWapOAuth();
  std::string getMobileCheckUrl() const;
  std::shared_ptr<YWUIWebViewControll> getWebViewController();
  void onHiddenLeftBar() override;
  void onShowLeftBar() override;
  // Ends the flow and drops the page without a response.
  void onCancelOAuthWebView();
  static pf::Dictionary parseURLParams(const std::string& query);

  bool isRunning() const { return running_; }
  std::uint64_t uid() const { return timeStamp_; }

 private:
  std::shared_ptr<pf::BarButtonItem> makeCancelButton();
  static void dismiss(const std::shared_ptr<YWUIWebViewControll>& page, bool animated,
                      std::function<void()> completion);
  std::string openPlatformURL() const;

  std::shared_ptr<YWUIWebViewControll> webViewController_;
  Text appId_;
  std::uint64_t timeStamp_ = 0;
  std::shared_ptr<SendAuthReq> sendAuthReq_;
  std::weak_ptr<YWApiDelegate> delegate_;
  bool running_ = false;
};

}  // namespace yoowa
