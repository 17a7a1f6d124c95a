/*
 * Loads GIFs of two or more frames as animated images and hands other data to the still image
 * loader. Loading goes from name to path to bytes to image source; the constructor then reads the
 * delays but decodes only the first frames. From there fetching drives decoding: getFrameWithIndex
 * returns what the list holds and queues the missing frames after it, and the queued blocks store
 * their results in the shared Frames under its mutex.
 */
#include "ui/AGGIFImage.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/foundation/Bundle.h"
#include "platform/graphics/ImageCodec.h"

namespace ui {

namespace {

// The frame's delay: the unclamped delay, else (when that is not above 0)
// the clamped one; delays under 0.02 s (single precision) last 0.1 s.
double frameDelay(const pf::ImageFrameProperties& props) {
  double d = 0;
  if (props.gif && props.gif->unclampedDelayTime) {
    d = *props.gif->unclampedDelayTime;
    if (d <= 0 && props.gif->delayTime) d = *props.gif->delayTime;
  }
  // The limit lies just under 0.02, so 0.02 held in single precision (about 0.0199999996) is kept,
  // while 0.01 becomes 0.1.
  if (d < 0.01999988079071045) d = 0.1;
  return d;
}

std::string lowercase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// Needs no lock: source and scale are set in the constructor before any block is queued and stay
// unchanged.
pf::ImagePtr AGGIFImage::Frames::decode(std::size_t index) const {
  return pf::Image::withBitmap(source->createImageAtIndex(index), scale, pf::ImageOrientation::Up);
}

pf::ImagePtr AGGIFImage::imageNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  // Empty when there is no such file in the bundle's directory.
  std::string path = pf::Bundle::main().pathForResource(name, "");
  if (path.empty()) return nullptr;
  return imageWithContentsOfFile(path);
}

pf::ImagePtr AGGIFImage::imageWithContentsOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  pf::ImageData data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  double scale = lowercase(last).find("@2x") != std::string::npos ? 2.0 : 1.0;
  return imageWithData(data, scale);
}

pf::ImagePtr AGGIFImage::imageWithData(const pf::ImageData& data, double scale) {
  if (data.empty()) return nullptr;
  pf::ImageSourcePtr source = pf::ImageSource::createWithData(data);
  if (source && source->type() == pf::kUTTypeGIF && source->count() >= 2) {
    return initWithCGImageSource(std::move(source), scale);
  }
  return pf::Image::withData(data, scale);
}

AGGIFImagePtr AGGIFImage::initWithCGImageSource(pf::ImageSourcePtr source, double scale) {
  if (!source) return nullptr;
  return std::make_shared<const AGGIFImage>(Passkey{}, std::move(source), scale);
}

AGGIFImage::AGGIFImage(Passkey, pf::ImageSourcePtr source, double scale)
    : source_(std::move(source)), scale_(scale), frames_(std::make_shared<Frames>()) {
  std::size_t n = source_->count();
  loopCount_ = source_->properties().gifLoopCount.value_or(0);
  frames_->source = source_;
  frames_->scale = scale;
  frameDurations_.reserve(n);
  // Full length from the start, with null as placeholder, so that a frame's index is also its
  // place in the list.
  std::vector<pf::ImagePtr> images(n);
  for (std::size_t i = 0; i < n; ++i) {
    double d = frameDelay(source_->propertiesAtIndex(i));
    frameDurations_.push_back(d);
    totalDuration_ += d;
  }
  // With 25 frames this decodes 0 to 9 and leaves 10 to 24 null; with ten or fewer the whole list
  // is filled and fetches leave it alone.
  for (std::size_t i = 0; i < std::min(n, kFrameWindow); ++i) images[i] = frames_->decode(i);
  {
    pf::MutexLock lock(frames_->mutex);
    frames_->images = std::move(images);
  }
  readFrameQueue_ = pf::dispatch::createSerialQueue("com.tovrel.gifreadframe");
}

AGGIFImage::~AGGIFImage() = default;

pf::ImagePtr AGGIFImage::getFrameWithIndex(std::size_t index) const {
  std::size_t n = frameCount();
  if (index >= n) return nullptr;
  std::vector<std::size_t> missing;
  pf::ImagePtr entry;
  {
    pf::MutexLock lock(frames_->mutex);
    entry = frames_->images[index];
    if (n > kFrameWindow) {
      // The caller keeps the frame through entry, copied above. Frame 0 stays because size,
      // bitmap, scale and orientation are answered from it.
      if (index != 0) frames_->images[index] = nullptr;
      // The window wraps round for looping: with 25 frames, index 20 checks 21 to 24 and then 0 to
      // 5. As n exceeds the window, it never reaches index itself.
      for (std::size_t j = index + 1; j <= index + kFrameWindow; ++j) {
        std::size_t k = j % n;
        if (!frames_->images[k]) missing.push_back(k);
      }
    }
  }
  for (std::size_t k : missing) {
    // A frame still being decoded may be queued again; the later decode
    // simply stores the same frame again.
    std::shared_ptr<Frames> frames = frames_;
    pf::dispatch::async(readFrameQueue_, [frames, k] {
      // Decoding before taking the lock keeps readers of the list from waiting for it.
      pf::ImagePtr image = frames->decode(k);
      pf::MutexLock lock(frames->mutex);
      frames->images[k] = std::move(image);
    });
  }
  return entry;
}

std::vector<pf::ImagePtr> AGGIFImage::frameList() const {
  pf::MutexLock lock(frames_->mutex);
  // Copies pointers, not pixels; the copy keeps its frames alive after the window drops them.
  return frames_->images;
}

bool AGGIFImage::isFrameDecoded(std::size_t index) const {
  pf::MutexLock lock(frames_->mutex);
  return index < frames_->images.size() && frames_->images[index] != nullptr;
}

pf::ImagePtr AGGIFImage::firstFrame() const {
  pf::MutexLock lock(frames_->mutex);
  return frames_->images.empty() ? nullptr : frames_->images[0];
}

pf::Size AGGIFImage::size() const {
  auto f = firstFrame();
  return f ? f->size() : pf::Size();
}

pf::BitmapRef AGGIFImage::bitmap() const {
  auto f = firstFrame();
  return f ? f->bitmap() : nullptr;
}

double AGGIFImage::scale() const {
  auto f = firstFrame();
  return f ? f->scale() : scale_;
}

pf::ImageOrientation AGGIFImage::orientation() const {
  auto f = firstFrame();
  return f ? f->orientation() : pf::ImageOrientation::Up;
}

}  // namespace ui
