/*
 * Chooses which picture the view's layer shows: the current animation frame, else the highlighted
 * image when highlighted, else the plain one. Changes to the images or flags end in
 * updateContents(), which makes that choice again, and displayLayer() repeats it when called. The
 * frame is worked out from the clock at that moment; no counter is stepped.
 */
#include "platform/uikit/ImageView.h"

#include <cmath>

#include "platform/foundation/Clock.h"

namespace pf {

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image)
    : ImageView(Rect(Point(), image ? image->size() : Size())) {
  // The frame size was read from the image before this move empties the parameter.
  setImage(std::move(image));
}

void ImageView::updateContents() {
  if (isAnimating() && !animationImages_.empty()) {
    layer()->setContents(animationImages_[currentAnimationFrame()]);
  } else if (highlighted_ && highlightedImage_) {
    layer()->setContents(highlightedImage_);
  } else {
    layer()->setContents(image_);
  }
}

void ImageView::setImage(ImagePtr image) {
  image_ = std::move(image);
  updateContents();
}

void ImageView::setHighlightedImage(ImagePtr image) {
  highlightedImage_ = std::move(image);
  updateContents();
}

void ImageView::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  updateContents();
}

void ImageView::setAnimationImages(std::vector<ImagePtr> images) {
  animationImages_ = std::move(images);
  if (animationImages_.empty()) animating_ = false;
  updateContents();
}

void ImageView::startAnimating() {
  if (animationImages_.empty()) return;
  animating_ = true;
  animationStart_ = Clock::monotonic();
  updateContents();
  setNeedsDisplay();
}

void ImageView::stopAnimating() {
  animating_ = false;
  updateContents();
}

bool ImageView::isAnimating() const {
  if (!animating_ || animationImages_.empty()) return false;
  // Zero or less repeats without end. Otherwise the answer turns false by the clock while
  // animating_ stays set, and updateContents() then falls back to a still image.
  if (animationRepeatCount_ <= 0) return true;
  double n = static_cast<double>(animationImages_.size());
  double total = animationDuration_ > 0 ? animationDuration_ : n / 30.0;
  return Clock::monotonic() - animationStart_ < total * animationRepeatCount_;
}

std::size_t ImageView::currentAnimationFrame() const {
  if (!animating_ || animationImages_.empty()) return 0;
  std::size_t n = animationImages_.size();
  double total = animationDuration_ > 0 ? animationDuration_ : static_cast<double>(n) / 30.0;
  double elapsed = Clock::monotonic() - animationStart_;
  if (animationRepeatCount_ > 0 && elapsed >= total * animationRepeatCount_) return n - 1;
  // Six images with no duration set give a total of 0.2 s; at 0.25 s elapsed, within is 0.05 and
  // 0.05 / 0.0333 = 1.5 picks index 1.
  double within = std::fmod(elapsed, total);
  auto index = static_cast<std::size_t>(within / (total / static_cast<double>(n)));
  // Rounding in the division could reach n just before a cycle ends.
  return index < n ? index : n - 1;
}

Size ImageView::sizeThatFits(Size) const {
  ImagePtr shown = image();
  return shown ? shown->size() : Size();
}

bool ImageView::displayLayer(Layer&) {
  updateContents();
  return true;
}

}  // namespace pf
