/*
 * Attaches a weakly held delegate to a camera reader and passes it the text of the first symbol in
 * each decoded set.
 */
#include "VsecSecurity/barcode/check/PGSQRCodeReaderViewController.h"

namespace vsec {

std::shared_ptr<PGSQRCodeReaderViewController> PGSQRCodeReaderViewController::createWithDelegate(
    std::weak_ptr<PGSQRCodeReaderDelegate> delegate) {
  auto controller = createCameraReader<PGSQRCodeReaderViewController>();
  controller->setDelegate(std::move(delegate));
  return controller;
}

void PGSQRCodeReaderViewController::readerViewDidReadSymbols(PGSScanReaderView&,
                                                             const PGSScanSymbolSetPtr& symbols,
                                                             const pf::ImagePtr&) {
  std::optional<std::string> text;
  if (symbols) {
    auto it = symbols->begin();
    // A null or empty set leaves text without a value, and the delegate is still called with it.
    if (it != symbols->end()) text = (*it)->data();
  }
  auto d = delegate();
  if (d && d->respondsToCodeReadSuccessedText()) d->codeReadSuccessed(text);
}

}  // namespace vsec
