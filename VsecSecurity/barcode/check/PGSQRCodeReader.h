// PGSQRCodeReader — the security SDK's public code reader: wraps a camera
// reader controller that does not read interleaved 2 of 5, presents and
// dismisses it, turns its picker-style results into plain text for its own
// delegate, reads codes from still pictures, and checks the code it last
// delivered with the security service (device id, partner code and
// application id from the SDK's contexts).
//
// The wrapped controller knows the reader only weakly: a controller that
// outlives its reader (still presented, say) delivers nothing. The stored
// values of the forwarded properties are the reader's own and start at
// zero, whatever the controller's defaults are. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSScanReaderDelegate.h"
#include "VsecSecurity/barcode/PGSScanReaderViewController.h"
#include "VsecSecurity/barcode/check/PGSQRCodeReaderDelegate.h"
#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "VsecSecurity/net/VOVCheckScanCodeModel.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"

namespace vsec {

class PGSQRCodeReader : public PGSScanReaderDelegate,
                        public HMHTTPRequestModelDelegate,
                        public std::enable_shared_from_this<PGSQRCodeReader> {
 public:
  // Side of the square a still picture is drawn into before scanning.
  static constexpr double kStillSide = 320;

  // init: the controller, without scan controls and interleaved 2 of 5 off,
  // with this reader as its reader delegate.
  static std::shared_ptr<PGSQRCodeReader> create();
  PGSQRCodeReader() = default;
  ~PGSQRCodeReader() override;
  PGSQRCodeReader(const PGSQRCodeReader&) = delete;
  PGSQRCodeReader& operator=(const PGSQRCodeReader&) = delete;

  std::shared_ptr<PGSQRCodeReaderDelegate> readerDelegate() const { return readerDelegate_.lock(); }
  void setReaderDelegate(std::weak_ptr<PGSQRCodeReaderDelegate> d) { readerDelegate_ = std::move(d); }
  const PGSScanReaderViewControllerPtr& readerViewController() const { return readerViewController_; }
  void setReaderViewController(PGSScanReaderViewControllerPtr controller);
  const std::shared_ptr<VOVCheckScanCodeModel>& checkScanCodeModel() const { return checkScanCodeModel_; }

  // -- forwarded properties (stored here, then set on the controller) --
  bool tracksSymbols() const { return tracksSymbols_; }
  void setTracksSymbols(bool on);
  std::uint64_t supportedOrientationsMask() const { return supportedOrientationsMask_; }
  void setSupportedOrientationsMask(std::uint64_t mask);
  pf::Rect scanCrop() const { return scanCrop_; }
  void setScanCrop(const pf::Rect& crop);
  const pf::ViewPtr& cameraOverlayView() const { return cameraOverlayView_; }
  void setCameraOverlayView(const pf::ViewPtr& view);
  pf::AffineTransform cameraViewTransform() const { return cameraViewTransform_; }
  void setCameraViewTransform(const pf::AffineTransform& t);
  std::int64_t cameraDevice() const { return cameraDevice_; }
  void setCameraDevice(std::int64_t device);
  std::int64_t cameraFlashMode() const { return cameraFlashMode_; }
  void setCameraFlashMode(std::int64_t mode);
  std::int64_t cameraCaptureMode() const { return cameraCaptureMode_; }
  void setCameraCaptureMode(std::int64_t mode);
  std::int64_t videoQuality() const { return videoQuality_; }
  void setVideoQuality(std::int64_t quality);
  bool enableCache() const { return enableCache_; }
  void setEnableCache(bool on);
  std::int64_t sourceType() const { return sourceType_; }
  void setSourceType(std::int64_t type);
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool on);
  bool allowsImageEditing() const { return allowsImageEditing_; }
  void setAllowsImageEditing(bool on);
  bool showsCameraControls() const { return showsCameraControls_; }
  void setShowsCameraControls(bool on);
  bool showsHelpOnFail() const { return showsHelpOnFail_; }
  void setShowsHelpOnFail(bool on);
  std::int32_t cameraMode() const { return cameraMode_; }
  void setCameraMode(std::int32_t mode);
  bool takesPicture() const { return takesPicture_; }
  void setTakesPicture(bool on);
  std::int64_t maxScanDimension() const { return maxScanDimension_; }
  void setMaxScanDimension(std::int64_t m);

  // -- operation --
  // The controller's reader view starts / stops.
  void start();
  void stop();
  // Presents the controller from `presenter`; nothing for a null presenter.
  void showCodeReaderView(const pf::ViewControllerPtr& presenter, bool animated,
                          std::function<void()> completion = nullptr);
  void hidenCodeReaderView(bool animated, std::function<void()> completion = nullptr);
  // The controller presents `controller` (both must exist).
  void presentVCFromReader(const pf::ViewControllerPtr& controller, bool animated,
                           std::function<void()> completion = nullptr);
  void showHelpWithReason(const std::string& reason);
  void takePicture();

  // -- class operations --
  static bool isSourceTypeAvailable(std::int64_t sourceType);
  static bool isCameraDeviceAvailable(std::int64_t cameraDevice);
  static bool isFlashAvailableForCameraDevice(std::int64_t cameraDevice);
  static std::vector<std::int64_t> availableCaptureModesForCameraDevice(std::int64_t cameraDevice);
  // The first symbol's text of a reader result; none when there is none.
  static std::optional<std::string> parserFromInfo(const PGSScanReaderResult& info);
  // A code read from a still picture squeezed into 320 x 320 (interleaved
  // 2 of 5 off); none when the picture holds none or cannot be scanned.
  static std::optional<std::string> parserFromImage(const pf::ImagePtr& image);

  // The server check of the code this reader last delivered (no user id).
  // A finished check ends with codeReadSuccessed and the empty text, a
  // failed one with codeReadFailed. With nothing read yet, or no service to
  // ask, nothing is sent and the delegate hears codeReadFailed at once.
  void checkScanCode();
  // The text last delivered by a read (what checkScanCode checks).
  const std::optional<std::string>& lastReadCode() const { return lastReadCode_; }

  // -- reader delegate (the controller) --
  void readerControllerDidFinishPicking(pf::ViewController& controller,
                                        const PGSScanReaderResult& info) override;
  bool respondsToDidCancel() const override { return true; }
  void readerControllerDidCancel(pf::ViewController& controller) override;
  bool respondsToDidFailToRead() const override { return true; }
  void readerControllerDidFailToRead(pf::ViewController& controller, bool retry) override;

  // -- request-model delegate (the check) --
  void modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) override;
  void modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr& error) override;

 private:
  void sendFailed();

  std::weak_ptr<PGSQRCodeReaderDelegate> readerDelegate_;
  bool tracksSymbols_ = false;
  std::uint64_t supportedOrientationsMask_ = 0;
  pf::Rect scanCrop_;
  pf::ViewPtr cameraOverlayView_;
  pf::AffineTransform cameraViewTransform_{0, 0, 0, 0, 0, 0};
  std::int64_t cameraDevice_ = 0;
  std::int64_t cameraFlashMode_ = 0;
  std::int64_t cameraCaptureMode_ = 0;
  std::int64_t videoQuality_ = 0;
  bool enableCache_ = false;
  std::int64_t sourceType_ = 0;
  bool allowsEditing_ = false;
  bool allowsImageEditing_ = false;
  bool showsCameraControls_ = false;
  bool showsHelpOnFail_ = false;
  std::int32_t cameraMode_ = 0;
  bool takesPicture_ = false;
  std::int64_t maxScanDimension_ = 0;
  PGSScanReaderViewControllerPtr readerViewController_;
  std::shared_ptr<VOVCheckScanCodeModel> checkScanCodeModel_;
  std::optional<std::string> lastReadCode_;
};

using PGSQRCodeReaderPtr = std::shared_ptr<PGSQRCodeReader>;

}  // namespace vsec
