// PGSScanReaderController — the still-picture barcode reader: an image
// picker that reads barcodes from a picture taken with the camera (behind
// its own overlay with a "Scan!" button, or a sequence of pictures taken one
// after another) or chosen from the library, and hands the best symbols to
// its reader delegate with the picker's result. Pictures without a barcode
// may show the help screen ("FAIL"). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VsecSecurity/barcode/PGSScanHelpController.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/barcode/PGSScanReaderDelegate.h"
#include "VsecSecurity/barcode/PGSScanSymbol.h"
#include "platform/graphics/Bitmap.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/ImagePickerController.h"
#include "platform/uikit/Layer.h"

namespace vsec {

class PGSScanReaderController : public pf::ImagePickerController,
                                public pf::ImagePickerControllerDelegate,
                                public PGSScanHelpDelegate {
 public:
  static constexpr std::int32_t kCameraModeDefault = 0;
  static constexpr std::int32_t kCameraModeSampling = 1;
  static constexpr std::int32_t kCameraModeSequence = 2;

  // new: made and initialised.
  static std::shared_ptr<PGSScanReaderController> create();
  PGSScanReaderController();
  ~PGSScanReaderController() override;
  std::string className() const override { return "PGSScanReaderController"; }
  // The defaults (help on failure, overlay when the picker has one, cache,
  // full crop, 640 pixels, densities 2, the camera when it exists).
  void init();

  // -- settings --
  const PGSScanImageScannerPtr& scanner() const { return scanner_; }
  std::shared_ptr<PGSScanReaderDelegate> readerDelegate() const { return readerDelegate_.lock(); }
  void setReaderDelegate(std::weak_ptr<PGSScanReaderDelegate> d) { readerDelegate_ = std::move(d); }
  void setDelegate(std::weak_ptr<PGSScanReaderDelegate> d) { setReaderDelegate(std::move(d)); }
  std::int32_t cameraMode() const { return cameraMode_; }
  // Mode 1 (sampling) throws std::invalid_argument and keeps the mode.
  void setCameraMode(std::int32_t mode);
  bool showsScanControls() const { return showsScanControls_; }
  // true without a camera overlay throws std::invalid_argument.
  void setShowsScanControls(bool on);
  bool showsHelpOnFail() const { return showsHelpOnFail_; }
  void setShowsHelpOnFail(bool on) { showsHelpOnFail_ = on; }
  bool takesPicture() const { return takesPicture_; }
  void setTakesPicture(bool on) { takesPicture_ = on; }
  bool enableCache() const { return enableCache_; }
  void setEnableCache(bool on) { enableCache_ = on; }
  bool tracksSymbols() const { return tracksSymbols_; }
  void setTracksSymbols(bool on) { tracksSymbols_ = on; }
  pf::Rect scanCrop() const { return scanCrop_; }
  void setScanCrop(const pf::Rect& crop) { scanCrop_ = crop; }
  std::int64_t maxScanDimension() const { return maxScanDimension_; }
  void setMaxScanDimension(std::int64_t m) { maxScanDimension_ = m; }
  bool hasOverlay() const { return hasOverlay_; }
  bool sampling() const { return sampling_; }

  // -- view life --
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void initOverlay();
  void initScanning();

  // -- toolbar actions --
  void scan();
  void cancel();
  void reenable();
  void info();

  // -- scanning --
  // Where and at what size a W x H picture is scanned at scale s (0: as
  // is), and the densities that size gets.
  struct ScanGeometry {
    pf::Rect crop;
    pf::Size size;
    int xDensity = 1;
    int yDensity = 1;
  };
  ScanGeometry geometryFor(int width, int height, double scale) const;
  // Symbols found in the picture at one scale.
  int scanImage(const pf::Bitmap& picture, double scale);
  // The symbols of best quality (at least 10; a QR code counts highest);
  // empty when none. A second, half-size try for pictures of 640 or more.
  std::vector<PGSScanSymbolPtr> scanImage(const pf::Bitmap& picture);
  // Indices of the best of (type, quality) pairs, by the rule above.
  static std::vector<std::size_t> bestQualityIndices(
      const std::vector<std::pair<std::int32_t, std::int32_t>>& symbols);
  // The one symbol of highest quality among the scanner's results.
  PGSScanSymbolPtr extractBestResult(bool filter);
  void updateBox(const PGSScanSymbolPtr& symbol, pf::Size imageSize);
  void scanSequence(const pf::ImagePtr& picture);
  // Scans made so far (each picture at each scale).
  int scansMade() const { return scans_; }
  const std::vector<ScanGeometry>& scanLog() const { return scanLog_; }

  // -- help --
  void showHelpWithReason(const std::string& reason);
  const PGSScanHelpControllerPtr& help() const { return help_; }
  void helpControllerDidFinish(PGSScanHelpController& help) override;

  // -- picker delegate (itself) --
  void imagePickerControllerDidFinishPickingMediaWithInfo(pf::ImagePickerController&,
                                                          const pf::ImagePickerInfo& info) override;
  void imagePickerControllerDidCancel(pf::ImagePickerController&) override;

  // -- what tests look at --
  const pf::ViewPtr& overlay() const { return overlay_; }
  const pf::LayerPtr& boxLayer() const { return boxLayer_; }
  const std::vector<std::shared_ptr<pf::BarButtonItem>>& toolbarItems() const { return items_; }
  const std::shared_ptr<pf::BarButtonItem>& scanButton() const { return scanBtn_; }

 private:
  void after(double seconds, std::function<void(PGSScanReaderController&)> fn);
  void deliver(const pf::ImagePickerInfo& info, std::vector<PGSScanSymbolPtr> symbols);
  void cleanup();

  PGSScanImageScannerPtr scanner_;
  PGSScanHelpControllerPtr help_;
  pf::ViewPtr overlay_;
  pf::ViewPtr boxView_;
  pf::LayerPtr boxLayer_;
  pf::ViewPtr toolbar_;
  std::vector<std::shared_ptr<pf::BarButtonItem>> items_;
  std::shared_ptr<pf::BarButtonItem> cancelBtn_;
  std::shared_ptr<pf::BarButtonItem> scanBtn_;
  std::shared_ptr<pf::BarButtonItem> space_[3];
  std::shared_ptr<pf::Button> infoBtn_;
  std::weak_ptr<PGSScanReaderDelegate> readerDelegate_;
  bool showsScanControls_ = false;
  bool showsHelpOnFail_ = true;
  bool takesPicture_ = false;
  bool enableCache_ = true;
  std::int32_t cameraMode_ = kCameraModeDefault;
  pf::Rect scanCrop_{0, 0, 1, 1};
  std::int64_t maxScanDimension_ = 640;
  bool hasOverlay_ = false;
  bool sampling_ = false;
  PGSScanSymbolPtr symbol_;
  bool tracksSymbols_ = true;
  int scans_ = 0;
  std::vector<ScanGeometry> scanLog_;
};

using PGSScanReaderControllerPtr = std::shared_ptr<PGSScanReaderController>;

}  // namespace vsec
