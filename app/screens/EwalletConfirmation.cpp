/*
 * Carries an operation's tag from the page's call to the page's answer. confirmtwice asks the SDK,
 * authorised turns its reply into either a failure alert or a password alert, and
 * clickedButtonAtIndex looks the tag up and calls the page function found. No step stores the
 * operation in the screen: the tag travels in the closures and then on the alert. The screen kind
 * selects the function table, the queue the SDK is asked from and whether a failure ends editing.
 */
#include "app/screens/EwalletConfirmation.h"

#include <array>
#include <memory>
#include <string>

#include "app/screens/BaseVController.h"
#include "app/screens/internal/AuthorisationValues.h"
#include "auth/HUESDK.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/jsc/ScriptCall.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"

namespace app {

namespace {

// Page functions by tag (the index), one table per screen kind; a tag past
// the table has no entry.
constexpr std::array<std::string_view, 5> kPurchaseFunctions = {
    "withrechargeByResult", "netmoney_redrawByResult", "discount_withdrawByResult",
    "purchase_ewallet_online_purchase", "purchase_ewallet_offline_purchase"};
// Tags 0 to 4 match the purchase table; 5 and 6 are added. The position is the tag the page sends,
// so new entries belong at the end.
constexpr std::array<std::string_view, 7> kOrderFunctions = {
    "withrechargeByResult",
    "netmoney_redrawByResult",
    "discount_withdrawByResult",
    "purchase_ewallet_online_purchase",
    "purchase_ewallet_offline_purchase",
    "purchase_ewallet_online",
    "purchase_ewallet_offline"};
constexpr std::array<std::string_view, 4> kMineFunctions = {
    "withrechargeByResult", "netmoney_redrawByResult", "discount_withdrawByResult",
    "discount_transfer"};
// The tags differ from the other order table from 3 on: 3 is purchase_ewallet_online here and
// purchase_ewallet_online_purchase there. Tags 5 and 6 share one function.
constexpr std::array<std::string_view, 7> kDealerOrderFunctions = {
    "withrechargeByResult",    "netmoney_redrawByResult",  "discount_withdrawByResult",
    "purchase_ewallet_online", "purchase_ewallet_offline", "purchase_ewallet",
    "purchase_ewallet"};

template <std::size_t N>
std::optional<std::string_view> lookUp(const std::array<std::string_view, N>& table, std::int64_t tag) {
  // With the four-entry account table, tag 3 gives discount_transfer, while 4 and -1 give nothing.
  if (tag < 0 || static_cast<std::uint64_t>(tag) >= N) return std::nullopt;
  return table[static_cast<std::size_t>(tag)];
}

}  // namespace

std::optional<std::string_view> ewalletPageFunction(EwalletScreen screen, std::int64_t tag) {
  switch (screen) {
    case EwalletScreen::Purchase:
      return lookUp(kPurchaseFunctions, tag);
    case EwalletScreen::Order:
      return lookUp(kOrderFunctions, tag);
    case EwalletScreen::StationMine:
    case EwalletScreen::DealerMine:
      return lookUp(kMineFunctions, tag);
    case EwalletScreen::DealerOrder:
      return lookUp(kDealerOrderFunctions, tag);
  }
  // The switch has no default, so a compiler can warn when a new screen kind is not handled; this
  // return serves values outside the enum.
  return std::nullopt;
}

bool ewalletFailureClosesKeyboard(EwalletScreen screen) {
  return screen == EwalletScreen::Purchase || screen == EwalletScreen::Order;
}

const pf::JSExportTable<JSExportEwallet>& JSExportEwallet::exportTable() {
  static const auto* table = [] {
    // The table is built once and never deleted, so references to it stay valid until the process
    // ends.
    auto* t = new pf::JSExportTable<JSExportEwallet>("JSExportEwallet");
    t->add("confirmtwice:", &JSExportEwallet::confirmtwice);
    return t;
  }();
  return *table;
}

// A cast across to the sibling base class. It throws std::bad_cast if the mix-in is used in a
// class that does not also derive from BaseVController.
BaseVController& EwalletConfirmation::host() { return dynamic_cast<BaseVController&>(*this); }

void EwalletConfirmation::confirmtwice(std::int32_t tag) {
  // The completion keeps the screen until the SDK has answered.
  std::shared_ptr<EwalletConfirmation> screen = host().self<EwalletConfirmation>();
  auto ask = [screen, tag] {
    auth::HUESDK::sharedInstance()->authVithSystemAccount(
        authorisation::systemAccount(), authorisation::systemNo(), kDescription, kBusinessInfo,
        [screen, tag](pf::Value, pf::ErrorPtr error) { screen->authorised(tag, error != nullptr); });
  };
  // The station account screen queues the request, so confirmtwice returns before the SDK is
  // asked; the other kinds ask on the calling thread.
  if (ewalletScreen() == EwalletScreen::StationMine) {
    pf::dispatch::async(pf::dispatch::mainQueue(), std::move(ask));
  } else {
    ask();
  }
}

void EwalletConfirmation::authorised(std::int32_t tag, bool failed) {
  if (failed) {
    pf::AlertView::make("", kNotBoundMessage, nullptr, std::string("OK"))->show();
    if (ewalletFailureClosesKeyboard(ewalletScreen())) {
      if (pf::Window* window = pf::Application::shared().keyWindow()) window->endEditing(true);
    }
    return;
  }
  auto alert = pf::AlertView::make(kPasswordTitle, "", host().self<EwalletConfirmation>(),
                                   std::string("取消"), {"确定"});
  // The alert carries the tag until the button press, where it selects the page function.
  alert->setTag(tag);
  // The style must come first, because it gives the alert the text field fetched next. Secure
  // entry then hides what is typed in that plain field.
  alert->setAlertViewStyle(pf::AlertViewStyle::PlainTextInput);
  if (auto field = alert->textFieldAtIndex(0)) {
    field->setPlaceholder(kPasswordPlaceholder);
    field->setSecureTextEntry(true);
  }
  alert->show();
}

void EwalletConfirmation::clickedButtonAtIndex(pf::AlertView& alert, std::int64_t index) {
  if (index != alert.firstOtherButtonIndex()) return;
  auto field = alert.textFieldAtIndex(0);
  const std::string password = field ? field->text() : std::string();
  // The password itself never reaches the log.
  if (ewalletScreen() == EwalletScreen::DealerOrder) pf::log("密码:******");
  const auto function = ewalletPageFunction(ewalletScreen(), alert.tag());
  if (!function) return;
  auto webView = host().webOne();
  if (!webView) return;
  // For example, tag 3 on a DealerMine screen calls discount_transfer with the password as its
  // argument.
  webView->stringByEvaluatingJavaScriptFromString(pf::scriptCall(*function, {pf::Value(password)}) + ";");
}

}  // namespace app
