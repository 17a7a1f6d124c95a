// The SDK's scan screen hands what its reader read to the reader delegate
// under ScanReaderControllerResults, after stopping the reader and taking it
// off the screen.
#include <gtest/gtest.h>

#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "auth/ScanViewController.h"
#include "tests/VsecSecurity/barcode/ScanFixtures.h"

namespace auth {
namespace {

// A reader view without a camera: it only records start and stop.
class QuietReader : public vsec::PGSScanReaderView {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  int starts = 0;
  int stops = 0;
};

class QuietScanScreen : public ScanViewController {
 public:
  std::shared_ptr<vsec::PGSScanReaderView> makeReaderView() override {
    return vsec::PGSScanReaderView::create<QuietReader>();
  }
  void viewDidLoad() override {
    ScanViewController::viewDidLoad();
    // The subclass adds its controls after the base's own loading.
    readerWasThere = readerView() != nullptr;
  }
  bool readerWasThere = false;
};

class Receiver : public ScanViewControllerDelegate {
 public:
  void imagePickerControllerDidFinishPickingMediaWithInfo(ScanViewController&,
                                                          const ScanResultInfo& info) override {
    auto set = info.objectForKey(vsec::kScanReaderControllerResults);
    if (set) {
      for (const auto& symbol : set->allSymbols()) texts.push_back(symbol->data());
    }
    other = info.objectForKey("UIImagePickerControllerOriginalImage") != nullptr;
    ++calls;
  }
  std::vector<std::string> texts;
  bool other = false;
  int calls = 0;
};

TEST(ScanViewController, ReadCodesGoToTheReaderDelegate) {
  auto qr = vsec::testing::qrMatrix("HUE-TSC-0042");
  auto picture = vsec::testing::pictureWith(480, 480, qr.get(), {60, 60, 6, 0, 4});
  vsec::PGSScanImageScanner scanner;
  ASSERT_EQ(scanner.scanImage(*vsec::PGSScanImage::withCGImage(*picture)), 1);
  auto symbols = scanner.results();

  auto screen = std::make_shared<QuietScanScreen>();
  auto receiver = std::make_shared<Receiver>();
  screen->setReaderDelegate(receiver);
  screen->view();
  EXPECT_TRUE(screen->readerWasThere);
  auto reader = std::dynamic_pointer_cast<QuietReader>(screen->readerView());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->superview(), screen->view().get());

  screen->readerViewDidReadSymbols(*reader, symbols, nullptr);
  EXPECT_EQ(reader->stops, 1);
  EXPECT_EQ(reader->superview(), nullptr);
  EXPECT_EQ(screen->readerView(), nullptr);
  ASSERT_EQ(receiver->calls, 1);
  EXPECT_EQ(receiver->texts, std::vector<std::string>({"HUE-TSC-0042"}));
  EXPECT_FALSE(receiver->other);
}

}  // namespace
}  // namespace auth
