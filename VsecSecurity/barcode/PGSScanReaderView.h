// PGSScanReaderView — the embeddable live barcode reader: a view that shows
// the camera picture, scans it continuously through a capture reader, moves
// a tracking rectangle onto the most interesting symbol in view, zooms with a
// pinch (changing how densely the scanner samples), can show a frame-rate
// tab, restricts scanning to a region and reports decoded symbols with a
// picture of the frame to its reader delegate.
//
// A small class cluster: alloc() on PGSScanReaderView itself gives the live
// PGSScanReaderViewImpl (camera session, device, capture reader); alloc() of
// a subclass gives that subclass. Main thread only; the one lock it takes is
// the scanner's monitor when a pinch changes the scan densities.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/barcode/PGSScanSymbol.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "platform/foundation/Error.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/View.h"

namespace vsec {

class PGSScanReaderView;
class PGSScanCaptureReader;

// The reader delegate; the two optional calls do nothing by default.
class ScanReaderViewDelegate {
 public:
  virtual ~ScanReaderViewDelegate() = default;
  virtual void readerViewDidReadSymbols(PGSScanReaderView& view, const PGSScanSymbolSetPtr& symbols,
                                        const pf::ImagePtr& image) = 0;
  virtual void readerViewDidStart(PGSScanReaderView&) {}
  virtual void readerViewDidStopWithError(PGSScanReaderView&, const pf::ErrorPtr&) {}
};

class PGSScanReaderView : public pf::View {
 public:
  // alloc: the live view for this class itself, the subclass otherwise.
  template <class T = PGSScanReaderView>
  static std::shared_ptr<PGSScanReaderView> alloc() {
    if constexpr (std::is_same_v<T, PGSScanReaderView>) {
      return allocLive();
    } else {
      return std::make_shared<T>();
    }
  }
  // new: alloc + init.
  template <class T = PGSScanReaderView>
  static std::shared_ptr<PGSScanReaderView> create() {
    auto view = alloc<T>();
    view->init();
    return view;
  }

  PGSScanReaderView();
  ~PGSScanReaderView() override;
  std::string className() const override { return "PGSScanReaderView"; }

  // A scanner of its own with X and Y density 3.
  void init();
  // Frame (0, 0, 320, 426), black, aspect fill, clipped, flexible size.
  void initWithImageScanner(const PGSScanImageScannerPtr& scanner);

  // -- properties --
  std::shared_ptr<ScanReaderViewDelegate> readerDelegate() const { return readerDelegate_.lock(); }
  void setReaderDelegate(std::weak_ptr<ScanReaderViewDelegate> d) { readerDelegate_ = std::move(d); }
  virtual PGSScanImageScannerPtr scanner() const { return nullptr; }
  std::shared_ptr<PGSScanCaptureReader> captureReader() const { return captureReader_; }
  bool tracksSymbols() const { return tracksSymbols_; }
  void setTracksSymbols(bool on);
  pf::Color trackingColor() const { return trackingColor_; }
  // Null is ignored.
  void setTrackingColor(const std::optional<pf::Color>& color);
  bool allowsPinchZoom() const { return pinch_ && pinch_->isEnabled(); }
  void setAllowsPinchZoom(bool on) {
    if (pinch_) pinch_->setEnabled(on);
  }
  std::int64_t torchMode() const { return torchMode_; }
  virtual void setTorchMode(std::int64_t mode) { torchMode_ = mode; }
  bool showsFPS() const { return showsFPS_; }
  virtual void setShowsFPS(bool on);
  double zoom() const { return zoom_; }
  void setZoom(double zoom);
  void setZoomAnimated(double zoom, bool animated);
  double maxZoom() const { return maxZoom_; }
  void setMaxZoom(double maxZoom) { maxZoom_ = maxZoom; }
  pf::Rect scanCrop() const { return scanCrop_; }
  void setScanCrop(const pf::Rect& crop);
  pf::AffineTransform previewTransform() const { return previewTransform_; }
  void setPreviewTransform(const pf::AffineTransform& t);
  virtual bool enableCache() const { return false; }
  virtual void setEnableCache(bool) {}

  // -- what layout computed (read by tests and the owner) --
  pf::Rect effectiveCrop() const { return effectiveCrop_; }
  double imageScale() const { return imageScale_; }
  pf::Size imageSize() const { return imageSize_; }
  std::int64_t interfaceOrientation() const { return interfaceOrientation_; }
  const pf::LayerPtr& preview() const { return preview_; }
  const pf::LayerPtr& overlay() const { return overlay_; }
  const pf::LayerPtr& tracking() const { return tracking_; }
  const pf::ViewPtr& fpsView() const { return fpsView_; }
  const std::shared_ptr<pf::Label>& fpsLabel() const { return fpsLabel_; }
  const std::shared_ptr<pf::PinchGestureRecognizer>& pinch() const { return pinch_; }
  bool started() const { return started_; }
  bool running() const { return running_; }
  bool locked() const { return locked_; }

  // -- operation --
  virtual void start();
  virtual void stop();
  virtual void flushCache() {}
  void setImageSize(pf::Size size);
  void willRotateToInterfaceOrientation(std::int64_t orientation, double duration);
  void layoutSubviews() override;
  void resetTracking();
  // Every decoded symbol of a frame: the best one is tracked.
  void didTrackSymbols(const PGSScanSymbolSetPtr& symbols);
  void updateTracking(const pf::LayerPtr& layer, const PGSScanSymbolPtr& symbol);
  void handlePinch(pf::GestureRecognizer& recognizer);

 protected:
  static std::shared_ptr<PGSScanReaderView> allocLive();
  // The creation steps a subclass extends (base part first).
  virtual void initWithImageScannerParts(const PGSScanImageScannerPtr& scanner);
  virtual void initSubviews();
  virtual void updateCrop() {}

  std::weak_ptr<ScanReaderViewDelegate> readerDelegate_;
  std::shared_ptr<PGSScanCaptureReader> captureReader_;
  pf::Rect scanCrop_{0, 0, 1, 1};
  pf::Rect effectiveCrop_{0, 0, 1, 1};
  pf::AffineTransform previewTransform_;
  double zoom_ = 0;
  double zoom0_ = 0;
  double maxZoom_ = 2.0;
  pf::Color trackingColor_ = pf::Color(0, 1, 0, 1);
  bool tracksSymbols_ = true;
  bool showsFPS_ = false;
  std::int64_t torchMode_ = 2;
  std::int64_t interfaceOrientation_ = 1;
  double animationDuration_ = 0;
  pf::LayerPtr preview_;
  pf::LayerPtr overlay_;
  pf::LayerPtr tracking_;
  pf::ViewPtr fpsView_;
  std::shared_ptr<pf::Label> fpsLabel_;
  std::shared_ptr<pf::PinchGestureRecognizer> pinch_;
  double imageScale_ = 1.0;
  pf::Size imageSize_;
  bool started_ = false;
  bool running_ = false;
  bool locked_ = false;
};

using PGSScanReaderViewPtr = std::shared_ptr<PGSScanReaderView>;

}  // namespace vsec
