// PGSScanCaptureReader — turns a stream of camera frames into barcode
// results.
//
// Owns a video data output whose frames arrive on the serial queue
// "ScanCaptureReader". Each frame's luma plane is scanned in place with the
// scanner; results travel to the main thread without waiting: a
// PGSScanCVImage with the frame and its symbols whenever new symbols appear
// (or a frame was asked for), and every decoded symbol for tracking. While a
// result is on its way to the main thread, later frames are dropped unscanned.
//
// Threads: the frame pipeline runs on the reader's queue; everything else
// (enable/disable, crop, cache, frame requests, delegate, observers) on the
// main thread. The scanner's monitor guards the scanner and all the pipeline
// shares with the main thread; `state` is the only lock-free shared field.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "VsecSecurity/barcode/PGSScanCVImage.h"
#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "platform/capture/CaptureSession.h"
#include "platform/foundation/Dispatch.h"
#include "platform/graphics/Geometry.h"

namespace vsec {

class PGSScanCaptureReader;

class PGSScanCaptureDelegate {
 public:
  virtual ~PGSScanCaptureDelegate() = default;
  // Main thread, for every delivered result.
  virtual void captureReaderDidReadNewSymbolsFromImage(PGSScanCaptureReader& reader,
                                                       const PGSScanCVImagePtr& image) = 0;
  // Optional: whether captureReaderDidTrackSymbols is wanted.
  virtual bool respondsToDidTrackSymbols() const { return false; }
  // Main thread: every decoded symbol of a frame (filterSymbols off).
  virtual void captureReaderDidTrackSymbols(PGSScanCaptureReader&, const PGSScanSymbolSetPtr&) {}
};

class PGSScanCaptureReader : public pf::CaptureVideoDataOutputDelegate,
                             public std::enable_shared_from_this<PGSScanCaptureReader> {
 public:
  // Bits of `state`.
  static constexpr std::uint32_t kEnabled = 1;
  static constexpr std::uint32_t kDelivering = 2;
  static constexpr std::uint32_t kFrameWanted = 4;
  static constexpr const char* kQueueLabel = "ScanCaptureReader";

  // init: a scanner of its own, X and Y density 3.
  static std::shared_ptr<PGSScanCaptureReader> create();
  // initWithImageScanner:.
  static std::shared_ptr<PGSScanCaptureReader> create(PGSScanImageScannerPtr scanner);

  explicit PGSScanCaptureReader(PGSScanImageScannerPtr scanner);
  ~PGSScanCaptureReader() override;

  const std::shared_ptr<pf::CaptureVideoDataOutput>& captureOutput() const { return output_; }
  std::shared_ptr<PGSScanCaptureDelegate> captureDelegate() const;
  void setCaptureDelegate(std::weak_ptr<PGSScanCaptureDelegate> delegate);
  const PGSScanImageScannerPtr& scanner() const { return scanner_; }
  pf::Rect scanCrop() const;
  void setScanCrop(const pf::Rect& crop);
  pf::Size size() const { return size_; }
  double framesPerSecond() const { return framesPerSecond_; }
  bool enableCache() const { return enableCache_; }
  // Takes effect at the next enable or flush.
  void setEnableCache(bool on) { enableCache_ = on; }

  bool enableReader() const;
  void setEnableReader(bool enable);
  void willStartRunning() { setEnableReader(true); }
  void willStopRunning() { setEnableReader(false); }
  void flushCache();
  // The next scanned frame is delivered even without a new symbol.
  void captureFrame();

  // Key-value observation of "size" and "framesPerSecond" (main thread):
  // the callback runs after each change.
  std::uint64_t addObserver(const std::string& key, std::function<void()> fn);
  void removeObserver(std::uint64_t id);
  std::size_t observerCount(const std::string& key) const;

  // For tests: the flags and the frames processed so far.
  std::uint32_t state() const { return state_.load(); }
  std::int32_t frameCount() const { return framecnt_.load(); }

  // The frame pipeline (on the reader's queue).
  void captureOutputDidOutputSampleBuffer(pf::CaptureVideoDataOutput& output,
                                          const pf::SampleBufferRef& sample) override;

 private:
  void initResult();
  void cropUpdate();
  void setSize(pf::Size size);
  void setFramesPerSecond(double fps);
  void notify(const std::string& key);
  void didReadNewSymbolsFromImage(const PGSScanCVImagePtr& image);
  void didTrackSymbols(const PGSScanSymbolSetPtr& symbols);

  const PGSScanImageScannerPtr scanner_;
  ScanMonitor& monitor_;
  std::shared_ptr<pf::CaptureVideoDataOutput> output_;
  pf::dispatch::QueuePtr queue_;
  std::weak_ptr<PGSScanCaptureDelegate> delegate_ PF_GUARDED_BY(monitor_);
  pf::Rect scanCrop_ PF_GUARDED_BY(monitor_) = pf::Rect(0, 0, 1, 1);
  std::uint32_t width_ PF_GUARDED_BY(monitor_) = 0;
  std::uint32_t height_ PF_GUARDED_BY(monitor_) = 0;
  PGSScanImagePtr image_ PF_GUARDED_BY(monitor_);
  // Main thread only.
  pf::Size size_;
  double framesPerSecond_ = 0;
  bool enableCache_ = true;
  std::map<std::uint64_t, std::pair<std::string, std::function<void()>>> observers_;
  std::uint64_t nextObserver_ = 1;
  // Frame pipeline only.
  PGSScanCVImagePtr result_;
  double tFrame_;
  double tFps_;
  double tScan_ = 0;
  double dtFrame_ = 0;
  // Shared without a lock.
  std::atomic<std::uint32_t> state_{0};
  std::atomic<std::int32_t> framecnt_{0};
};

using PGSScanCaptureReaderPtr = std::shared_ptr<PGSScanCaptureReader>;

}  // namespace vsec
