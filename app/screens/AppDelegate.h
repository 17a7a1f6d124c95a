// AppDelegate — the application delegate: the start-up sequence, the check
// for a newer version, the window with the login screen, the role's tab
// shell that replaces it after sign-in, the road back to a new login screen,
// and the hand-off of incoming URLs to the Yoowa SDK.
//
// Start-up, the lifecycle and URL callbacks and the alert callbacks run on
// the main thread. setupViewControllers and showLogin may be called from any
// thread (the login page's `login` and a page's `showLogin` come from the web
// thread): screens are made on the main thread (at once there, else through
// the main queue, never waited for), and the shell's root replacement is
// always queued, after its tab images are set.
//
// The delegate is owned by the application (pf::Application::main or
// launch); app() reaches it from anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "yoowa/YWApiDelegate.h"

namespace pf {
class WebView;
}

namespace ui {
class TKTabBarController;
}

namespace app {

class LoginViewController;
class PayFields;

class AppDelegate : public pf::ApplicationDelegate,
                    public yoowa::YWApiDelegate,
                    public pf::AlertViewDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  // The role texts that setupViewControllers takes.
  static constexpr const char* kRoleDealer = "Dealer";
  static constexpr const char* kRoleStation = "Station";

  AppDelegate() = default;

  // The shared application's delegate when it is an AppDelegate, else null.
  // Any thread.
  static std::shared_ptr<AppDelegate> app();

  // The role of the text the login page hands to `login`: exactly 6 UTF-16
  // units is a service station, anything else (the empty text too) a dealer.
  static std::string roleForLogin(const std::string& loginText);

  // ---- pf::ApplicationDelegate (main thread) ------------------------------
  // The start-up sequence; always true.
  bool didFinishLaunching(pf::Application& application, const pf::Value& options) override;
  void willResignActive(pf::Application&) override {}
  void didEnterBackground(pf::Application&) override {}
  void willEnterForeground(pf::Application&) override {}
  void didBecomeActive(pf::Application&) override {}
  // Cleans up the store stack.
  void willTerminate(pf::Application& application) override;
  // Both hand the URL to the Yoowa SDK with this delegate and answer its result.
  bool openURL(pf::Application& application, const std::string& url,
               const std::string& sourceApplication, const pf::Value& annotation) override;
  bool handleOpenURL(pf::Application& application, const std::string& url) override;
  std::shared_ptr<pf::Window> window() const override;

  // ---- Version check (main thread) ----------------------------------------
  // Sends the version request; the reply is handled later on the main queue.
  void VersionButton();
  // Shows the update alert unless `serverVersion` is the same text as the
  // bundle's short version; a forced update offers one button.
  void checkAppUpdate(const std::optional<std::string>& serverVersion, bool forceUpdate);
  // Button 0 of the update alert opens the store page.
  void didDismissWithButtonIndex(pf::AlertView& alert, std::int64_t index) override;

  // ---- Shell (any thread) -------------------------------------------------
  // Builds the four-tab shell of `role` ("Dealer" exactly: the dealer's
  // screens, any other text the service station's), queues the replacement
  // of the window's root on the main queue and sets the tab images before
  // that runs.
  void setupViewControllers(const std::string& role);
  // The tab images "indexd<i>" (selected) and "index<i>" of each tab item.
  void customizeTabBarForController(ui::TKTabBarController& controller);
  // Starts decoding those images off the calling thread, for the shell after
  // sign-in: the login screen asks once its page has loaded, so that the
  // decoding does not compete with start-up for the processor.
  static void prefetchTabImages();
  // The navigation bar's appearance.
  void customizeInterface();
  // A new login screen becomes the window's root (on the main queue), and
  // the window key and visible.
  void showLogin();

  // ---- Yoowa Pay (AppDelegatePay.cpp; main thread) ---------------------------
  // Pays the pending payment document with Yoowa, for the payment web view
  // `view`: the order payment (purchase and order screens) or the e-wallet
  // recharge (account screens). The unified order runs on a queue of its own
  // (it blocks up to 5 s); then, on the main thread, the signed request opens
  // the Yoowa app and `view` becomes the payment web view, or an alert says
  // why nothing was sent.
  void sendPay_demo(std::shared_ptr<pf::WebView> view);
  void sendIwalletPay(std::shared_ptr<pf::WebView> view);
  // Yoowa's reply. Only a PayResp counts, and only while a pay request sent
  // by this process is pending, once: success loads the app server's Yoowa
  // callback page into the payment web view (the server decides whether the
  // payment happened); a cancel or a failure is alerted. Either way the
  // delegate lets go of the view (paymentWebView() null).
  void onResp(const std::shared_ptr<yoowa::BaseResp>& resp) override;
  // An alert with `title`, `msg` and the one button "OK".
  void alert(const std::string& title, const std::string& msg);
  std::shared_ptr<pf::WebView> paymentWebView() const PF_EXCLUDES(mutex_);
  bool isPayPending() const PF_EXCLUDES(mutex_);

  // ---- Properties ---------------------------------------------------------
  std::shared_ptr<LoginViewController> loginViewController() const PF_EXCLUDES(mutex_);
  pf::ManagedObjectContextPtr appDefaultContext() const PF_EXCLUDES(mutex_);

 private:
  void installPayHandlers();
  void startPayment(bool wallet, std::shared_ptr<pf::WebView> view);
  // `request` null: nothing to send, `failure` says why.
  void sendPayRequest(const PayFields* request, const std::string& failure,
                      std::shared_ptr<pf::WebView> view) PF_EXCLUDES(mutex_);
  void handleVersionReply(const pf::Value& reply);

  mutable pf::Mutex mutex_;
  std::shared_ptr<pf::Window> window_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<LoginViewController> loginViewController_ PF_GUARDED_BY(mutex_);
  pf::ManagedObjectContextPtr appDefaultContext_ PF_GUARDED_BY(mutex_);
  // The view of the last pay request sent, while its reply is due, and
  // whether it is. Let go once the reply came: from then on the screen it
  // lies over keeps it as long as it shows.
  std::shared_ptr<pf::WebView> paymentWebView_ PF_GUARDED_BY(mutex_);
  bool payPending_ PF_GUARDED_BY(mutex_) = false;
  // The update alert on screen, so that its dismissal alone opens the store.
  std::weak_ptr<pf::AlertView> updateAlert_;
};

}  // namespace app
