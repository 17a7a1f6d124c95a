// ScanViewController — the authorisation SDK's camera scan screen: a live
// barcode reader view (readview) under the decorative overlay
// (SDCQRCodeReaderOverlayView), titled "扫一扫". The reader scans only the
// part of its picture under the overlay's frame.
//
// On the first read the screen stops the reader, takes it off the screen
// and hands the result to its reader delegate, held weakly, in the form of
// an image-picker result: the camera frame under
// UIImagePickerControllerOriginalImage and the symbol set under
// ScanReaderControllerResults. The reader is not restarted; reading again
// takes a new screen (or initScan).
//
// A base for the app's scan screens: its viewDidLoad runs first, a subclass
// adds its controls after. Main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "VsecSecurity/barcode/PGSScanReaderController.h"
#include "VsecSecurity/barcode/PGSScanReaderView.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "auth/SDCQRCodeReaderOverlayView.h"
#include "platform/uikit/ImagePickerController.h"
#include "platform/uikit/ViewController.h"

namespace auth {

class ScanViewController;

// The read result handed to the reader delegate.
struct ScanResultInfo {
  pf::ImagePtr originalImage;         // under kImagePickerControllerOriginalImage
  vsec::PGSScanSymbolSetPtr results;  // under kScanReaderControllerResults
  // The symbol set for ScanReaderControllerResults, null for any other key.
  vsec::PGSScanSymbolSetPtr objectForKey(std::string_view key) const {
    return key == vsec::kScanReaderControllerResults ? results : nullptr;
  }
  // The frame for UIImagePickerControllerOriginalImage, null otherwise.
  pf::ImagePtr imageForKey(std::string_view key) const {
    return key == pf::kImagePickerControllerOriginalImage ? originalImage : nullptr;
  }
};

class ScanViewControllerDelegate {
 public:
  virtual ~ScanViewControllerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ScanViewController& picker,
                                                                  const ScanResultInfo& info) = 0;
};

class ScanViewController : public pf::ViewController, public vsec::ScanReaderViewDelegate {
 public:
  std::string className() const override { return "ScanViewController"; }

  std::shared_ptr<ScanViewControllerDelegate> readerDelegate() const { return readerDelegate_.lock(); }
  void setReaderDelegate(std::weak_ptr<ScanViewControllerDelegate> d) { readerDelegate_ = std::move(d); }

  // The reader view (null before initScan and once it has read).
  const std::shared_ptr<vsec::PGSScanReaderView>& readview() const { return readview_; }
  // The overlay (null before the view has loaded).
  const std::shared_ptr<SDCQRCodeReaderOverlayView>& overlayView() const { return overlayView_; }

  // The overlay over the main screen's bounds, the title, then initScan.
  void viewDidLoad() override;
  // Stops the camera while the screen is off view.
  void viewWillDisappear(bool animated) override;

  // A new reader filling the view, scanning under the overlay's frame,
  // with this screen as its delegate, started.
  void initScan();
  // `rect` in units of `readerViewBounds`' width and height.
  static pf::Rect getScanCrop(const pf::Rect& rect, const pf::Rect& readerViewBounds);

  // ScanReaderViewDelegate
  void readerViewDidReadSymbols(vsec::PGSScanReaderView& view, const vsec::PGSScanSymbolSetPtr& symbols,
                                const pf::ImagePtr& image) override;

 protected:
  // The reader view initScan sets up: the live camera reader (PGSScanReaderView
  // new). Tests give a reader without a camera.
  virtual std::shared_ptr<vsec::PGSScanReaderView> makeReaderView();

 private:
  std::weak_ptr<ScanViewControllerDelegate> readerDelegate_;
  std::shared_ptr<vsec::PGSScanReaderView> readview_;
  std::shared_ptr<SDCQRCodeReaderOverlayView> overlayView_;
};

}  // namespace auth
