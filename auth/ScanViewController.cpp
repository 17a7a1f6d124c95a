#include "auth/ScanViewController.h"

namespace auth {

std::shared_ptr<vsec::PGSScanReaderView> ScanViewController::makeReaderView() {
  return vsec::PGSScanReaderView::create();
}

void ScanViewController::viewDidLoad() {
  pf::ViewController::viewDidLoad();
  readerView_ = makeReaderView();
  if (!readerView_) return;
  readerView_->setFrame(view()->bounds());
  readerView_->setReaderDelegate(
      std::dynamic_pointer_cast<vsec::ScanReaderViewDelegate>(self<ScanViewController>()));
  view()->addSubview(readerView_);
}

void ScanViewController::viewDidAppear(bool animated) {
  pf::ViewController::viewDidAppear(animated);
  if (readerView_) readerView_->start();
}

void ScanViewController::viewWillDisappear(bool animated) {
  pf::ViewController::viewWillDisappear(animated);
  if (readerView_) readerView_->stop();
}

void ScanViewController::readerViewDidReadSymbols(vsec::PGSScanReaderView& view,
                                                  const vsec::PGSScanSymbolSetPtr& symbols,
                                                  const pf::ImagePtr&) {
  view.stop();
  view.removeFromSuperview();
  readerView_.reset();
  if (auto delegate = readerDelegate()) {
    delegate->imagePickerControllerDidFinishPickingMediaWithInfo(*this, ScanResultInfo{symbols});
  }
}

}  // namespace auth
