// PGSScanReaderViewController — the full-screen live barcode reader: a
// screen that owns a live reader view over its scanner, a black shutter that
// hides the preview until the camera delivers, an optional bottom bar
// (Cancel and an info button that opens the help screen) and an optional
// overlay of the caller's, and hands every decoded frame to its reader
// delegate as a picker-style result (the frame's picture and its symbol set).
//
// It offers the property interface of the still-picture reader so a caller
// can configure either; the picker-only properties have fixed values here.
// create() gives the still-picture reader in its place on a machine without
// a capture facility. Main thread only (the reader view delivers there).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSScanCameraSimulator.h"
#include "VsecSecurity/barcode/PGSScanHelpController.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/barcode/PGSScanReaderController.h"
#include "VsecSecurity/barcode/PGSScanReaderDelegate.h"
#include "VsecSecurity/barcode/PGSScanReaderView.h"
#include "platform/graphics/Geometry.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/UIKitConstants.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"

namespace vsec {

class PGSScanReaderViewController : public pf::ViewController,
                                    public ScanReaderViewDelegate,
                                    public PGSScanHelpDelegate {
 public:
  // Height of the bottom bar the reader view leaves free.
  static constexpr double kControlsHeight = 54;
  // Name of the help screen's fade animations.
  static constexpr const char* kHelpAnimation = "ScanHelp";

  // init: the camera reader (full-screen layout, the defaults); on a machine
  // without a capture facility the still-picture reader in its place.
  template <class T = PGSScanReaderViewController>
  static pf::ViewControllerPtr create() {
    if (!captureSessionAvailable()) return PGSScanReaderController::create();
    return createCameraReader<T>();
  }
  // The camera reader whatever the machine has (its owners and subclasses
  // that need this very class).
  template <class T = PGSScanReaderViewController>
  static std::shared_ptr<T> createCameraReader() {
    auto controller = pf::ViewController::make<T>();
    controller->init();
    return controller;
  }
  // Whether the machine has a capture-session facility.
  static bool captureSessionAvailable();

  // The defaults (as restoring from an archive sets them, without full-screen
  // layout).
  PGSScanReaderViewController();
  ~PGSScanReaderViewController() override;
  std::string className() const override { return "PGSScanReaderViewController"; }
  // Full-screen layout on top of the defaults.
  void init();

  // -- class operations --
  // Only the camera (1), and only when the picker offers it.
  static bool isSourceTypeAvailable(std::int64_t sourceType);
  static bool isCameraDeviceAvailable(std::int64_t cameraDevice);
  static bool isFlashAvailableForCameraDevice(std::int64_t cameraDevice);
  // [1] (video) for an available camera, else empty.
  static std::vector<std::int64_t> availableCaptureModesForCameraDevice(std::int64_t cameraDevice);
  // The session preset of a picker quality index 0..5; none otherwise.
  static std::optional<std::string> sessionPresetForQuality(std::int64_t quality);

  // -- settings --
  const PGSScanImageScannerPtr& scanner() const { return scanner_; }
  std::shared_ptr<PGSScanReaderDelegate> readerDelegate() const { return readerDelegate_.lock(); }
  void setReaderDelegate(std::weak_ptr<PGSScanReaderDelegate> d) { readerDelegate_ = std::move(d); }
  // Loads the view first, so the reader view exists.
  const PGSScanReaderViewPtr& readerView();
  const PGSScanReaderViewPtr& readerViewIfLoaded() const { return readerView_; }
  const pf::ViewPtr& cameraOverlayView() const { return cameraOverlayView_; }
  void setCameraOverlayView(const pf::ViewPtr& view);
  pf::AffineTransform cameraViewTransform() const { return cameraViewTransform_; }
  void setCameraViewTransform(const pf::AffineTransform& t);
  pf::Rect scanCrop() const { return scanCrop_; }
  void setScanCrop(const pf::Rect& crop);
  std::uint64_t supportedOrientationsMask() const { return supportedOrientationsMask_; }
  void setSupportedOrientationsMask(std::uint64_t mask) { supportedOrientationsMask_ = mask; }
  // 0 rear, 1 front (other values are stored and change nothing).
  std::int64_t cameraDevice() const { return cameraDevice_; }
  void setCameraDevice(std::int64_t device);
  // -1 off, 0 auto, 1 on.
  std::int64_t cameraFlashMode() const { return cameraFlashMode_; }
  void setCameraFlashMode(std::int64_t mode);
  // Index into the preset table (values outside 0..5 are stored, not applied).
  std::int64_t videoQuality() const { return videoQuality_; }
  void setVideoQuality(std::int64_t quality);
  // Takes effect at the next initControls (view load or appearance).
  bool showsScanControls() const { return showsScanControls_; }
  void setShowsScanControls(bool on) { showsScanControls_ = on; }
  bool tracksSymbols() const { return tracksSymbols_; }
  void setTracksSymbols(bool on);
  bool enableCache() const { return enableCache_; }
  void setEnableCache(bool on);
  bool wantsFullScreenLayout() const { return wantsFullScreenLayout_; }
  void setWantsFullScreenLayout(bool on) { wantsFullScreenLayout_ = on; }

  // -- the picker interface, fixed here (setters accept and ignore) --
  std::int64_t sourceType() const { return 1; }
  void setSourceType(std::int64_t) {}
  std::int64_t cameraCaptureMode() const { return 1; }
  void setCameraCaptureMode(std::int64_t) {}
  bool allowsEditing() const { return false; }
  void setAllowsEditing(bool) {}
  bool allowsImageEditing() const { return false; }
  void setAllowsImageEditing(bool) {}
  bool showsCameraControls() const { return false; }
  void setShowsCameraControls(bool) {}
  bool showsHelpOnFail() const { return false; }
  void setShowsHelpOnFail(bool) {}
  std::int32_t cameraMode() const { return 1; }
  void setCameraMode(std::int32_t) {}
  bool takesPicture() const { return false; }
  void setTakesPicture(bool) {}
  std::int64_t maxScanDimension() const { return 640; }
  void setMaxScanDimension(std::int64_t) {}

  // -- actions --
  // Asks the capture reader for its next frame as a picture.
  void takePicture();
  // Toolbar Cancel: the delegate's cancel (when it responds), then a modal
  // dismissal; nothing without a reader delegate.
  void cancel();
  // Toolbar info: the help screen with "INFO".
  void info();

  // -- view life --
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // The view is dropped: overlay out, views released.
  void viewDidUnload();
  // Restores the status bar, then dismisses as usual.
  void dismissModalViewControllerAnimated(bool animated);
  void initControls();
  void initVideoQuality();

  // -- help --
  void showHelpWithReason(const std::string& reason);
  void helpControllerDidFinish(PGSScanHelpController& help) override;
  // The did-stop of the help fade-out: only "ScanHelp" removes the help.
  void removeHelp(const std::string& animationID, bool finished, void* context);
  const PGSScanHelpControllerPtr& helpController() const { return helpController_; }

  // -- rotation --
  bool shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation o) const override;
  void willRotateToInterfaceOrientation(pf::InterfaceOrientation o, double duration);
  void willAnimateRotationToInterfaceOrientation(pf::InterfaceOrientation o, double duration);
  void didRotateFromInterfaceOrientation(pf::InterfaceOrientation from);
  bool rotating() const { return rotating_; }

  // -- reader view delegate --
  void readerViewDidReadSymbols(PGSScanReaderView& view, const PGSScanSymbolSetPtr& symbols,
                                const pf::ImagePtr& image) override;
  void readerViewDidStart(PGSScanReaderView& view) override;

  // -- the simulator camera, when the owner attaches one --
  const std::shared_ptr<PGSScanCameraSimulator>& cameraSim() const { return cameraSim_; }
  void setCameraSim(std::shared_ptr<PGSScanCameraSimulator> sim) { cameraSim_ = std::move(sim); }

  // -- what tests and owners look at --
  const pf::ViewPtr& controls() const { return controls_; }
  const pf::ViewPtr& toolbar() const { return toolbar_; }
  const std::vector<std::shared_ptr<pf::BarButtonItem>>& toolbarItems() const { return items_; }
  const std::shared_ptr<pf::Button>& infoButton() const { return infoBtn_; }
  const pf::ViewPtr& shutter() const { return shutter_; }
  bool didHideStatusBar() const { return didHideStatusBar_; }

 protected:
  // The camera of the wanted position (0 rear, 1 front) to the reader view.
  void applyCameraDevice(bool onlyWhenDifferent);
  void cleanup();

 private:
  bool isModallyPresented() const;
  void restoreStatusBar();

  PGSScanImageScannerPtr scanner_;
  std::weak_ptr<PGSScanReaderDelegate> readerDelegate_;
  PGSScanReaderViewPtr readerView_;
  pf::ViewPtr cameraOverlayView_;
  pf::AffineTransform cameraViewTransform_;
  pf::Rect scanCrop_{0, 0, 1, 1};
  std::uint64_t supportedOrientationsMask_ = 2;
  std::int64_t cameraDevice_ = 0;
  std::int64_t cameraFlashMode_ = 0;
  std::int64_t videoQuality_ = 3;
  bool showsScanControls_ = true;
  bool tracksSymbols_ = true;
  bool enableCache_ = true;
  PGSScanHelpControllerPtr helpController_;
  pf::ViewPtr controls_;
  pf::ViewPtr toolbar_;
  std::vector<std::shared_ptr<pf::BarButtonItem>> items_;
  std::shared_ptr<pf::Button> infoBtn_;
  pf::ViewPtr shutter_;
  bool didHideStatusBar_ = false;
  bool rotating_ = false;
  bool wantsFullScreenLayout_ = false;
  std::shared_ptr<PGSScanCameraSimulator> cameraSim_;
};

using PGSScanReaderViewControllerPtr = std::shared_ptr<PGSScanReaderViewController>;

}  // namespace vsec
