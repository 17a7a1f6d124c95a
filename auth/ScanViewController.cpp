/*
 * Runs a one-shot camera scan: loading the view puts up the overlay and then a reader, and the
 * first symbols read pass through this object to the reader delegate. The reader pointer ties the
 * steps together: initScan fills it, the read callback empties it, and a callback from a view it
 * no longer holds is dropped. The overlay must exist before initScan runs, because the scan area
 * is taken from its frame.
 */
#include "auth/ScanViewController.h"

#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Screen.h"

namespace auth {

std::shared_ptr<vsec::PGSScanReaderView> ScanViewController::makeReaderView() {
  return vsec::PGSScanReaderView::create();
}

void ScanViewController::viewDidLoad() {
  pf::ViewController::viewDidLoad();
  overlayView_ = SDCQRCodeReaderOverlayView::initWithFrame(pf::Screen::main().bounds());
  navigationItem().setTitle("扫一扫");
  view()->addSubview(overlayView_);
  initScan();
}

void ScanViewController::viewWillDisappear(bool animated) {
  pf::ViewController::viewWillDisappear(animated);
  if (readview_) readview_->stop();
}

void ScanViewController::initScan() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (readview_) {
    // A fresh reader replaces one still on screen.
    readview_->stop();
    readview_->removeFromSuperview();
  }
  readview_ = makeReaderView();
  if (!readview_) return;
  const pf::Size size = view()->bounds().size;
  readview_->setBackgroundColor(pf::Color::clear());
  readview_->setFrame(pf::Rect(0, 0, size.width, size.height));
  readview_->setReaderDelegate(std::static_pointer_cast<vsec::ScanReaderViewDelegate>(self<ScanViewController>()));
  readview_->setAllowsPinchZoom(true);
  readview_->setTrackingColor(pf::Color::red());
  readview_->setShowsFPS(false);
  // Done after setFrame, since the crop is divided by the reader's own bounds.
  if (overlayView_) readview_->setScanCrop(getScanCrop(overlayView_->frame(), readview_->bounds()));
  view()->addSubview(readview_);
  // The reader was added last and would otherwise cover the overlay.
  if (overlayView_) view()->bringSubviewToFront(overlayView_.get());
  readview_->start();
}

pf::Rect ScanViewController::getScanCrop(const pf::Rect& rect, const pf::Rect& readerViewBounds) {
  // An overlay at (80, 160) sized 160 by 160 over a 320 by 640 reader gives (0.25, 0.25, 0.5,
  // 0.25).
  const double Wb = readerViewBounds.size.width, Hb = readerViewBounds.size.height;
  return pf::Rect(rect.origin.x / Wb, rect.origin.y / Hb, rect.size.width / Wb, rect.size.height / Hb);
}

void ScanViewController::readerViewDidReadSymbols(vsec::PGSScanReaderView& view,
                                                  const vsec::PGSScanSymbolSetPtr& symbols,
                                                  const pf::ImagePtr& image) {
  // Only the first read counts: a reader that has read is stopped and gone,
  // and a frame it had already scanned is not delivered.
  if (&view != readview_.get()) return;
  auto reader = std::move(readview_);  // alive until it is off the screen
  reader->stop();
  reader->removeFromSuperview();
  // The member is already empty here, so a delegate that calls initScan gets a new reader without
  // this one being stopped again.
  if (auto delegate = readerDelegate()) {
    delegate->imagePickerControllerDidFinishPickingMediaWithInfo(*this, ScanResultInfo{image, symbols});
  }
}

}  // namespace auth
