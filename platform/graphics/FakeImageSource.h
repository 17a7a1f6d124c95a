// pf::FakeImageSource — an image source whose type, frames and properties a
// test sets directly (both GIF delays independently, or none), and which
// counts the frames made from it. Set it up before sharing it; making frames
// is thread-safe.
#pragma once

#include <mutex>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/graphics/ImageSource.h"

namespace pf {

class FakeImageSource : public ImageSource {
 public:
  struct Frame {
    BitmapRef bitmap;
    std::optional<GIFFrameProperties> gif = GIFFrameProperties{};
  };

  explicit FakeImageSource(std::string type = kUTTypeGIF) : type_(std::move(type)) {}

  // Appends a frame: a bitmap (a 1x1 transparent one when null) and its
  // GIF delays (each may be absent).
  void addFrame(BitmapRef bitmap, std::optional<double> delayTime,
                std::optional<double> unclampedDelayTime);
  void addFrame(Frame frame) { frames_.push_back(std::move(frame)); }
  void setLoopCount(std::optional<std::uint32_t> n) { loopCount_ = n; }
  void setType(std::string type) { type_ = std::move(type); }

  // How often createImageAtIndex was called for `index`.
  int imagesMade(std::size_t index) const;
  int totalImagesMade() const;

  std::string type() const override { return type_; }
  std::size_t count() const override { return frames_.size(); }
  ImageSourceProperties properties() const override;
  ImageFrameProperties propertiesAtIndex(std::size_t index) const override;
  BitmapRef createImageAtIndex(std::size_t index) const override;

 private:
  std::string type_;
  std::vector<Frame> frames_;
  std::optional<std::uint32_t> loopCount_;
  mutable Mutex mu_;
  mutable std::vector<int> made_ PF_GUARDED_BY(mu_);
  mutable int total_ PF_GUARDED_BY(mu_) = 0;
};

}  // namespace pf
