// HUEDemoScanViewController — the authorisation-code scan screen the account
// screens present (invokeScan): the authorisation SDK's scan screen with a
// cancel button, its own reader delegate. The first code read goes to
// HUESDK decodingWithTSC and the screen closes at once; the SDK's answer
// (the result's or the error's "message") comes later in an "OK" alert over
// whatever screen is then on top. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "auth/ScanViewController.h"
#include "platform/uikit/Button.h"

namespace app {

class HUEDemoScanViewController : public auth::ScanViewController,
                                  public auth::ScanViewControllerDelegate {
 public:
  std::string className() const override { return "HUEDemoScanViewController"; }

  void viewDidLoad() override;

  // The "取消" button (null before the view has loaded).
  std::shared_ptr<pf::Button> cancelButton() const { return cancelButton_; }
  // The button's action: dismisses the screen with animation.
  void cancel(pf::Control&) { close(); }
  void close();

  // auth::ScanViewControllerDelegate
  void imagePickerControllerDidFinishPickingMediaWithInfo(auth::ScanViewController& picker,
                                                          const auth::ScanResultInfo& info) override;

 private:
  std::shared_ptr<pf::Button> cancelButton_;
};

}  // namespace app
