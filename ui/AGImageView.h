// AGImageView — an image view that plays an AGGIFImage frame by frame in
// step with the display refresh, and behaves as a plain image view for any
// other image.
//
// Each display-link tick adds its duration (at most one second) to the time
// the current frame has been shown and moves on as many frames as that time
// covers; a frame not decoded yet is skipped by the drawing, which keeps the
// previous one. The GIF's loop count is honoured: when the last loop ends the
// view stops on the last frame. The link lives while the view is in a
// superview: after removal it is invalidated on the next turn of the main
// loop. Main thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "platform/uikit/DisplayLink.h"
#include "platform/uikit/ImageView.h"
#include "ui/AGGIFImage.h"

namespace ui {

class AGImageView : public pf::ImageView {
 public:
  static constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

  explicit AGImageView(const pf::Rect& frame = pf::Rect());
  std::string className() const override { return "AGImageView"; }

  // The animated image when one is set, else the still image.
  pf::ImagePtr image() const override;
  void setImage(pf::ImagePtr image) override;
  void startAnimating() override;
  void stopAnimating() override;
  bool isAnimating() const override;
  void setHighlighted(bool highlighted) override;
  pf::Size sizeThatFits(pf::Size size) const override;
  bool displayLayer(pf::Layer& layer) override;
  void didMoveToWindow() override;
  void didMoveToSuperview() override;

  // The link, made on demand while the view is in a superview and plays an
  // animated image; without a superview any link is invalidated and null
  // returned.
  std::shared_ptr<pf::DisplayLink> displayLink();
  // The display link's callback.
  void changeKeyframe(pf::DisplayLink& link);

  // The mode of the main run loop the link runs in (the common modes when
  // unset).
  const std::string& runLoopMode() const;
  void setRunLoopMode(const std::string& mode);

  AGGIFImagePtr animatedImage() const { return animatedImage_; }
  double accumulator() const { return accumulator_; }
  std::size_t currentFrameIndex() const { return currentFrameIndex_; }
  pf::ImagePtr currentFrame() const { return currentFrame_; }
  std::uint64_t loopCountdown() const { return loopCountdown_; }

 private:
  std::string runLoopMode_;
  std::shared_ptr<pf::DisplayLink> displayLink_;
  AGGIFImagePtr animatedImage_;
  double accumulator_ = 0;
  std::size_t currentFrameIndex_ = 0;
  pf::ImagePtr currentFrame_;
  std::uint64_t loopCountdown_ = 0;
};

}  // namespace ui
