#include "auth/HUEConfirmViewController.h"

#include <array>

#include "auth/HUESDK.h"
#include "auth/HUE_NetAPIManager.h"
#include "auth/internal/HUEImages.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Screen.h"

namespace auth {

namespace {

constexpr double kBarHeight = 60;
constexpr double kIconCentreX = 40;
constexpr double kFirstIconCentreY = 160;
constexpr double kIconGap = 15;

std::shared_ptr<pf::Label> centredLabel(const std::string& text, double fontSize, pf::Point centre) {
  auto label = std::make_shared<pf::Label>();
  label->setText(text);
  label->setFont(pf::Font::systemFont(fontSize));
  label->sizeToFit();
  label->setCenter(centre);
  return label;
}

std::shared_ptr<pf::Button> barButton(const std::string& title, const pf::Rect& frame, pf::Color background) {
  auto button = std::make_shared<pf::Button>(frame);
  button->setTitle(title, pf::ControlState::Normal);
  button->titleLabel()->setFont(pf::Font::systemFont(18));
  button->setTitleColor(pf::Color::white(), pf::ControlState::Normal);
  button->setTitleColor(pf::Color::white(0.5, 0.5), pf::ControlState::Highlighted);
  button->setBackgroundColor(background.withAlpha(0.6));
  return button;
}

// The "message" entry of a refusal's reply; "" for a transport failure.
std::string messageOf(const pf::ErrorPtr& error) {
  if (!error) return std::string();
  const pf::Value message = error->userInfo().get("message");
  return message.isString() || message.isNumber() ? message.stringValue() : std::string();
}

}  // namespace

void HUEConfirmViewController::viewDidLoad() {
  pf::ViewController::viewDidLoad();
  view()->setBackgroundColor(pf::Color::groupTableViewBackground());
  configInfoView();
  configBottomView();
}

std::optional<std::string> HUEConfirmViewController::currentOneTimeCode() const {
  return HUESDK::sharedInstance()->TOKEN();
}

std::optional<std::string> HUEConfirmViewController::requestText(const char* key) const {
  const pf::Value value = pushNotiObj_.get(key);
  if (value.isString() || value.isNumber()) return value.stringValue();
  return std::nullopt;
}

void HUEConfirmViewController::configInfoView() {
  PF_DCHECK_ON_MAIN_THREAD();
  const pf::Size screen = pf::Screen::main().bounds().size;
  const double W = screen.width, H = screen.height;

  infoView_ = std::make_shared<pf::View>(pf::Rect(0, 0, W, H - kBarHeight));
  infoView_->setBackgroundColor(pf::Color::clear());
  view()->addSubview(infoView_);

  infoView_->addSubview(centredLabel("操作确认", 20, pf::Point(W / 2, 80)));
  infoView_->addSubview(centredLabel("HUE官网", 22, pf::Point(W / 2, 120)));

  struct Row {
    const char* image;
    const char* key;
  };
  static constexpr std::array<Row, 4> kRows{{
      {"vov_hue_account.png", "systemAccount"},
      {"vov_hue_device.png", "deviceName"},
      {"vov_hue_location.png", "clientIp"},
      {"vov_hue_time.png", "createTime"},
  }};
  double lastIconBottom = 0;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    auto icon = std::make_shared<pf::ImageView>(internal::hueImage(kRows[i].image));
    const pf::Size size = icon->frame().size;
    // The first icon is centred at y 160; each later one starts 15 below the
    // bottom of the one before.
    const double top = i == 0 ? kFirstIconCentreY - size.height / 2 : lastIconBottom + kIconGap;
    icon->setFrame(pf::Rect(kIconCentreX - size.width / 2, top, size.width, size.height));
    lastIconBottom = top + size.height;
    infoView_->addSubview(icon);
    infoView_->addSubview(
        centredLabel(requestText(kRows[i].key).value_or(""), 16, pf::Point(W / 2, icon->center().y)));
  }

  auto message = std::make_shared<pf::Label>();
  message->setNumberOfLines(0);
  message->setText(requestText("message").value_or(""));
  pf::TextAttributes measuring;
  measuring.font = pf::Font::systemFont(18);
  const pf::Size fits =
      pf::boundingRectForText(message->text(), pf::Size(W - 20, 1300),
                              pf::StringDrawing::UsesLineFragmentOrigin | pf::StringDrawing::UsesFontLeading,
                              measuring)
          .size;
  message->setFrame(pf::Rect(0, lastIconBottom + 10, fits.width + 15, fits.height + 5));
  message->setCenter(pf::Point(W / 2, message->center().y));
  infoView_->addSubview(message);
}

void HUEConfirmViewController::configBottomView() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (bottomView_) return;
  const pf::Size screen = pf::Screen::main().bounds().size;
  const double W = screen.width, H = screen.height;

  bottomView_ = std::make_shared<pf::View>(pf::Rect(0, H - kBarHeight, W, kBarHeight));
  bottomView_->setBackgroundColor(pf::Color::clear());
  view()->addSubview(bottomView_);

  confirmButton_ = barButton("确认", pf::Rect(0, 0, W / 2, kBarHeight), pf::Color::green());
  confirmButton_->addTarget(self<HUEConfirmViewController>(), &HUEConfirmViewController::confirmBtnClicked,
                            pf::ControlEvent::TouchUpInside);
  bottomView_->addSubview(confirmButton_);

  cancelButton_ = barButton("拒绝", pf::Rect(W / 2, 0, W / 2, kBarHeight), pf::Color::magenta());
  cancelButton_->addTarget(self<HUEConfirmViewController>(), &HUEConfirmViewController::cancelBtnClicked,
                           pf::ControlEvent::TouchUpInside);
  bottomView_->addSubview(cancelButton_);
}

void HUEConfirmViewController::setButtonsEnabled(bool enabled) {
  if (confirmButton_) confirmButton_->setEnabled(enabled);
  if (cancelButton_) cancelButton_->setEnabled(enabled);
}

void HUEConfirmViewController::confirmBtnClicked(pf::Control&) {
  PF_DCHECK_ON_MAIN_THREAD();
  // One answer per request: a second press waits for this one's outcome.
  setButtonsEnabled(false);
  auto screen = self<HUEConfirmViewController>();
  HUE_NetAPIManager::sharedManager()->request_RarizozCheckPassHUEConfirmWithBlock(
      currentOneTimeCode(), requestText("transactionId"), requestText("systemAccount"), requestText("systemNo"),
      std::string(), [screen](pf::Value, pf::ErrorPtr error) { screen->finish("交易成功", "确认失败", error); });
}

void HUEConfirmViewController::cancelBtnClicked(pf::Control&) {
  PF_DCHECK_ON_MAIN_THREAD();
  setButtonsEnabled(false);
  auto screen = self<HUEConfirmViewController>();
  HUE_NetAPIManager::sharedManager()->request_RarizozCheckPassHUECancelWithBlock(
      requestText("transactionId"), requestText("systemAccount"), requestText("systemNo"), std::string(),
      [screen](pf::Value, pf::ErrorPtr error) { screen->finish("交易失败", "取消失败", error); });
}

void HUEConfirmViewController::finish(const std::string& successTitle, const std::string& failureTitle,
                                      const pf::ErrorPtr& error) {
  setButtonsEnabled(true);
  auto alert = error ? pf::AlertView::make(failureTitle, messageOf(error), self<HUEConfirmViewController>(),
                                           std::string("Cancel"), {"OK"})
                     : pf::AlertView::make(successTitle, std::string(), self<HUEConfirmViewController>(),
                                           std::string("Cancel"), {"OK"});
  alert->show();
  dismissViewController(true);
}

}  // namespace auth
