// BaseOrderViewController — the order change and return screen: page
// `order_changeandreturn_item`, scene tag 9374, bridge protocol JSExportOrder.
//
// The page picks the goods to return and the goods taken in exchange; the
// selections live in lx_ReturnProductList, the exchange goods in the cart.
// Its own fetchCategory and fetchProductWithProductId answer in place of the
// base's operations of the same script names. Loading its view sets the app
// model to "3". The bridge operations run on the web thread, like the base's.
#pragma once

#include <optional>
#include <string>

#include "app/screens/BaseVController.h"
#include "app/screens/EwalletConfirmation.h"
#include "app/screens/JSExportPayment.h"

namespace app {

class JSExportOrder {
 public:
  virtual ~JSExportOrder() = default;

  // {"data": the stored categories and the pseudo category "0" (the user's
  // own packages), sorted by categoryId compared as text, ties kept in order}.
  virtual std::string fetchCategory() = 0;
  // The stored product as a page product object; {} when there is none.
  virtual std::string fetchProductWithProductId(std::optional<std::string> productId) = 0;
  // Builds and keeps the return selection from [{productId}...]; answers it.
  virtual std::string selectReturnProduce(std::optional<std::string> json) = 0;
  // Builds and keeps the exchange selection from {"data": [{productId}...]};
  // answers nothing (the page reads it back with getEditProductListStr).
  virtual void selectReturnProduceList(std::optional<std::string> json) = 0;
  virtual std::string getReturnProductListStr() = 0;
  virtual std::string getEditProductListStr() = 0;
  // The change-order document, pretty-printed: the cart's order lines as
  // changeProductList, the buyer's and seller's user types and the seller's
  // warehouse id (a value that is not set leaves its key out). No text when
  // it cannot be written.
  virtual std::optional<std::string> getSubmitChangeOrder() = 0;

  static const pf::JSExportTable<JSExportOrder>& exportTable();
};

class BaseOrderViewController
    : public BaseVController,
      public JSExportOrder,
      public PaymentOperations<BaseOrderViewController, PaymentScreen::Order>,
      public EwalletConfirmation {
 public:
  std::string className() const override { return "BaseOrderViewController"; }
  std::string pageResource() const override { return "order_changeandreturn_item"; }
  std::uint64_t sceneTag() const override { return 9374; }
  pf::JSExportObject exportObject() override;

  void viewDidLoad() override;
  void webViewDidFinishLoad(pf::WebView& webView) override;

  // ---- JSExportOrder ------------------------------------------------------
  std::string fetchCategory() override;
  std::string fetchProductWithProductId(std::optional<std::string> productId) override;
  std::string selectReturnProduce(std::optional<std::string> json) override;
  void selectReturnProduceList(std::optional<std::string> json) override;
  std::string getReturnProductListStr() override;
  std::string getEditProductListStr() override;
  std::optional<std::string> getSubmitChangeOrder() override;

  // The reply envelope rule (Tools::convertJasonFromInterFace) as this
  // screen applies it to server replies.
  pf::Value convertJasonFromInterFace(const std::string& reply) const;

 protected:
  bool publishesOnViewDidLoad() const override { return true; }
  bool disablesPopGestureOnAppear() const override { return false; }
  EwalletScreen ewalletScreen() const override { return EwalletScreen::Order; }
};

}  // namespace app
