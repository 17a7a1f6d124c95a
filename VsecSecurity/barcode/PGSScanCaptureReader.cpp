/*
 * Scans the luma plane of accepted camera frames and posts what it finds to the main thread.
 * create() connects the reader to its output, setEnableReader(true) opens the gate, and
 * captureOutputDidOutputSampleBuffer does the scan, posting sizes, frame rates and results in
 * async calls that keep the reader alive. kDelivering is set before a result is posted and cleared
 * once the delegate has returned. The scanner, the crop and image_ are used under the monitor;
 * results reach the delegate outside it.
 */
#include "VsecSecurity/barcode/PGSScanCaptureReader.h"

#include <vector>

#include "platform/foundation/Clock.h"

namespace vsec {

namespace {

const std::uint64_t kY800 = PGSScanImage::fourcc("Y800");
const std::uint64_t kCV2P = PGSScanImage::fourcc("CV2P");

}  // namespace

std::shared_ptr<PGSScanCaptureReader> PGSScanCaptureReader::create() {
  auto scanner = std::make_shared<PGSScanImageScanner>();
  auto reader = create(scanner);
  ScanMonitorLock lock(scanner->monitor());
  scanner->setSymbology(0, PGSScanImageScanner::kConfigXDensity, 3);
  scanner->setSymbology(0, PGSScanImageScanner::kConfigYDensity, 3);
  return reader;
}

std::shared_ptr<PGSScanCaptureReader> PGSScanCaptureReader::create(PGSScanImageScannerPtr scanner) {
  if (!scanner) return nullptr;
  auto reader = std::make_shared<PGSScanCaptureReader>(std::move(scanner));
  // Registered here and not in the constructor, because the shared pointer exists only once
  // make_shared has returned.
  reader->output_->setSampleBufferDelegate(reader, reader->queue_);
  return reader;
}

// The argument is already moved from when monitor_ is set, so the monitor is read from the member:
// scanner_ must stay declared before monitor_, and the scanner must not be null.
PGSScanCaptureReader::PGSScanCaptureReader(PGSScanImageScannerPtr scanner)
    : scanner_(std::move(scanner)), monitor_(scanner_->monitor()) {
  tFrame_ = tFps_ = pf::Clock::monotonic();
  {
    ScanMonitorLock lock(monitor_);
    image_ = PGSScanImage::create();
    image_->setFormat(kY800);
  }
  initResult();
  output_ = pf::CaptureVideoDataOutput::create();
  output_->setAlwaysDiscardsLateVideoFrames(true);
  queue_ = pf::dispatch::createSerialQueue(kQueueLabel);
}

PGSScanCaptureReader::~PGSScanCaptureReader() {
  {
    ScanMonitorLock lock(monitor_);
    delegate_.reset();
  }
  output_->setSampleBufferDelegate({}, queue_);
}

void PGSScanCaptureReader::initResult() {
  result_ = PGSScanCVImage::create();
  if (result_) result_->setFormat(kCV2P);
}

std::shared_ptr<PGSScanCaptureDelegate> PGSScanCaptureReader::captureDelegate() const {
  ScanMonitorLock lock(monitor_);
  return delegate_.lock();
}

void PGSScanCaptureReader::setCaptureDelegate(std::weak_ptr<PGSScanCaptureDelegate> delegate) {
  ScanMonitorLock lock(monitor_);
  delegate_ = std::move(delegate);
}

pf::Rect PGSScanCaptureReader::scanCrop() const {
  ScanMonitorLock lock(monitor_);
  return scanCrop_;
}

void PGSScanCaptureReader::setScanCrop(const pf::Rect& crop) {
  {
    ScanMonitorLock lock(monitor_);
    if (crop == scanCrop_) return;
    scanCrop_ = crop;
  }
  cropUpdate();
}

// Scales the crop from fractions to image units: with width_ 1280 and height_ 720, (0, 0.25, 1,
// 0.5) becomes (0, 180, 1280, 360). The pipeline calls this with the monitor already held, so the
// monitor must be re-entrant.
void PGSScanCaptureReader::cropUpdate() {
  ScanMonitorLock lock(monitor_);
  const double w = width_, h = height_;
  image_->setCrop(pf::Rect(scanCrop_.origin.x * w, scanCrop_.origin.y * h,
                           scanCrop_.size.width * w, scanCrop_.size.height * h));
}

bool PGSScanCaptureReader::enableReader() const { return (state_.load() & kEnabled) != 0; }

// Disabling clears all three flags, so a pending frame request is lost too. Enabling an enabled
// reader changes nothing; a real start drops a kDelivering left by a frame that was in the
// pipeline during the disable.
void PGSScanCaptureReader::setEnableReader(bool enable) {
  if (!enable) {
    state_.store(0);
    return;
  }
  const std::uint32_t old = state_.fetch_or(kEnabled);
  if (old & kEnabled) return;
  state_.fetch_and(~kDelivering);
  ScanMonitorLock lock(monitor_);
  scanner_->setEnableCache(enableCache_);
}

void PGSScanCaptureReader::flushCache() {
  ScanMonitorLock lock(monitor_);
  scanner_->setEnableCache(enableCache_);
}

void PGSScanCaptureReader::captureFrame() { state_.fetch_or(kFrameWanted, std::memory_order_relaxed); }

std::uint64_t PGSScanCaptureReader::addObserver(const std::string& key, std::function<void()> fn) {
  std::uint64_t id = nextObserver_++;
  observers_[id] = {key, std::move(fn)};
  return id;
}

void PGSScanCaptureReader::removeObserver(std::uint64_t id) { observers_.erase(id); }

std::size_t PGSScanCaptureReader::observerCount(const std::string& key) const {
  std::size_t n = 0;
  for (const auto& [id, entry] : observers_) n += entry.first == key;
  return n;
}

void PGSScanCaptureReader::notify(const std::string& key) {
  // Callbacks are copied first, so one may add or remove observers without upsetting the loop over
  // the map. One removed during a round is still called in that round.
  std::vector<std::function<void()>> calls;
  for (const auto& [id, entry] : observers_) {
    if (entry.first == key) calls.push_back(entry.second);
  }
  for (auto& call : calls) call();
}

void PGSScanCaptureReader::setSize(pf::Size size) {
  size_ = size;
  notify("size");
}

void PGSScanCaptureReader::setFramesPerSecond(double fps) {
  framesPerSecond_ = fps;
  notify("framesPerSecond");
}

void PGSScanCaptureReader::didReadNewSymbolsFromImage(const PGSScanCVImagePtr& image) {
  std::shared_ptr<PGSScanCaptureDelegate> delegate;
  {
    ScanMonitorLock lock(monitor_);
    // The delegate is copied under the monitor and called outside it, so a slow callback does not
    // hold the lock. The flag is cleared below even when the delegate is gone; otherwise later
    // frames would be dropped.
    delegate = delegate_.lock();
  }
  if (delegate) delegate->captureReaderDidReadNewSymbolsFromImage(*this, image);
  state_.fetch_and(~kDelivering);
}

void PGSScanCaptureReader::didTrackSymbols(const PGSScanSymbolSetPtr& symbols) {
  std::shared_ptr<PGSScanCaptureDelegate> delegate;
  {
    ScanMonitorLock lock(monitor_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->captureReaderDidTrackSymbols(*this, symbols);
}

void PGSScanCaptureReader::captureOutputDidOutputSampleBuffer(pf::CaptureVideoDataOutput&,
                                                              const pf::SampleBufferRef& sample) {
  // One snapshot of the flags decides for the whole frame: 1 and 5 go on, while 0, 3 and 7 return.
  const std::uint32_t s = state_.fetch_or(0);
  if ((s & (kEnabled | kDelivering)) != kEnabled) return;

  auto self = shared_from_this();
  auto main = pf::dispatch::mainQueue();
  const std::int32_t sequence = framecnt_.fetch_add(1);

  // Frame rate: an average that halves its distance to each new interval,
  // restarted after a gap of more than two seconds, reported once a second.
  const double now = pf::Clock::monotonic();
  const double dt = now - tFrame_;
  tFrame_ = now;
  if (dt > 2.0) {
    tFps_ = now;
    dtFrame_ = 0;
  } else if (dtFrame_ == 0) {
    dtFrame_ = dt;
  }
  // For example, an average of 0.04 s and a new interval of 0.02 s give 0.03 s, about 33 frames a
  // second.
  dtFrame_ = (dtFrame_ + dt) / 2;
  if (now - tFps_ >= 1.0) {
    const double fps = dtFrame_ > 0 ? 1.0 / dtFrame_ : 0.0;
    pf::dispatch::async(main, [self, fps] { self->setFramesPerSecond(fps); });
    tFps_ = now;
  }

  const pf::PixelBufferRef buffer = sample ? sample->imageBuffer : nullptr;
  if (!sample || sample->numSamples != 1 || !sample->valid || !sample->dataReady || !buffer ||
      buffer->pixelFormatType() != pf::kPixelFormat420VideoRange || buffer->planeCount() < 1) {
    return;
  }
  // The row stride serves as the image width, padding included, so the plane can be scanned in
  // place as one block: 1280 bytes by 720 rows is 921600 bytes.
  const std::size_t w = buffer->bytesPerRowOfPlane(0);
  const std::size_t h = buffer->heightOfPlane(0);
  std::size_t length = 0;
  // A luma plane shorter than its rows say is not scanned (zbar would read
  // past it); nor is one too large for zbar's 32-bit sizes.
  if (w == 0 || h == 0 || w > 0xffffffffu || h > 0xffffffffu ||
      __builtin_mul_overflow(w, h, &length) || length > buffer->lengthOfPlane(0)) {
    return;
  }
  if (!buffer->lockBaseAddress(1)) return;
  const std::uint8_t* base = buffer->baseAddressOfPlane(0);
  if (base) {
    int n;
    PGSScanSymbolSetPtr set;
    bool track = false;
    {
      ScanMonitorLock lock(monitor_);
      image_->setSequence(static_cast<std::uint32_t>(sequence));
      image_->setData(base, length);
      if (w != width_ || h != height_) {
        width_ = static_cast<std::uint32_t>(w);
        height_ = static_cast<std::uint32_t>(h);
        const pf::Size frameSize(static_cast<double>(w), static_cast<double>(h));
        pf::dispatch::async(main, [self, frameSize] { self->setSize(frameSize); });
        image_->setSize(frameSize);
        cropUpdate();
      }
      n = scanner_->scanImage(*image_);
      set = scanner_->results();
      // Asked on the reader's queue with the monitor held, unlike the delegate's other calls.
      if (auto delegate = delegate_.lock()) track = delegate->respondsToDidTrackSymbols();
    }
    const double t = pf::Clock::monotonic();
    // A negative n delivers nothing, and a frame request stays set for a later frame.
    if (n >= 0 && set) {
      set->setFilterSymbols(false);
      const std::int32_t c = set->count();
      if (n > 0 || (s & kFrameWanted)) {
        if (result_) {
          result_->setSize(pf::Size(static_cast<double>(buffer->width()),
                                    static_cast<double>(buffer->height())));
          result_->setPixelBuffer(buffer);
          result_->setSymbols(set);
          tScan_ = t;
          // Sets the delivery flag and consumes the frame request this frame
          // answered; a request cleared meanwhile by a disable stays cleared.
          state_.fetch_or(kDelivering);
          if (s & kFrameWanted) state_.fetch_and(~kFrameWanted);
          PGSScanCVImagePtr delivered = result_;
          // Posted after the flag is set: the other way round, the main thread could clear it
          // first and the late set would block the frames that follow.
          pf::dispatch::async(main, [self, delivered] { self->didReadNewSymbolsFromImage(delivered); });
          // The delivered image now belongs to the main thread; a fresh one takes its place, so
          // later frames do not change it.
          initResult();
        }
      }
      if (c > 0 && track) {
        pf::dispatch::async(main, [self, set] { self->didTrackSymbols(set); });
      }
    }
    // image_ still points into the plane, so it is emptied before the unlock ends the right to
    // read that memory.
    ScanMonitorLock lock(monitor_);
    image_->setData(nullptr, 0);
  }
  buffer->unlockBaseAddress(1);
}

}  // namespace vsec
