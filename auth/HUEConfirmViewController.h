// HUEConfirmViewController — shows one confirmation request pushed by the
// authorisation service (who wants to act, from which device and address,
// when, and the service's message) and lets the user accept ("确认") or
// refuse ("拒绝") it. Accepting answers with the current one-time code.
// The answer is reported in an alert ("交易成功", "确认失败", "交易失败",
// "取消失败") with the buttons "Cancel" and "OK", and the screen dismisses
// itself; a host sets pushNotiObj and presents the screen modally.
//
// From a press until its answer arrives both buttons are disabled, so one
// request is answered once. Layout in points from the main screen's size;
// pictures from "hue.bundle" (then the framework's copy). Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/ViewController.h"

namespace auth {

class HUEConfirmViewController : public pf::ViewController, public pf::AlertViewDelegate {
 public:
  std::string className() const override { return "HUEConfirmViewController"; }

  // The pushed request, a dictionary: "systemAccount", "deviceName",
  // "clientIp", "createTime", "message" are shown; "transactionId",
  // "systemAccount", "systemNo" go into the answer.
  const pf::Value& pushNotiObj() const { return pushNotiObj_; }
  void setPushNotiObj(pf::Value obj) { pushNotiObj_ = std::move(obj); }

  // The upper area with the request's details and the bar with the two
  // buttons (null before the view has loaded).
  const pf::ViewPtr& InfoView() const { return infoView_; }
  const pf::ViewPtr& bottomView() const { return bottomView_; }

  bool captchaNeeded() const { return captchaNeeded_; }
  void setCaptchaNeeded(bool on) { captchaNeeded_ = on; }
  const std::shared_ptr<pf::Button>& loginBtn() const { return loginBtn_; }
  const std::shared_ptr<pf::ActivityIndicatorView>& activityIndicator() const { return activityIndicator_; }
  const std::shared_ptr<pf::ImageView>& iconUserView() const { return iconUserView_; }
  const std::shared_ptr<pf::ImageView>& bgBlurredView() const { return bgBlurredView_; }

  void viewDidLoad() override;
  // Builds the information area.
  void configInfoView();
  // Builds the button bar, once.
  void configBottomView();

  // Button actions.
  void confirmBtnClicked(pf::Control& sender);
  void cancelBtnClicked(pf::Control& sender);
  void goToCannotLoginWithIndex(std::int64_t index) { (void)index; }

 protected:
  // The one-time code the accept answer carries: the shared facade's
  // current code. While there is none the accept fails without a request
  // and its alert reports the failure. Tests put a code of their own.
  virtual std::optional<std::string> currentOneTimeCode() const;

 private:
  std::optional<std::string> requestText(const char* key) const;
  void setButtonsEnabled(bool enabled);
  void finish(const std::string& successTitle, const std::string& failureTitle, const pf::ErrorPtr& error);

  pf::Value pushNotiObj_;
  pf::ViewPtr infoView_;
  pf::ViewPtr bottomView_;
  std::shared_ptr<pf::Button> confirmButton_;
  std::shared_ptr<pf::Button> cancelButton_;
  bool captchaNeeded_ = false;
  std::shared_ptr<pf::Button> loginBtn_;
  std::shared_ptr<pf::ActivityIndicatorView> activityIndicator_;
  std::shared_ptr<pf::ImageView> iconUserView_;
  std::shared_ptr<pf::ImageView> bgBlurredView_;
};

}  // namespace auth
