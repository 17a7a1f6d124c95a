// The authorisation-code scan screen: presented over a screen, fed real
// symbols read from a drawn picture, talking to the authorisation stand-in.
#include <gtest/gtest.h>

#include <random>

#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "app/screens/HUEDemoScanViewController.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Screen.h"
#include "sim/hue/HUEStandIn.h"
#include "tests/VsecSecurity/barcode/ScanFixtures.h"
#include "tests/support/TestSupport.h"

using namespace app;

namespace screens_test {
namespace {

// A reader view without a camera.
class QuietReader : public vsec::PGSScanReaderView {
 public:
  void start() override {}
  void stop() override {}
};

class TestScanScreen : public HUEDemoScanViewController {
 public:
  std::shared_ptr<vsec::PGSScanReaderView> makeReaderView() override {
    return vsec::PGSScanReaderView::create<QuietReader>();
  }
};

// The symbols zbar reads from a picture holding a QR code of each text.
vsec::PGSScanSymbolSetPtr symbolsOf(const std::vector<std::string>& texts) {
  const int width = 480 * static_cast<int>(std::max<std::size_t>(texts.size(), 1));
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * 480, 180);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto qr = vsec::testing::qrMatrix(texts[i]);
    const int scale = 6, quiet = 4, x0 = static_cast<int>(i) * 480 + 40, y0 = 40;
    const int side = (qr->width() + 2 * quiet) * scale;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const int mx = x / scale - quiet, my = y / scale - quiet;
        const bool dark = mx >= 0 && my >= 0 && mx < qr->width() && my < qr->height() && qr->getX(mx, my);
        grey[static_cast<std::size_t>(y0 + y) * width + x0 + x] = dark ? 20 : 240;
      }
    }
  }
  auto picture = pf::Bitmap::fromPixels(width, 480, pf::PixelFormat::Gray8, grey.data(), grey.size(),
                                        static_cast<std::size_t>(width));
  vsec::PGSScanImageScanner scanner;
  EXPECT_EQ(scanner.scanImage(*vsec::PGSScanImage::withCGImage(*picture)),
            static_cast<int>(texts.size()));
  return scanner.results();
}

class ScanScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::HUEStandIn::shared().reset();
    root->view();
    root->presentViewController(scan, false);
    ASSERT_EQ(root->presentedViewController(), scan);
  }

  // Hands the symbols to the screen as its reader would.
  void read(const vsec::PGSScanSymbolSetPtr& symbols) {
    auto reader = scan->readview();
    ASSERT_TRUE(reader);
    scan->readerViewDidReadSymbols(*reader, symbols, nullptr);
  }

  std::vector<std::string> decoded() const {
    std::vector<std::string> out;
    for (const auto& call : sim::HUEStandIn::shared().calls()) {
      if (call.operation == "decode") out.push_back(call.arguments.empty() ? "" : call.arguments[0]);
    }
    return out;
  }

  static bool until(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

  pf::testing::ScopedHome home_;
  pf::ViewControllerPtr root = std::make_shared<pf::ViewController>();
  std::shared_ptr<TestScanScreen> scan = std::make_shared<TestScanScreen>();
};

TEST_F(ScanScreenTest, TheScreenHasItsCancelButtonAndIsItsOwnReaderDelegate) {
  auto button = scan->cancelButton();
  ASSERT_TRUE(button);
  const pf::Rect bounds = pf::Screen::main().bounds();
  EXPECT_EQ(button->frame().origin.x, bounds.size.width - 100);
  EXPECT_EQ(button->frame().origin.y, bounds.size.height - 80);
  EXPECT_EQ(button->frame().size.width, 80);
  EXPECT_EQ(button->frame().size.height, 40);
  EXPECT_EQ(button->titleForState(pf::ControlState::Normal), "取消");
  EXPECT_EQ(scan->readerDelegate().get(), static_cast<auth::ScanViewControllerDelegate*>(scan.get()));
}

TEST_F(ScanScreenTest, CancelBeforeAReadClosesAndDecodesNothing) {
  ASSERT_TRUE(scan->cancelButton()->simulateTap());
  ASSERT_TRUE(until([&] { return root->presentedViewController() == nullptr; }));
  pf::RunLoop::main().runUntil([] { return false; }, 0.1);
  EXPECT_TRUE(decoded().empty());
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);
}

TEST_F(ScanScreenTest, TwoCodesDecodeOnlyTheFirstAndTheAnswerIsShownAfterTheScreenIsGone) {
  sim::HUEStandIn::shared().setAnswer("decode", {0, "授权成功", pf::Value(), false});
  auto symbols = symbolsOf({"HUE-CODE-1", "HUE-CODE-2"});
  ASSERT_TRUE(symbols);
  const std::string first = (*symbols->begin())->data();

  pf::LogCapture log;
  read(symbols);
  // The screen goes at once; the screen object itself may go with it.
  ASSERT_TRUE(until([&] { return root->presentedViewController() == nullptr; }));
  scan.reset();
  ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
  EXPECT_EQ(decoded(), std::vector<std::string>({first}));
  auto alert = pf::AlertRegistry::topAlert();
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(), "授权成功");
  EXPECT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
  // The code read is a one-time secret: it never reaches the log.
  EXPECT_TRUE(log.containsFragment("result("));
  EXPECT_FALSE(log.containsFragment(first));
}

TEST_F(ScanScreenTest, AFailedDecodingShowsTheErrorsMessage) {
  sim::HUEStandIn::shared().setAnswer("decode", {17, "授权码已过期", pf::Value(), false});
  read(symbolsOf({"HUE-CODE-3"}));
  ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
  EXPECT_EQ(pf::AlertRegistry::topAlert()->message(), "授权码已过期");
  EXPECT_EQ(decoded(), std::vector<std::string>({"HUE-CODE-3"}));
}

TEST_F(ScanScreenTest, ATextThatIsNoCodeShowsNothing) {
  sim::HUEStandIn::shared().setIsCode([](const std::string& text) { return text.rfind("HUE-", 0) == 0; });
  read(symbolsOf({"plain text"}));
  ASSERT_TRUE(until([&] { return root->presentedViewController() == nullptr; }));
  pf::RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(decoded(), std::vector<std::string>({"plain text"}));
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);
}

}  // namespace
}  // namespace screens_test
