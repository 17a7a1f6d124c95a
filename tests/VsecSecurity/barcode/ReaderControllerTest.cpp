// The still-picture reader: scan geometry and densities, the second try,
// the choice of best symbols, the refused settings, library pictures with
// and without a code, and a picture sequence that ends on a found symbol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanFixtures.h"
#include "VsecSecurity/barcode/PGSScanReaderController.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Window.h"

namespace vsec {
namespace {

// Records what the reader reports, in order of arrival, so a test can check both how often and
// with what the delegate was called. The lists are not cleared between steps, so later counts in a
// test are running totals.
struct ReaderDelegate : PGSScanReaderDelegate {
  std::vector<PGSScanReaderResult> results;
  std::vector<bool> failures;
  void readerControllerDidFinishPicking(pf::ViewController&, const PGSScanReaderResult& r) override {
    results.push_back(r);
  }
  bool respondsToDidFailToRead() const override { return true; }
  void readerControllerDidFailToRead(pf::ViewController&, bool retry) override {
    failures.push_back(retry);
  }
};

// The condition never holds, so the time limit alone ends the call and work queued on the main
// loop gets that long to run.
void pump(double seconds = 0.02) { pf::RunLoop::main().runUntil([] { return false; }, seconds); }

TEST(ReaderController, ScanGeometryAndDensities) {
  auto reader = PGSScanReaderController::create();
  struct Case {
    int w, h;
    // Fractions of the picture with the axes swapped: the crop's x and width run along the
    // picture's height, its y and height along the width. For 1000x3000 and {0.1, 0.2, 0.5, 0.6}
    // the pixels are x = 0.2 * 1000 = 200, y = 0.1 * 3000 = 300, width 600 and height 1500.
    pf::Rect crop;
    std::int64_t max;
    // Zero asks for no further scaling, as the first two rows show: the same picture gives 640x480
    // with 0 and 320x240 with 0.5.
    double scale;
    pf::Rect pixels;
    pf::Size size;
    int xd, yd;
  };
  for (const Case& c : {
           // The longer side of the crop is brought down to the maximum and the other side
           // follows: 640 / 2000 = 0.32 and 1500 * 0.32 = 480. A crop that is already smaller is
           // never enlarged, so 300x200 stays as it is. The densities go with the resulting size:
           // 1 at 640, 2 at 1000 and 3 at 1600.
           Case{2000, 1500, {0, 0, 1, 1}, 640, 0, {0, 0, 2000, 1500}, {640, 480}, 1, 1},
           Case{2000, 1500, {0, 0, 1, 1}, 640, 0.5, {0, 0, 2000, 1500}, {320, 240}, 1, 1},
           Case{1000, 3000, {0.1, 0.2, 0.5, 0.6}, 640, 0, {200, 300, 600, 1500}, {256, 640}, 1, 1},
           Case{2000, 1500, {0, 0, 1, 1}, 1600, 0, {0, 0, 2000, 1500}, {1600, 1200}, 3, 3},
           Case{1000, 1000, {0, 0, 1, 1}, 2000, 0, {0, 0, 1000, 1000}, {1000, 1000}, 2, 2},
           Case{300, 200, {0, 0, 1, 1}, 640, 0, {0, 0, 300, 200}, {300, 200}, 1, 1},
       }) {
    // One reader serves all the rows, so each row sets both the crop and the maximum and takes
    // nothing over from the row before.
    reader->setScanCrop(c.crop);
    reader->setMaxScanDimension(c.max);
    auto g = reader->geometryFor(c.w, c.h, c.scale);
    EXPECT_EQ(g.crop, c.pixels) << c.w << "x" << c.h;
    EXPECT_NEAR(g.size.width, c.size.width, 1e-9) << c.w << "x" << c.h;
    EXPECT_NEAR(g.size.height, c.size.height, 1e-9) << c.w << "x" << c.h;
    EXPECT_EQ(g.xDensity, c.xd);
    EXPECT_EQ(g.yDensity, c.yd);
  }
}

TEST(ReaderController, LargePicturesGetASecondHalfSizeTry) {
  auto reader = PGSScanReaderController::create();
  EXPECT_TRUE(reader->scanImage(*testing::pictureWith(2000, 1500, nullptr, {})).empty());
  // An assertion rather than an expectation, because the next lines index both entries.
  ASSERT_EQ(reader->scanLog().size(), 2u);
  EXPECT_EQ(reader->scanLog()[0].size, pf::Size(640, 480));
  EXPECT_EQ(reader->scanLog()[1].size, pf::Size(320, 240));
  // The width of 639 is enough to rule out the second try, although the height is far above the
  // limit. The counter runs on from the first picture: 2 + 1 = 3.
  EXPECT_TRUE(reader->scanImage(*testing::pictureWith(639, 2000, nullptr, {})).empty());
  EXPECT_EQ(reader->scansMade(), 3);  // one scan only below 640 on a side
}

TEST(ReaderController, BestSymbolsByQuality) {
  using V = std::vector<std::pair<std::int32_t, std::int32_t>>;
  using I = std::vector<std::size_t>;
  // Each pair is a type and a quality. Type 64 wins over type 128 with quality 1 against 50, and
  // the swapped order in the next check shows that position does not matter.
  EXPECT_EQ(PGSScanReaderController::bestQualityIndices(V{{64, 1}, {128, 50}}), I{0});
  EXPECT_EQ(PGSScanReaderController::bestQualityIndices(V{{128, 50}, {64, 1}}), I{1});
  // Equal best qualities are all kept, in their input order. The parentheses around the expected
  // list keep the macro from splitting it at the comma.
  EXPECT_EQ(PGSScanReaderController::bestQualityIndices(V{{128, 12}, {128, 12}}), (I{0, 1}));
  // Only the top quality of 30 survives, and it is shared across two different types; the entry
  // with 12 is dropped.
  EXPECT_EQ(PGSScanReaderController::bestQualityIndices(V{{128, 12}, {128, 30}, {39, 30}}), (I{1, 2}));
  // Being the only candidate is not enough: quality 9 falls under the minimum that 12 passes
  // above, so nothing is chosen. Type 64 passed with quality 1, so this minimum does not hold for
  // it.
  EXPECT_EQ(PGSScanReaderController::bestQualityIndices(V{{128, 9}}), I{});
  EXPECT_EQ(PGSScanReaderController::bestQualityIndices(V{}), I{});
}

// Answers no to the overlay query, which puts the controller in the state where scan controls
// cannot be turned on.
struct NoOverlay : PGSScanReaderController {
  bool respondsToCameraOverlayView() const override { return false; }
};

TEST(ReaderController, RefusedSettingsThrowAndChangeNothing) {
  auto reader = PGSScanReaderController::create();
  // A value other than the refused one is set first, so the check after the exception can tell an
  // untouched mode from a changed one.
  reader->setCameraMode(2);
  try {
    reader->setCameraMode(1);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ScanReaderController cannot set cameraMode=Samplingwhen USE_PRIVATE_APIS=0");
  }
  EXPECT_EQ(reader->cameraMode(), 2);
  auto bare = pf::ViewController::make<NoOverlay>();
  bare->init();
  EXPECT_FALSE(bare->hasOverlay());
  EXPECT_FALSE(bare->showsScanControls());
  try {
    bare->setShowsScanControls(true);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ScanReaderController cannot set showsScanControls=YES for OS<3.1");
  }
  EXPECT_FALSE(bare->showsScanControls());
  // Turning the controls off is accepted even without an overlay; an exception here would escape
  // and fail the test.
  bare->setShowsScanControls(false);
}

// A reader presented from a visible window, with the recording delegate attached before the
// presentation so no early call is missed. The final pump lets the presentation settle. Anything
// that influences the reader's start, such as camera availability or a virtual clock, has to be
// set up before this object is built.
struct Hosted {
  Hosted() {
    window = pf::View::make<pf::Window>(pf::Rect(0, 0, 320, 480));
    host = pf::ViewController::make<pf::ViewController>();
    window->setRootViewController(host);
    window->makeKeyAndVisible();
    reader = PGSScanReaderController::create();
    delegate = std::make_shared<ReaderDelegate>();
    reader->setDelegate(delegate);
    host->presentViewController(reader, false);
    pump();
  }
  std::shared_ptr<pf::Window> window;
  std::shared_ptr<pf::ViewController> host;
  PGSScanReaderControllerPtr reader;
  std::shared_ptr<ReaderDelegate> delegate;
};

TEST(ReaderController, LibraryPictureWithoutACodeShowsHelpAndAllowsRetry) {
  Hosted h;
  EXPECT_EQ(h.reader->sourceType(), pf::ImagePickerSourceType::PhotoLibrary);
  ASSERT_TRUE(h.reader->choosePicture(pf::Image::withBitmap(testing::pictureWith(800, 700, nullptr, {}))));
  EXPECT_TRUE(h.delegate->results.empty());
  // Exactly one failure, and its flag says that the user may try again.
  EXPECT_EQ(h.delegate->failures, std::vector<bool>{true});
  ASSERT_TRUE(h.reader->help());
  EXPECT_EQ(h.reader->help()->reason(), "FAIL");
  EXPECT_EQ(h.reader->presentedViewController(), h.reader->help());
  // Without help on failure nothing is shown, the delegate still hears.
  h.reader->help()->dismissViewController(false);
  // Lets the dismissal finish, so that the last check of this test cannot see the earlier help
  // controller.
  pump();
  h.reader->setShowsHelpOnFail(false);
  h.reader->choosePicture(pf::Image::withBitmap(testing::pictureWith(300, 300, nullptr, {})));
  EXPECT_EQ(h.delegate->failures.size(), 2u);
  EXPECT_FALSE(h.reader->presentedViewController());
}

TEST(ReaderController, LibraryPictureWithACodeReachesTheDelegate) {
  Hosted h;
  auto picture = pf::Image::withBitmap(testing::pictureWith(
      1200, 900, testing::qrMatrix("FROM-LIBRARY").get(), {300, 200, 12, 0, 4}));
  // The delegate is called before this returns; the checks below follow without pumping the loop.
  ASSERT_TRUE(h.reader->choosePicture(picture));
  ASSERT_EQ(h.delegate->results.size(), 1u);
  const auto& r = h.delegate->results[0];
  ASSERT_EQ(r.results.size(), 1u);
  EXPECT_EQ(r.results[0]->data(), "FROM-LIBRARY");
  // The delegate gets the picked picture itself along with the symbols, not the scaled picture the
  // scan works on.
  EXPECT_EQ(r.info.originalImage, picture);
  EXPECT_EQ(r.info.info.get(pf::kImagePickerControllerMediaType).stringValue(), "public.image");
  EXPECT_TRUE(h.delegate->failures.empty());
}

TEST(ReaderController, SequenceEndsOnAFoundSymbolDeliveredAlone) {
  // Created before the fixture, so that whatever the reader schedules from its start on follows
  // the virtual time.
  pf::ScopedVirtualClock clock;
  // Must come before the fixture: the reader takes its source type when it is created, and without
  // a camera it is the photo library, as the library test shows.
  pf::ImagePickerController::setSourceTypeAvailable(pf::ImagePickerSourceType::Camera, true);
  Hosted h;
  ASSERT_EQ(h.reader->sourceType(), pf::ImagePickerSourceType::Camera);
  h.reader->setCameraMode(PGSScanReaderController::kCameraModeSequence);
  h.reader->view();
  h.reader->initScanning();
  EXPECT_TRUE(h.reader->sampling());
  ASSERT_EQ(h.reader->toolbarItems().size(), 2u);
  EXPECT_EQ(h.reader->cameraOverlayView(), h.reader->overlay());
  EXPECT_FALSE(h.reader->showsCameraControls());
  // The checks below count from here, so requests made while the reader was starting do not
  // matter.
  const int before = h.reader->picturesRequested();
  clock.advance(2.0);
  pump();
  // Two seconds bring one request and no more: the next one waits until this one has been answered
  // with a picture.
  EXPECT_EQ(h.reader->picturesRequested(), before + 1);
  // A picture without a code: the next one is asked for at once.
  h.reader->choosePicture(pf::Image::withBitmap(testing::pictureWith(640, 480, nullptr, {})));
  // Each step makes short timers due and then runs them. Several steps are allowed because the
  // follow-up may take more than one turn of the loop.
  for (int i = 0; i < 3; ++i) {
    clock.advance(0.001);
    pump();
  }
  EXPECT_EQ(h.reader->picturesRequested(), before + 2);
  EXPECT_TRUE(h.delegate->results.empty());
  h.reader->choosePicture(pf::Image::withBitmap(testing::pictureWith(
      640, 480, testing::qrMatrix("IN-SEQUENCE").get(), {200, 100, 6, 0, 4})));
  for (int i = 0; i < 3 && h.delegate->results.empty(); ++i) {
    clock.advance(0.001);
    pump();
  }
  ASSERT_EQ(h.delegate->results.size(), 1u);
  ASSERT_EQ(h.delegate->results[0].results.size(), 1u);
  EXPECT_EQ(h.delegate->results[0].results[0]->data(), "IN-SEQUENCE");
  EXPECT_FALSE(h.reader->sampling());
  EXPECT_EQ(h.reader->boxLayer()->opacity(), 1);  // the box moved onto the symbol
  clock.advance(1.0);
  pump();
  EXPECT_EQ(h.reader->picturesRequested(), before + 2);  // the sequence ended
  // The setting is shared by the whole process, and the library tests rely on the photo library
  // being the source.
  pf::ImagePickerController::setSourceTypeAvailable(pf::ImagePickerSourceType::Camera, false);
}

}  // namespace
}  // namespace vsec
