// vsec::SGDTSCReaderViewController — the full-screen screen that scans a
// transaction code with the camera reader and has the security service check
// it. It embeds the camera reader's view (controls hidden, interleaved 2 of
// 5 off) and alternates between scanning and checking: a read stops
// scanning, the check's answer goes to completionBlock and scanning starts
// again. A picture can be read and checked too (parserFromImage), and a text
// parsed locally (scanResult).
//
// completionBlock gets exactly one of error and code: the check's answer
// (VsecCheckScanCodePrivate), or the "reader_scanedFailed" error when the
// reader gives up or a text does not parse locally.
//
// Main thread only: the reader's callbacks, the check and the block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VsecSecurity/barcode/PGSScanReaderDelegate.h"
#include "VsecSecurity/barcode/PGSScanReaderViewController.h"
#include "VsecSecurity/tsc/codes/SGDTSCCode.h"
#include "VsecSecurity/tsc/codes/VsecCheckScanCodePrivate.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/ViewController.h"

namespace vsec {

class SGDTSCReaderViewController : public pf::ViewController, public PGSScanReaderDelegate {
 public:
  using CompletionBlock = std::function<void(pf::ErrorPtr, SGDTSCCodePtr)>;

  // Side of the square a picture is stretched to before it is read.
  static constexpr double kPictureSide = 320;

  // new: made and set up (init).
  static std::shared_ptr<SGDTSCReaderViewController> create();
  std::string className() const override { return "SGDTSCReaderViewController"; }

  // The image picker's answers for a camera device (0 rear, 1 front).
  static bool isCameraDeviceAvailable(std::int64_t cameraDevice);
  static bool isFlashAvailableForCameraDevice(std::int64_t cameraDevice);

  // The camera reader with this screen as its reader delegate, interleaved
  // 2 of 5 off, no controls, camera mode 1.
  void init();
  // White background; the reader's view fills the screen and follows its size.
  void viewDidLoad() override;

  void startScan();
  void stopScan();
  // Checks the text (none: a check without a code) with the service.
  void checkScanCode(std::optional<std::string> text);
  // The text of the first symbol of a reader result; none without one.
  std::optional<std::string> parserFromInfo(const PGSScanReaderResult& info) const;
  // Reads the picture stretched to 320 x 320 and checks its text (none when
  // it holds no code).
  void parserFromImage(const pf::ImagePtr& picture);
  // Parses the text here and reports the code, or the scan failure.
  void scanResult(const std::optional<std::string>& text);
  // The check's answer: to completionBlock, then scanning again.
  void didCheckScanCodeFinished(const pf::ErrorPtr& error, const SGDTSCCodePtr& code);

  // -- reader delegate --
  bool respondsToDidFinishPicking() const override { return true; }
  void readerControllerDidFinishPicking(pf::ViewController& reader, const PGSScanReaderResult& info) override;
  bool respondsToDidFailToRead() const override { return true; }
  void readerControllerDidFailToRead(pf::ViewController& reader, bool retry) override;

  // -- settings --
  const CompletionBlock& completionBlock() const { return completionBlock_; }
  void setCompletionBlock(CompletionBlock block) { completionBlock_ = std::move(block); }
  const PGSScanReaderViewControllerPtr& readerViewController() const { return readerViewController_; }
  // The check in progress; null between checks.
  const std::shared_ptr<VsecCheckScanCodePrivate>& checkScanKit() const { return checkScanKit_; }
  // Stored only.
  pf::AffineTransform cameraViewTransform() const { return cameraViewTransform_; }
  void setCameraViewTransform(const pf::AffineTransform& t) { cameraViewTransform_ = t; }
  // The camera reader's own.
  pf::Rect scanCrop() const;
  void setScanCrop(const pf::Rect& crop);
  pf::ViewPtr cameraOverlayView() const;
  void setCameraOverlayView(const pf::ViewPtr& view);
  std::int64_t cameraDevice() const;
  void setCameraDevice(std::int64_t device);
  std::int64_t cameraFlashMode() const;
  void setCameraFlashMode(std::int64_t mode);

  // Layout settings the facade gives a new screen: the edges under bars
  // (15, all) and the modal presentation style (0, full screen).
  std::uint32_t edgesForExtendedLayout() const { return edgesForExtendedLayout_; }
  void setEdgesForExtendedLayout(std::uint32_t edges) { edgesForExtendedLayout_ = edges; }
  std::int64_t modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(std::int64_t style) { modalPresentationStyle_ = style; }

 private:
  void report(const pf::ErrorPtr& error, const SGDTSCCodePtr& code);

  CompletionBlock completionBlock_;
  PGSScanReaderViewControllerPtr readerViewController_;
  std::shared_ptr<VsecCheckScanCodePrivate> checkScanKit_;
  pf::AffineTransform cameraViewTransform_;
  std::uint32_t edgesForExtendedLayout_ = 0;
  std::int64_t modalPresentationStyle_ = 0;
};

using SGDTSCReaderViewControllerPtr = std::shared_ptr<SGDTSCReaderViewController>;

}  // namespace vsec
