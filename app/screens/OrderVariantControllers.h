// Two variants of the order change and return screen that no tab set, screen
// or operation opens: StationOrderController (bridge protocol
// JSExportStationOrder) and DealerOrderController (JSExportDealerOrder). Both
// show the page `order_changeandreturn_item`, answer every operation of
// JSExportOrder through their base, and disable the pop gesture each time
// they appear.
//
// StationOrderController loads the page a second time when its view loads
// and publishes `native` into that load's context; when the page has loaded
// it only sets the app model to "3". DealerOrderController also loads the
// page again, and when it has loaded publishes `native` and sets the app
// model to "3"; its e-wallet confirmation hands the password to its own
// page functions (EwalletScreen::DealerOrder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/screens/BaseOrderViewController.h"

namespace app {

class JSExportStationOrder {
 public:
  virtual ~JSExportStationOrder() = default;
  virtual void showNav() = 0;
  virtual void log(std::optional<std::string> text) = 0;
  virtual std::int64_t getLoginType() = 0;
  static const pf::JSExportTable<JSExportStationOrder>& exportTable();
};

// Also the protocol of the station cart screen (CartControllers.h).
class JSExportDealerOrder {
 public:
  virtual ~JSExportDealerOrder() = default;
  // Script name calculateForJS.
  virtual void handleFactorialCalculateWithNumber(std::optional<std::string> number) = 0;
  virtual void showNav() = 0;
  static const pf::JSExportTable<JSExportDealerOrder>& exportTable();
};

class StationOrderController : public BaseOrderViewController, public JSExportStationOrder {
 public:
  std::string className() const override { return "StationOrderController"; }
  pf::JSExportObject exportObject() override;

  void viewDidLoad() override;
  void webViewDidFinishLoad(pf::WebView& webView) override;

  void showNav() override;
  // In place of the page-screen base's operations of these names.
  void log(std::optional<std::string> text) override;
  std::int64_t getLoginType() override;

 protected:
  bool disablesPopGestureOnAppear() const override { return true; }
};

class DealerOrderController : public BaseOrderViewController, public JSExportDealerOrder {
 public:
  std::string className() const override { return "DealerOrderController"; }
  pf::JSExportObject exportObject() override;

  void viewDidLoad() override;
  void webViewDidFinishLoad(pf::WebView& webView) override;

  // The screen has no calculation of its own: the page's call does nothing.
  void handleFactorialCalculateWithNumber(std::optional<std::string> number) override;
  void showNav() override;
  void log(std::optional<std::string> text) override;
  std::int64_t getLoginType() override;

 protected:
  bool disablesPopGestureOnAppear() const override { return true; }
  EwalletScreen ewalletScreen() const override { return EwalletScreen::DealerOrder; }
};

}  // namespace app
