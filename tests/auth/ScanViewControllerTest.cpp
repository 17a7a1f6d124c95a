// The SDK's scan screen: its reader set up under the overlay, the crop, and
// the first read — the whole symbol set with the frame — handed to the
// reader delegate, with nothing after it. The reads come from the live
// reader fed with camera frames made from drawn codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "VsecSecurity/barcode/PGSScanReaderViewImpl.h"
#include "auth/ScanViewController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Screen.h"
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
 protected:
  std::shared_ptr<vsec::PGSScanReaderView> makeReaderView() override {
    return vsec::PGSScanReaderView::create<QuietReader>();
  }
};

// The live reader, its camera showing the given picture files in turn.
class FileCameraScanScreen : public ScanViewController {
 public:
  explicit FileCameraScanScreen(std::vector<std::string> files) : files_(std::move(files)) {}

 protected:
  std::shared_ptr<vsec::PGSScanReaderView> makeReaderView() override {
    auto live = std::dynamic_pointer_cast<vsec::PGSScanReaderViewImpl>(ScanViewController::makeReaderView());
    if (live) live->device()->setImageFiles(files_, 30);
    return live;
  }

 private:
  std::vector<std::string> files_;
};

class Receiver : public ScanViewControllerDelegate {
 public:
  void imagePickerControllerDidFinishPickingMediaWithInfo(ScanViewController&, const ScanResultInfo& info) override {
    std::set<std::string> texts;
    if (auto set = info.objectForKey(vsec::kScanReaderControllerResults)) {
      for (const auto& symbol : set->allSymbols()) texts.insert(symbol->data());
    }
    reads.push_back(texts);
    images.push_back(info.imageForKey(pf::kImagePickerControllerOriginalImage));
  }
  std::vector<std::set<std::string>> reads;
  std::vector<pf::ImagePtr> images;
};

TEST(ScanViewController, TheReaderFillsTheScreenUnderTheOverlayAndStarts) {
  auto screen = std::make_shared<QuietScanScreen>();
  screen->view();
  EXPECT_EQ(screen->navigationItem().title(), "扫一扫");
  ASSERT_TRUE(screen->overlayView());
  EXPECT_EQ(screen->overlayView()->frame(), pf::Screen::main().bounds());
  auto reader = std::dynamic_pointer_cast<QuietReader>(screen->readview());
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->superview(), screen->view().get());
  EXPECT_EQ(screen->view()->subviews().back(), screen->overlayView()) << "the overlay is in front";
  EXPECT_EQ(reader->frame(), pf::Rect(pf::Point(0, 0), screen->view()->bounds().size));
  EXPECT_EQ(reader->backgroundColor(), pf::Color::clear());
  EXPECT_EQ(reader->readerDelegate().get(), static_cast<vsec::ScanReaderViewDelegate*>(screen.get()));
  EXPECT_TRUE(reader->allowsPinchZoom());
  EXPECT_EQ(reader->trackingColor(), pf::Color::red());
  EXPECT_FALSE(reader->showsFPS());
  EXPECT_EQ(reader->scanCrop(), pf::Rect(0, 0, 1, 1));
  EXPECT_EQ(reader->starts, 1);
}

TEST(ScanViewController, TheCropIsTheRectangleInUnitsOfTheReaderBounds) {
  struct Row {
    pf::Rect rect, bounds, crop;
  };
  const Row rows[] = {
      {{0, 0, 375, 667}, {0, 0, 375, 667}, {0, 0, 1, 1}},
      {{30, 60, 150, 100}, {0, 0, 300, 400}, {0.1, 0.15, 0.5, 0.25}},
      // The bounds' origin plays no part.
      {{40, 40, 80, 80}, {10, 10, 160, 320}, {0.25, 0.125, 0.5, 0.25}},
  };
  for (const Row& row : rows) EXPECT_EQ(ScanViewController::getScanCrop(row.rect, row.bounds), row.crop);
}

// A picture file holding a QR code of each text side by side; "" when it
// cannot be written.
std::string pictureOfCodes(const std::string& dir, const std::string& name, const std::vector<std::string>& texts) {
  const int width = 640, height = 480, scale = 5, quiet = 4;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height, 170);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto qr = vsec::testing::qrMatrix(texts[i]);
    // Both codes well inside the part of the frame a portrait screen shows.
    const int x0 = 120 + static_cast<int>(i) * 240, y0 = 160;
    const int side = (qr->width() + 2 * quiet) * scale;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const int mx = x / scale - quiet, my = y / scale - quiet;
        const bool dark = mx >= 0 && my >= 0 && mx < qr->width() && my < qr->height() && qr->getX(mx, my);
        grey[static_cast<std::size_t>(y0 + y) * width + x0 + x] = dark ? 20 : 240;
      }
    }
  }
  auto picture = pf::Bitmap::fromPixels(width, height, pf::PixelFormat::Gray8, grey.data(), grey.size(),
                                        static_cast<std::size_t>(width));
  const std::string path = dir + "/" + name;
  return vsec::testing::writePNG(picture, path) ? path : std::string();
}

TEST(ScanViewController, TheFirstReadHandsOverTheWholeSetAndNothingFollows) {
  pf::ScopedVirtualClock clock;
  const std::string dir = vsec::testing::makeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string both = pictureOfCodes(dir, "both.png", {"HUE-0001", "HUE-0002"});
  const std::string third = pictureOfCodes(dir, "third.png", {"HUE-0003"});
  ASSERT_FALSE(both.empty());
  ASSERT_FALSE(third.empty());

  auto screen = std::make_shared<FileCameraScanScreen>(std::vector<std::string>{both, third});
  auto receiver = std::make_shared<Receiver>();
  screen->setReaderDelegate(receiver);
  screen->view();
  auto reader = screen->readview();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->started());

  const double deadline = pf::Clock::realMonotonic() + 60;
  while (receiver->reads.empty() && pf::Clock::realMonotonic() < deadline) {
    clock.advance(1.0 / 30);
    pf::RunLoop::main().runUntil([] { return false; }, 0.01);
  }
  ASSERT_EQ(receiver->reads.size(), 1u);
  EXPECT_EQ(receiver->reads[0], (std::set<std::string>{"HUE-0001", "HUE-0002"}));
  EXPECT_TRUE(receiver->images[0]);
  // Stopped and gone from the screen.
  EXPECT_FALSE(reader->started());
  EXPECT_EQ(reader->superview(), nullptr);
  EXPECT_EQ(screen->readview(), nullptr);

  // A second of further frames (the other picture among them) reads nothing.
  for (int i = 0; i < 30; ++i) {
    clock.advance(1.0 / 30);
    pf::RunLoop::main().runUntil([] { return false; }, 0.01);
  }
  EXPECT_EQ(receiver->reads.size(), 1u);
  // Even a frame the reader had already scanned is not delivered.
  screen->readerViewDidReadSymbols(*reader, nullptr, nullptr);
  EXPECT_EQ(receiver->reads.size(), 1u);

  std::remove(both.c_str());
  std::remove(third.c_str());
  ::rmdir(dir.c_str());
}

TEST(ScanViewController, TheDelegateIsHeldWeakly) {
  auto screen = std::make_shared<QuietScanScreen>();
  auto receiver = std::make_shared<Receiver>();
  screen->setReaderDelegate(receiver);
  screen->view();
  receiver.reset();
  EXPECT_EQ(screen->readerDelegate(), nullptr);
  auto reader = screen->readview();
  screen->readerViewDidReadSymbols(*reader, nullptr, nullptr);
  EXPECT_EQ(reader->superview(), nullptr);
}

}  // namespace
}  // namespace auth
