// The scan screen's tests: the app's scan screen with a reader view that has
// no camera, and the symbols zbar reads from a drawn picture of QR codes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSScanReaderView.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "app/screens/HUEDemoScanViewController.h"

namespace screens_test {

// A reader view without a camera.
class QuietReader : public vsec::PGSScanReaderView {
 public:
  void start() override {}
  void stop() override {}
};

class TestScanScreen : public app::HUEDemoScanViewController {
 public:
  std::shared_ptr<vsec::PGSScanReaderView> makeReaderView() override {
    return vsec::PGSScanReaderView::create<QuietReader>();
  }
};

// The symbols zbar reads from a picture holding a QR code of each text, side
// by side (a test failure when not all are read).
vsec::PGSScanSymbolSetPtr symbolsOf(const std::vector<std::string>& texts);

}  // namespace screens_test
