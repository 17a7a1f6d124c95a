/*
 * Plays an AGGIFImage by letting a display link drive an accumulator of elapsed time, and hands
 * other images to the base image view. setImage chooses between the two by the type and frame
 * count of the image, and animatedImage_ then decides which branch the other methods take. Each
 * tick reaches changeKeyframe, which moves currentFrameIndex_ on, picks currentFrame_ and asks for
 * a redraw; displayLayer then puts that frame on the layer. Pausing and resuming the link is what
 * stops and starts playback, so it depends on the view having a superview.
 */
#include "ui/AGImageView.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"

namespace ui {

AGImageView::AGImageView(const pf::Rect& frame) : ImageView(frame) { currentFrameIndex_ = 0; }

pf::ImagePtr AGImageView::image() const {
  if (animatedImage_) return animatedImage_;
  return ImageView::image();
}

void AGImageView::setImage(pf::ImagePtr image) {
  // Compares with the animated image when one is set, so setting the same GIF again neither
  // restarts it nor resets its position.
  if (image == this->image()) return;
  // Must come before animatedImage_ changes, because stopAnimating looks at it to choose between
  // the link and the base view's animation.
  stopAnimating();
  currentFrameIndex_ = 0;
  loopCountdown_ = 0;
  accumulator_ = 0;
  auto gif = std::dynamic_pointer_cast<const AGGIFImage>(image);
  if (gif && gif->frameCount() > 0) {
    ImageView::setImage(gif->isFrameDecoded(0) ? gif->getFrameWithIndex(0) : nullptr);
    // Drops the previous GIF's frame, which displayLayer would otherwise put on the layer for the
    // new one.
    currentFrame_.reset();
    animatedImage_ = gif;
    loopCountdown_ = gif->loopCount() != 0 ? gif->loopCount() : kEndless;
    startAnimating();
  } else {
    animatedImage_.reset();
    layer()->setContents(nullptr);
    ImageView::setImage(std::move(image));
  }
  layer()->setNeedsDisplay();
}

void AGImageView::startAnimating() {
  if (!animatedImage_) {
    ImageView::startAnimating();
    return;
  }
  if (isAnimating()) return;
  loopCountdown_ = animatedImage_->loopCount() != 0 ? animatedImage_->loopCount() : kEndless;
  // Without a superview displayLink() gives null and nothing starts; didMoveToWindow calls this
  // again once the view has a window.
  if (auto link = displayLink()) link->setPaused(false);
}

void AGImageView::stopAnimating() {
  if (!animatedImage_) {
    ImageView::stopAnimating();
    return;
  }
  loopCountdown_ = 0;
  if (auto link = displayLink()) link->setPaused(true);
}

bool AGImageView::isAnimating() const {
  return ImageView::isAnimating() || (displayLink_ && !displayLink_->isPaused());
}

void AGImageView::setHighlighted(bool highlighted) {
  if (animatedImage_) return;
  ImageView::setHighlighted(highlighted);
}

pf::Size AGImageView::sizeThatFits(pf::Size) const {
  pf::ImagePtr shown = image();
  return shown ? shown->size() : pf::Size();
}

bool AGImageView::displayLayer(pf::Layer& layer) {
  if (animatedImage_ && animatedImage_->frameCount() > 0) {
    // A frame not decoded yet leaves the previous one on screen.
    if (currentFrame_) layer.setContents(currentFrame_);
    return true;
  }
  return ImageView::displayLayer(layer);
}

std::shared_ptr<pf::DisplayLink> AGImageView::displayLink() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!superview()) {
    if (displayLink_) displayLink_->invalidate();
    displayLink_.reset();
    return nullptr;
  }
  if (!displayLink_ && animatedImage_) {
    displayLink_ = pf::DisplayLink::create(self<AGImageView>(), &AGImageView::changeKeyframe);
    displayLink_->addToRunLoop(pf::RunLoop::main(), runLoopMode());
  }
  return displayLink_;
}

const std::string& AGImageView::runLoopMode() const {
  return runLoopMode_.empty() ? pf::RunLoop::kCommonModes : runLoopMode_;
}

void AGImageView::setRunLoopMode(const std::string& mode) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (mode == runLoopMode()) return;
  stopAnimating();
  if (displayLink_) {
    // Removal needs the mode the link was added with, so runLoopMode_ is replaced after this and
    // not before.
    displayLink_->removeFromRunLoop(pf::RunLoop::main(), runLoopMode());
    displayLink_->addToRunLoop(pf::RunLoop::main(), mode);
  }
  runLoopMode_ = mode;
  startAnimating();
}

void AGImageView::changeKeyframe(pf::DisplayLink& link) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!animatedImage_) return;
  std::size_t count = animatedImage_->frameCount();
  if (currentFrameIndex_ >= count) return;
  const auto& durations = animatedImage_->frameDurations();
  // A slow tick never counts for more than a second.
  accumulator_ += std::min(link.duration(), 1.0);
  // Time left over is carried to the next tick. With frames of 0.1 s and a tick of 0.25 s, the
  // loop moves on two frames and keeps about 0.05 s.
  while (accumulator_ >= durations[currentFrameIndex_]) {
    accumulator_ -= durations[currentFrameIndex_];
    if (++currentFrameIndex_ >= count) {
      // A loop count of 2 goes to 1 at the first wrap and to 0 at the second, which stops playback
      // with currentFrame_ still holding the last frame.
      if (--loopCountdown_ == 0) {
        stopAnimating();
        return;
      }
      currentFrameIndex_ = 0;
    }
    currentFrameIndex_ = std::min(currentFrameIndex_, count - 1);
    currentFrame_ = animatedImage_->getFrameWithIndex(currentFrameIndex_);
    layer()->setNeedsDisplay();
  }
}

void AGImageView::didMoveToWindow() {
  ImageView::didMoveToWindow();
  if (window()) {
    startAnimating();
    return;
  }
  std::weak_ptr<AGImageView> weak = self<AGImageView>();
  // Waits for a later turn of the main loop and checks the window again, so a view that is merely
  // moved from one window to another keeps playing.
  pf::RunLoop::main().perform([weak] {
    if (auto view = weak.lock(); view && !view->window()) view->stopAnimating();
  });
}

void AGImageView::didMoveToSuperview() {
  ImageView::didMoveToSuperview();
  if (superview()) {
    displayLink();
    return;
  }
  std::weak_ptr<AGImageView> weak = self<AGImageView>();
  pf::RunLoop::main().perform([weak] {
    // displayLink() invalidates the link if the view still has no superview by then, and leaves it
    // alone if it was added again.
    if (auto view = weak.lock()) view->displayLink();
  });
}

}  // namespace ui
