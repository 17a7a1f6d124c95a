/*
 * Serves preset frames as an image source and counts the bitmaps handed out. addFrame fills the
 * list that propertiesAtIndex and createImageAtIndex read, while the counters are touched only
 * under mu_. The lock does not cover changes to the list, so setup must end before threads share
 * the object.
 */
#include "platform/graphics/FakeImageSource.h"

namespace pf {

void FakeImageSource::addFrame(BitmapRef bitmap, std::optional<double> delayTime,
                               std::optional<double> unclampedDelayTime) {
  if (!bitmap) bitmap = Bitmap::filled(1, 1, Color::clear());
  frames_.push_back(Frame{std::move(bitmap), GIFFrameProperties{delayTime, unclampedDelayTime}});
}

int FakeImageSource::imagesMade(std::size_t index) const {
  pf::MutexLock lock(mu_);
  // made_ grows only as far as the highest index requested, so anything beyond it counts as 0.
  return index < made_.size() ? made_[index] : 0;
}

int FakeImageSource::totalImagesMade() const {
  pf::MutexLock lock(mu_);
  return total_;
}

ImageSourceProperties FakeImageSource::properties() const {
  ImageSourceProperties p;
  p.gifPresent = type_ == kUTTypeGIF;
  p.gifLoopCount = loopCount_;
  return p;
}

ImageFrameProperties FakeImageSource::propertiesAtIndex(std::size_t index) const {
  ImageFrameProperties p;
  if (index >= frames_.size()) return p;
  p.pixelWidth = frames_[index].bitmap ? frames_[index].bitmap->width() : 0;
  p.pixelHeight = frames_[index].bitmap ? frames_[index].bitmap->height() : 0;
  p.gif = frames_[index].gif;
  return p;
}

BitmapRef FakeImageSource::createImageAtIndex(std::size_t index) const {
  if (index >= frames_.size()) return nullptr;
  pf::MutexLock lock(mu_);
  if (made_.size() <= index) made_.resize(index + 1, 0);
  ++made_[index];
  ++total_;
  return frames_[index].bitmap;
}

}  // namespace pf
