// BaseVController — the common frame of every page screen: a controller
// showing one HTML page of the bundle (type "html", directory "HTML/html") in
// a web view and publishing itself into the page's script context as the
// global `native`, together with the operations of JSExportBase.
//
// Screen life (main thread):
//   viewDidLoad    makes the web view, loads the page resource as a file URL,
//                  turns off bouncing; some screens publish `native` at once
//                  (publishesOnViewDidLoad).
//   viewDidAppear  disables the navigation controller's pop gesture (screens
//                  of the tab shell).
//   before every load the web view asks for (also a link, a reload, a
//                  redirect): the crash reporter's scene tag, then script-error
//                  capture with injection; the load is always allowed.
//   load started   `native` published into the new page's context, so the
//                  page's first script sees it.
//   load finished  the context kept in context(), `native` published again,
//                  then the screen's extras (pageDidFinishLoad).
// `native` goes only into pages from the bundle or from the configured app
// server's origin; any other page (a link the server sent) gets none, and a
// page redirected elsewhere loses it.
//
// The bridge operations run on the web thread (see JSExportBase); whatever
// they must do to views is handed to the main queue, never waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/screens/JSExportBase.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/jsc/JSContext.h"
#include "platform/uikit/ViewController.h"
#include "platform/webview/WebView.h"

namespace app {

class BaseVController : public pf::ViewController,
                        public pf::WebViewDelegate,
                        public JSExportBase {
 public:
  BaseVController() = default;
  std::string className() const override { return "BaseVController"; }

  // ---- The screen table ---------------------------------------------------
  // The page resource's name ("" for none) and the crash scene tag.
  virtual std::string pageResource() const { return {}; }
  virtual std::uint64_t sceneTag() const { return 0; }
  // `native` as this screen's page sees it: the tables of the screen's own
  // protocol first, then those of its bases (the first to give a script name
  // keeps it).
  virtual pf::JSExportObject exportObject();

  // The page's web view (held by the view tree) and the script context taken
  // when the page last finished loading. Main thread.
  std::shared_ptr<pf::WebView> webOne() const { return webOne_.lock(); }
  std::shared_ptr<pf::JSContext> context() const { return context_; }
  // A view laid over the screen (a payment view) went and `shown` is what
  // shows now: the screen's own web view, or a payment view beneath the one
  // that went. context() is that page's (null while it still loads; its
  // load's end sets it), so no page that left the screen stays reachable
  // through it. Main thread.
  void pageShowsAgain(const std::shared_ptr<pf::WebView>& shown);
  // When the page last finished loading (pf::Clock::monotonic() seconds; 0
  // before it first has). Main thread.
  double pageFinishedAt() const { return pageFinishedAt_; }

  // ---- Controller and web view callbacks ---------------------------------
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void didReceiveMemoryWarning() override;
  bool shouldStartLoadWithRequest(pf::WebView& webView, const pf::net::URLRequest& request,
                                  pf::WebViewNavigationType type) override;
  void webViewDidStartLoad(pf::WebView& webView) override;
  void webViewDidFinishLoad(pf::WebView& webView) override;

  // ---- JSExportBase -------------------------------------------------------
  std::string getJsonAddress() override;
  std::string getAddresskey() override;
  void hideNavBar() override;
  void showNavBar() override;
  void log(std::optional<std::string> text) override;
  std::optional<std::string> getLoginInfo() override;
  std::string saveAndLoadProductTemplate(std::optional<std::string> reply) override;
  std::int64_t getLoginType() override;
  std::string fetchCategory() override;
  std::string fetchProductByCategory(std::optional<std::string> categoryId) override;
  std::string fetchProductByCategoryWithOutCheck(std::optional<std::string> categoryId) override;
  void fetchProductBySelected(std::optional<std::string> cart) override;
  std::string fetchCacheProductList_product() override;
  std::string fetchCacheProductList_package() override;
  std::string getUserInfo(std::optional<std::string> unused) override;
  std::string getStationInfo() override;
  void saveWareHouse(std::optional<std::string> json) override;
  std::string getWareHouse() override;
  std::string checkProductResult(std::optional<std::string> reply) override;
  std::string checkstock() override;
  void clearPurchaseCache() override;
  void showLogin() override;
  std::optional<std::string> getAppModel() override;

  // ---- Shared by the screens ----------------------------------------------
  // {"productList": the category's stored products that the last stock check
  // returned, priced by it} as compact JSON text; read in the calling
  // thread's store context.
  static std::string productsPricedByStockCheck(const std::string& categoryId);

  // The app server whose pages may see `native` (its scheme, host and port
  // count). Defaults to the setting "AppServerBaseURL"; start-up sets the one
  // it uses. Any thread.
  static void setAppServerBaseURL(std::string url);
  static std::string appServerBaseURL();
  // Is `url` a page of the bundle or of the app server's origin?
  static bool mayPublishNativeTo(const std::optional<pf::URL>& url);
  // Lets the bundle's pages reach that app server as their own origin, as
  // the phone's web view did (pf::WebView::setAppServerURLSource); done by
  // each screen that loads one. Any thread.
  static void letPagesReachAppServer();

  // What showLogin does (the application delegate's road back to a new login
  // screen); run on the main queue. Any thread.
  static void setShowLoginHandler(std::function<void()> handler);

 protected:
  // The login, order and station account screens also publish when the view
  // has loaded.
  virtual bool publishesOnViewDidLoad() const { return false; }
  // The screens of the tab shell disable the pop gesture when they appear.
  virtual bool disablesPopGestureOnAppear() const { return true; }
  // The login and account screens turn off text selection and the callout.
  virtual bool evaluatesStyleScripts() const { return false; }
  // The screen's own extras once `native` is in the finished page.
  virtual void pageDidFinishLoad(pf::JSContext& context) { (void)context; }

  // Publishes `native` into `context` when `url` may have it.
  void publishNative(const std::shared_ptr<pf::JSContext>& context, const std::optional<pf::URL>& url);
  // Runs `fn` with this screen on the main queue (nothing if it is gone).
  void onMain(std::function<void(BaseVController&)> fn);

 private:
  std::weak_ptr<pf::WebView> webOne_;
  std::shared_ptr<pf::JSContext> context_;
  double pageFinishedAt_ = 0;
};

}  // namespace app
