/*
 * Adds a cancel button to the SDK's scan screen and handles what the scanner reads. A scan result
 * is reduced to its first symbol's text, handed to the SDK for decoding, and the screen is then
 * dismissed without waiting. Cancelling takes the same close path but sends nothing.
 */
#include "app/screens/HUEDemoScanViewController.h"

#include <optional>
#include <string>

#include "auth/HUESDK.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/UIKitConstants.h"

namespace app {

namespace {

void showMessage(const pf::Value& message) {
  // A missing message still produces an alert, with an empty text.
  const std::string text = message.isNilOrNull() ? std::string() : message.stringValue();
  pf::AlertView::make("", text, nullptr, std::string("OK"))->show();
}

}  // namespace

void HUEDemoScanViewController::viewDidLoad() {
  auth::ScanViewController::viewDidLoad();
  view()->setBackgroundColor(pf::Color::white());
  const pf::Rect screen = pf::Screen::main().bounds();
  cancelButton_ = pf::Button::withType(pf::ButtonType::System);
  // On a 375 by 667 screen the button starts at (275, 587), leaving 20 points to its right and 40
  // below it.
  cancelButton_->setFrame(pf::Rect{screen.size.width - 100, screen.size.height - 80, 80, 40});
  cancelButton_->setTitle(std::string("取消"), pf::ControlState::Normal);
  cancelButton_->addTarget(self<HUEDemoScanViewController>(), &HUEDemoScanViewController::cancel,
                           pf::ControlEvent::TouchUpInside);
  view()->addSubview(cancelButton_);
  setReaderDelegate(std::static_pointer_cast<auth::ScanViewControllerDelegate>(
      self<HUEDemoScanViewController>()));
}

void HUEDemoScanViewController::close() {
  PF_DCHECK_ON_MAIN_THREAD();
  dismissViewController(true, [] { pf::log("消失咯"); });
  pf::log("upInside...");
}

void HUEDemoScanViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    auth::ScanViewController&, const auth::ScanResultInfo& info) {
  // No symbol: an absent text.
  std::optional<std::string> text;
  // Missing results and an empty result set both leave the text absent, and the SDK is still
  // called with it. Symbols after the first are ignored.
  if (auto symbols = info.objectForKey(vsec::kScanReaderControllerResults)) {
    auto first = symbols->begin();
    if (first != symbols->end()) text = (*first)->data();
  }
  // The text is a one-time authorisation code: the log tells that a code was
  // read, never the code itself.
  pf::log("result(" + std::to_string(text ? text->size() : 0) + " bytes)");
  // The answer comes after the screen is gone: nothing of it is kept.
  auth::HUESDK::sharedInstance()->decodingWithTSC(text, [](pf::Value result, pf::ErrorPtr error) {
    // The error takes precedence over any result. If the chosen source is not a dictionary, a null
    // value is passed on to showMessage.
    if (error) {
      showMessage(error->userInfo().isDictionary() ? error->userInfo().get("message") : pf::Value());
    } else {
      showMessage(result.isDictionary() ? result.get("message") : pf::Value());
    }
  });
  close();
}

}  // namespace app
