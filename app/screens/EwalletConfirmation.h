// The e-wallet confirmation of the paying screens (`confirmtwice`): the
// authorisation SDK first confirms the operation for the signed-in account on
// this device; then the user types the e-wallet password into a secure alert,
// and the password goes to the page function that the operation's tag names
// on this kind of screen.
//
// Screens mix EwalletConfirmation in and name their kind. The screen is the
// delegate of its own password alert. The SDK answers on the main queue, so
// both alerts and the button press run on the main thread; the page function
// is evaluated in the screen's own web view (webOne), also when the call came
// from a page shown in the payment web view. The typed text reaches the page
// function as its one string argument, written as a script literal: whatever
// it holds, it cannot change what the script does, and it is never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/jsc/JSExport.h"
#include "platform/uikit/AlertView.h"

namespace app {

class BaseVController;

// The screen kinds, each with its own tag table and rules.
enum class EwalletScreen {
  Purchase,     // station and dealer purchase screens
  Order,        // the order change and return screen
  StationMine,  // asks the SDK from the main queue
  DealerMine,
  DealerOrder,  // the order screen variant that no road opens
};

// The page function a confirmed password goes to for `tag` on `screen`;
// nothing when the tag has no entry (negative, or past the table).
std::optional<std::string_view> ewalletPageFunction(EwalletScreen screen, std::int64_t tag);

// Whether a failed authorisation closes the keyboard (ends editing in the key
// window): on the purchase and order screens, not on the account screens.
bool ewalletFailureClosesKeyboard(EwalletScreen screen);

// `confirmtwice` as the paying screens' protocols declare it.
class JSExportEwallet {
 public:
  virtual ~JSExportEwallet() = default;
  // Starts the confirmation for the operation `tag` and returns at once; the
  // page hears back only through its page function.
  virtual void confirmtwice(std::int32_t tag) = 0;
  static const pf::JSExportTable<JSExportEwallet>& exportTable();
};

// The confirmation road; mixed into a BaseVController subclass.
class EwalletConfirmation : public JSExportEwallet, public pf::AlertViewDelegate {
 public:
  // Any thread (the page's call arrives on the web thread).
  void confirmtwice(std::int32_t tag) override;
  // The password alert's buttons (main thread): "确定" hands the field's text
  // to the tag's page function; "取消" does nothing.
  void clickedButtonAtIndex(pf::AlertView& alert, std::int64_t index) override;

  // The texts of the road.
  static constexpr const char* kNotBoundMessage = "请绑定安全盾";
  static constexpr const char* kPasswordTitle = "请输入密码";
  static constexpr const char* kPasswordPlaceholder = "请输入电子钱包密码";
  static constexpr const char* kDescription = "安全盾认证";
  static constexpr const char* kBusinessInfo = "安全盾发起认证";

 protected:
  virtual EwalletScreen ewalletScreen() const = 0;

 private:
  // The SDK's answer, on the main thread.
  void authorised(std::int32_t tag, bool failed);
  BaseVController& host();
};

}  // namespace app
