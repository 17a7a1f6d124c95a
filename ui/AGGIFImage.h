// AGGIFImage — an animated GIF held without decoding every frame up front.
//
// The first ten frames are decoded at load. For longer files a sliding window
// keeps only frame 0, the frame last fetched and the ten frames after it
// decoded: each fetch queues the missing frames of the window on the image's
// own serial queue ("com.tovrel.gifreadframe") and turns the fetched entry
// back into a placeholder. The frame list is shared between the caller's
// thread and that queue and guarded by one lock per image.
//
// As an image it answers size, bitmap, scale and orientation from frame 0,
// and duration with the sum of the frame delays. Data that is no GIF, or a
// GIF of one frame, loads as an ordinary still image instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageSource.h"

namespace ui {

class AGGIFImage;
using AGGIFImagePtr = std::shared_ptr<const AGGIFImage>;

class AGGIFImage : public pf::Image {
  struct Passkey {};

 public:
  // How many frames are decoded at load, and ahead of a fetched frame.
  static constexpr std::size_t kFrameWindow = 10;

  // The file `name` directly inside the main bundle's directory; null when
  // it does not exist.
  static pf::ImagePtr imageNamed(const std::string& name);
  // Scale 2 when the file's last path component contains "@2x" in any letter
  // case, else 1.
  static pf::ImagePtr imageWithContentsOfFile(const std::string& path);
  static pf::ImagePtr imageWithData(const pf::ImageData& data, double scale = 1.0);
  // The animated image over `source` (null when there is no source).
  static AGGIFImagePtr initWithCGImageSource(pf::ImageSourcePtr source, double scale);

  AGGIFImage(Passkey, pf::ImageSourcePtr source, double scale);
  ~AGGIFImage() override;

  // Entry `index` of the frame list: the decoded frame, or null for a frame
  // not decoded at the moment (the fetch itself never decodes). Moves the
  // decode window for files of more than ten frames. Any thread.
  pf::ImagePtr getFrameWithIndex(std::size_t index) const;

  std::size_t frameCount() const { return frameDurations_.size(); }
  // A copy of the frame list (null entries are placeholders).
  std::vector<pf::ImagePtr> frameList() const;
  bool isFrameDecoded(std::size_t index) const;
  const std::vector<double>& frameDurations() const { return frameDurations_; }
  double totalDuration() const { return totalDuration_; }
  std::uint32_t loopCount() const { return loopCount_; }
  const pf::ImageSourcePtr& imageSource() const { return source_; }

  // Answered from frame 0.
  pf::Size size() const override;
  pf::BitmapRef bitmap() const override;
  double scale() const override;
  pf::ImageOrientation orientation() const override;
  double duration() const override { return totalDuration_; }

 private:
  // What the decode blocks share with the image: they may outlive it.
  struct Frames {
    pf::ImageSourcePtr source;
    double scale = 1.0;
    pf::Mutex mutex;
    std::vector<pf::ImagePtr> images PF_GUARDED_BY(mutex);
    pf::ImagePtr decode(std::size_t index) const;
  };
  pf::ImagePtr firstFrame() const;

  pf::ImageSourcePtr source_;
  double scale_;
  std::shared_ptr<Frames> frames_;
  std::vector<double> frameDurations_;
  double totalDuration_ = 0;
  std::uint32_t loopCount_ = 0;
  pf::dispatch::QueuePtr readFrameQueue_;
};

}  // namespace ui
