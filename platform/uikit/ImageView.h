// pf::ImageView — shows an image (UIImageView), or plays a list of frames.
//
// The image becomes the layer's contents (the highlighted image while
// highlighted). With animationImages set, startAnimating() plays them: the
// frame shown is chosen from pf::Clock time since the start, each frame
// lasting animationDuration / count (1/30 s each when the duration is 0),
// for animationRepeatCount loops (0: forever); currentAnimationFrame() tells
// which, and a snapshot shows it.
#pragma once

#include <vector>

#include "platform/graphics/Image.h"
#include "platform/uikit/View.h"

namespace pf {

class ImageView : public View {
 public:
  explicit ImageView(const Rect& frame = Rect());
  explicit ImageView(ImagePtr image);  // frame of the image's size at the origin
  std::string className() const override { return "UIImageView"; }

  virtual ImagePtr image() const { return image_; }
  virtual void setImage(ImagePtr image);
  ImagePtr highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(ImagePtr image);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);

  const std::vector<ImagePtr>& animationImages() const { return animationImages_; }
  void setAnimationImages(std::vector<ImagePtr> images);
  double animationDuration() const { return animationDuration_; }
  void setAnimationDuration(double d) { animationDuration_ = d; }
  int animationRepeatCount() const { return animationRepeatCount_; }
  void setAnimationRepeatCount(int n) { animationRepeatCount_ = n; }
  virtual void startAnimating();
  virtual void stopAnimating();
  virtual bool isAnimating() const;
  // Index of the frame of animationImages shown now (0 when not animating).
  std::size_t currentAnimationFrame() const;

  Size sizeThatFits(Size size) const override;
  // Puts the frame or image to show into the layer (the display pass).
  bool displayLayer(Layer& layer) override;

 protected:
  void updateContents();

 private:
  ImagePtr image_;
  ImagePtr highlightedImage_;
  bool highlighted_ = false;
  std::vector<ImagePtr> animationImages_;
  double animationDuration_ = 0;
  int animationRepeatCount_ = 0;
  bool animating_ = false;
  double animationStart_ = 0;
};

}  // namespace pf
