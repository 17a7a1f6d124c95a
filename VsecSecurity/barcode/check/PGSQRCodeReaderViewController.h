// PGSQRCodeReaderViewController — the light scan screen: a camera reader
// controller that hands the text of the first decoded symbol of each frame
// straight to a code-reader delegate (codeReadSuccessed with the text only),
// without a result dictionary and without calling the inherited reader
// delegate. Main thread only.
#pragma once

#include <memory>

#include "VsecSecurity/barcode/PGSScanReaderViewController.h"
#include "VsecSecurity/barcode/check/PGSQRCodeReaderDelegate.h"

namespace vsec {

class PGSQRCodeReaderViewController : public PGSScanReaderViewController {
 public:
  // initWithDelegate: the camera reader controller with `delegate` (not owned).
  static std::shared_ptr<PGSQRCodeReaderViewController> createWithDelegate(
      std::weak_ptr<PGSQRCodeReaderDelegate> delegate);
  std::string className() const override { return "PGSQRCodeReaderViewController"; }

  std::shared_ptr<PGSQRCodeReaderDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PGSQRCodeReaderDelegate> d) { delegate_ = std::move(d); }

  void readerViewDidReadSymbols(PGSScanReaderView& view, const PGSScanSymbolSetPtr& symbols,
                                const pf::ImagePtr& image) override;

 private:
  std::weak_ptr<PGSQRCodeReaderDelegate> delegate_;
};

}  // namespace vsec
