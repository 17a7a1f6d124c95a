// SDCQRCodeReaderOverlayView — the decoration over the scan screen's camera
// picture: a viewfinder frame, a tip ("将条码放到取景框内，即可自动扫描")
// and a scan line that sweeps down the viewfinder every 1.5 s for as long as
// the overlay exists, plus a row of item views along the bottom.
//
// The layout follows the kind of screen, told by the main screen's current
// mode in pixels: 640 x 960 is the small screen, 640 x 1136 the tall one,
// anything else "other". Pictures from "hue.bundle" (the viewfinder frames
// also from the framework's copy).
//
// The sweep is a view animation on pf::Clock; each one that ends starts the
// next, from the start frame, on a later turn of the main loop. It holds the
// overlay only weakly, so it stops when the overlay goes. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/Button.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/View.h"

namespace auth {

class SDCQRCodeReaderOverlayView : public pf::View {
 public:
  enum class ScreenKind { Small, Tall, Other };

  // initWithFrame: builds the overlay and starts the sweep.
  static std::shared_ptr<SDCQRCodeReaderOverlayView> initWithFrame(const pf::Rect& frame);
  explicit SDCQRCodeReaderOverlayView(const pf::Rect& frame) : pf::View(frame) {}
  std::string className() const override { return "SDCQRCodeReaderOverlayView"; }

  // The kind of the main screen now.
  static ScreenKind currentScreenKind();
  ScreenKind screenKind() const { return kind_; }

  const std::shared_ptr<pf::Label>& lbTip() const { return lbTip_; }
  const std::shared_ptr<pf::ImageView>& viewfinderView() const { return viewfinder_; }
  const std::shared_ptr<pf::ImageView>& scanLineView() const { return scanLine_; }
  // The scan line's frames at the start and at the end of a sweep.
  pf::Rect scanLineStartFrame() const;
  pf::Rect scanLineEndFrame() const;

  // Nothing here creates these: they stay null.
  const std::shared_ptr<pf::Button>& timeBtn() const { return timeBtn_; }
  const std::shared_ptr<pf::Button>& numberBtn() const { return numberBtn_; }
  const std::shared_ptr<pf::Button>& flashBtn() const { return flashBtn_; }

  // One sweep of the scan line to its end frame in 1.5 s.
  void moveNetView();
  // Back to the start frame, and the next sweep.
  void animationRepeat();

  const std::vector<pf::ViewPtr>& items() const { return items_; }
  // Replaces the items and lays them out right to left ending at x 300,
  // 30 apart, their tops 70 above the overlay's bottom.
  void setItems(const std::vector<pf::ViewPtr>& items);

  // The block the time, number and flash buttons call.
  void setClickAction(std::function<void()> action);
  void clickAction(pf::Control& sender);

  // A "transform.translation.y" animation of `view` to `positionY` under
  // the key "position": cumulative, auto-reversing, kept when done.
  static void runSpinAnimationOnView(const pf::ViewPtr& view, double duration, double positionY,
                                     double repeat);

 private:
  void build();

  ScreenKind kind_ = ScreenKind::Other;
  std::shared_ptr<pf::ImageView> viewfinder_;
  std::shared_ptr<pf::Label> lbTip_;
  std::shared_ptr<pf::ImageView> scanLine_;
  std::vector<pf::ViewPtr> items_;
  std::shared_ptr<pf::Button> timeBtn_;
  std::shared_ptr<pf::Button> numberBtn_;
  std::shared_ptr<pf::Button> flashBtn_;
  std::shared_ptr<pf::ImageView> timeImageView_;
  std::shared_ptr<pf::ImageView> numberImageView_;
  std::shared_ptr<pf::Label> timeLabel_;
  std::shared_ptr<pf::Label> numberLabel_;
  std::function<void()> clickAction_;
};

}  // namespace auth
