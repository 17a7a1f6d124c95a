// ScanViewController — the authorisation SDK's camera scan screen: a live
// barcode reader view filling the screen. When the reader has read codes the
// screen stops the reader, takes it off the screen and hands the symbols to
// its reader delegate as picker information whose ScanReaderControllerResults
// entry holds the symbol set (first symbol first).
//
// A base for the app's scan screens: its own viewDidLoad runs first, a
// subclass adds its controls after. Main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "VsecSecurity/barcode/PGSScanReaderController.h"
#include "VsecSecurity/barcode/PGSScanReaderView.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "platform/uikit/ViewController.h"

namespace auth {

class ScanViewController;

// The picker information handed to the reader delegate.
struct ScanResultInfo {
  vsec::PGSScanSymbolSetPtr results;  // under kScanReaderControllerResults
  // The entry under `key`: the symbol set for ScanReaderControllerResults,
  // null for any other key.
  vsec::PGSScanSymbolSetPtr objectForKey(std::string_view key) const {
    return key == vsec::kScanReaderControllerResults ? results : nullptr;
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

  // The reader view (null before the view has loaded and once it has read).
  std::shared_ptr<vsec::PGSScanReaderView> readerView() const { return readerView_; }
  // The reader view made by viewDidLoad; the live camera reader by default.
  virtual std::shared_ptr<vsec::PGSScanReaderView> makeReaderView();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // ScanReaderViewDelegate
  void readerViewDidReadSymbols(vsec::PGSScanReaderView& view, const vsec::PGSScanSymbolSetPtr& symbols,
                                const pf::ImagePtr& image) override;

 private:
  std::weak_ptr<ScanViewControllerDelegate> readerDelegate_;
  std::shared_ptr<vsec::PGSScanReaderView> readerView_;
};

}  // namespace auth
