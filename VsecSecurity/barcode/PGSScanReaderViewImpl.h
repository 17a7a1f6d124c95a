// PGSScanReaderViewImpl — the live reader view: owns the camera session
// with the default camera and its input, keeps the camera locked for
// configuration while the session runs (continuous focus, torch; the lock is
// retried every 0.5 s until it succeeds), follows the session's start, stop,
// interruption and error notifications, and bridges the capture reader's
// results to the reader delegate. It also scans single pictures
// (scanImage), for a platform whose camera is simulated. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "VsecSecurity/barcode/PGSScanCaptureReader.h"
#include "VsecSecurity/barcode/PGSScanReaderView.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/foundation/NotificationCenter.h"

namespace vsec {

class PGSScanReaderViewImpl : public PGSScanReaderView, public PGSScanCaptureDelegate {
 public:
  PGSScanReaderViewImpl();
  ~PGSScanReaderViewImpl() override;
  std::string className() const override { return "PGSScanReaderViewImpl"; }

  PGSScanImageScannerPtr scanner() const override;
  bool enableCache() const override;
  void setEnableCache(bool on) override;
  const pf::CaptureDevicePtr& device() const { return device_; }
  void setDevice(const pf::CaptureDevicePtr& device);
  const pf::CaptureSessionPtr& session() const { return session_; }
  const std::shared_ptr<pf::CaptureDeviceInput>& input() const { return input_; }

  void start() override;
  void stop() override;
  void flushCache() override;
  void setTorchMode(std::int64_t mode) override;
  void setShowsFPS(bool on) override;

  // Scans one picture as if it were a frame: decoded symbols are delivered
  // to the reader delegate with the picture (nothing when none is found).
  // Answers the number of symbols.
  int scanImage(const pf::ImagePtr& picture);

  // -- capture delegate --
  void captureReaderDidReadNewSymbolsFromImage(PGSScanCaptureReader& reader,
                                               const PGSScanCVImagePtr& image) override;
  bool respondsToDidTrackSymbols() const override { return true; }
  void captureReaderDidTrackSymbols(PGSScanCaptureReader& reader,
                                    const PGSScanSymbolSetPtr& symbols) override;

  // -- session notifications --
  void onVideoStart();
  void onVideoStop();
  void onVideoError(const pf::Notification& notification);

  void lockDevice();
  void configureDevice();

 protected:
  void initWithImageScannerParts(const PGSScanImageScannerPtr& scanner) override;
  void initSubviews() override;
  void updateCrop() override;

 private:
  pf::CaptureSessionPtr session_;
  pf::CaptureDevicePtr device_;
  std::shared_ptr<pf::CaptureDeviceInput> input_;
  std::uint64_t sizeObservation_ = 0;
  std::uint64_t fpsObservation_ = 0;
  std::uint64_t lockRetry_ = 0;
};

}  // namespace vsec
