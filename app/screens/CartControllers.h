// Two shopping-cart screens that nothing opens: StationViewControllerThree
// (bridge protocols JSExportDealerOrder and the empty JSExportThree) and
// DealerViewControllerThree (no bridge protocol: its page reaches none of its
// operations). Plain controllers, not page screens: no crash scene tag, no
// script-error capture, none of the common page operations.
//
// Each shows the page `shoppingcart` in its web view with bouncing off, and
// when the page has loaded publishes itself as `native` (only into pages of
// the bundle or the app server, as the page screens do). Each disables the
// navigation controller's pop gesture whenever it appears. Main thread,
// except the bridge operations, which run on the web thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/screens/OrderVariantControllers.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/JSExport.h"
#include "platform/uikit/ViewController.h"
#include "platform/webview/WebView.h"

namespace app {

class JSExportThree {
 public:
  virtual ~JSExportThree() = default;
  static const pf::JSExportTable<JSExportThree>& exportTable();
};

// The frame both cart screens share.
class ShoppingCartController : public pf::ViewController, public pf::WebViewDelegate {
 public:
  static constexpr const char* kPageResource = "shoppingcart";

  std::shared_ptr<pf::WebView> webOne() const { return webOne_.lock(); }
  std::shared_ptr<pf::JSContext> context() const { return context_; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void webViewDidFinishLoad(pf::WebView& webView) override;

  // The two operations both cart screens have (calculateForJS and showNav).
  void handleFactorialCalculateWithNumber(std::optional<std::string> number);
  void showNav();

  // Makes a screen of the named class, titles it and pushes it (animated) on
  // the navigation controller. A name that is no known screen class does
  // nothing.
  void pushViewController(const std::string& className, const std::string& title);

 protected:
  // `native` as the page sees it.
  virtual pf::JSExportObject exportObject() = 0;
  virtual bool logsPagePath() const { return false; }

 private:
  std::weak_ptr<pf::WebView> webOne_;
  std::shared_ptr<pf::JSContext> context_;
};

class StationViewControllerThree : public ShoppingCartController,
                                   public JSExportDealerOrder,
                                   public JSExportThree {
 public:
  std::string className() const override { return "StationViewControllerThree"; }
  void handleFactorialCalculateWithNumber(std::optional<std::string> number) override {
    ShoppingCartController::handleFactorialCalculateWithNumber(std::move(number));
  }
  void showNav() override { ShoppingCartController::showNav(); }

 protected:
  pf::JSExportObject exportObject() override;
  bool logsPagePath() const override { return true; }
};

class DealerViewControllerThree : public ShoppingCartController {
 public:
  std::string className() const override { return "DealerViewControllerThree"; }

 protected:
  pf::JSExportObject exportObject() override;
};

}  // namespace app
