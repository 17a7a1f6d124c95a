// The capture reader's frame pipeline: which frames are scanned, what is
// delivered and tracked, the size and rate reports, and the pipeline on its
// own queue against the main thread's switches.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ScanFixtures.h"
#include "VsecSecurity/barcode/PGSScanCaptureReader.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace vsec {
namespace {

using testing::Placement;

// Drives the capture reader with synthetic frames and records what its delegate receives. Most
// tests hand a sample straight to the output callback on the test's own thread; the reader counts
// and scans it there, but delegate calls wait for the main run loop. So a test enables the reader,
// feeds a frame, pumps the loop and only then looks at the recorder. While a delivery is pending
// further frames are dropped, which is why the pumping between feeds matters. The last test
// instead delivers from a camera thread through the output while the main thread keeps changing
// settings.
struct Recorder : PGSScanCaptureDelegate {
  struct Read {
    std::vector<std::string> texts;
    int count = 0;
    PGSScanCVImagePtr image;
  };
  std::vector<Read> reads;
  int tracks = 0;
  std::vector<std::string> trackedTexts;
  bool wantsTracking = true;

  void captureReaderDidReadNewSymbolsFromImage(PGSScanCaptureReader&,
                                               const PGSScanCVImagePtr& image) override {
    Read r;
    r.image = image;
    // An image without a symbol set is still recorded, with a count of 0 and no texts, so an empty
    // delivery can be told from none.
    if (auto set = image->symbols()) {
      r.count = set->count();
      for (auto it = set->begin(); it != set->end(); ++it) r.texts.push_back((*it)->data());
    }
    reads.push_back(std::move(r));
  }
  bool respondsToDidTrackSymbols() const override { return wantsTracking; }
  // Texts pile up over all calls: one symbol tracked in four frames leaves four entries.
  void captureReaderDidTrackSymbols(PGSScanCaptureReader&, const PGSScanSymbolSetPtr& set) override {
    ++tracks;
    for (auto it = set->begin(); it != set->end(); ++it) trackedTexts.push_back((*it)->data());
  }
};

// Draws the text as a QR code into a 640 by 480 picture. The default format is the one the reader
// scans; the rejection test passes another.
pf::PixelBufferRef qrFrame(const std::string& text, std::uint32_t format = pf::kPixelFormat420VideoRange) {
  auto qr = testing::qrMatrix(text);
  return pf::PixelBuffer::fromBitmap(*testing::pictureWith(640, 480, qr.get(), {200, 120, 5, 0, 4}),
                                     format);
}

// Has the same size as the QR frame but no symbol drawn in it, so a delivery for it can only come
// from an explicit request.
pf::PixelBufferRef noiseFrame() {
  return pf::PixelBuffer::fromBitmap(*testing::pictureWith(640, 480, nullptr, {}));
}

// Calls the output callback directly, so when this returns the frame has been counted or dropped
// and any delivery is already pending. Nothing has reached the delegate until the run loop is
// pumped.
void feed(PGSScanCaptureReader& reader, const pf::PixelBufferRef& frame) {
  auto sample = std::make_shared<pf::SampleBuffer>();
  sample->imageBuffer = frame;
  reader.captureOutputDidOutputSampleBuffer(*reader.captureOutput(), sample);
}

bool pumpUntil(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 30); }

// The predicate is never true, so the loop runs for its full time limit. Call it before asserting
// that nothing arrived, since an unwanted delivery could otherwise still be waiting.
void drain() { pf::RunLoop::main().runUntil([] { return false; }, 0.05); }

// Each test gets a fresh reader, still disabled, and a fresh recorder. Tests that expect scanning
// must enable the reader themselves.
struct ReaderFixture : ::testing::Test {
  void SetUp() override {
    reader = PGSScanCaptureReader::create();
    recorder = std::make_shared<Recorder>();
    reader->setCaptureDelegate(recorder);
  }
  PGSScanCaptureReaderPtr reader;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(ReaderFixture, NeverEnabledDropsEveryFrameUntouched) {
  auto frame = qrFrame("DROPPED");
  for (int i = 0; i < 3; ++i) feed(*reader, frame);
  drain();
  EXPECT_EQ(reader->frameCount(), 0);
  EXPECT_TRUE(recorder->reads.empty());
  EXPECT_EQ(reader->size(), pf::Size(0, 0));
}

TEST_F(ReaderFixture, PendingDeliveryDropsFramesUntilTheDelegateRan) {
  reader->setEnableReader(true);
  auto frame = qrFrame("PENDING");
  feed(*reader, frame);
  EXPECT_EQ(reader->frameCount(), 1);
  // The flag is set during the feed and stays up until the main loop has run the delegate, which
  // is what turns the next two frames away.
  EXPECT_TRUE(reader->state() & PGSScanCaptureReader::kDelivering);
  feed(*reader, frame);
  feed(*reader, frame);
  EXPECT_EQ(reader->frameCount(), 1);  // dropped before any work
  ASSERT_TRUE(pumpUntil([&] { return recorder->reads.size() == 1; }));
  EXPECT_EQ(recorder->reads[0].texts, std::vector<std::string>{"PENDING"});
  EXPECT_FALSE(reader->state() & PGSScanCaptureReader::kDelivering);
  // The delivered image holds the frame and its size.
  EXPECT_EQ(recorder->reads[0].image->size(), pf::Size(640, 480));
  EXPECT_EQ(recorder->reads[0].image->pixelBuffer(), frame);
  feed(*reader, frame);
  EXPECT_EQ(reader->frameCount(), 2);
}

TEST_F(ReaderFixture, CaptureFrameDeliversTheNextFrameOnceEvenEmpty) {
  reader->setEnableReader(true);
  auto noise = noiseFrame();
  feed(*reader, noise);
  drain();
  EXPECT_TRUE(recorder->reads.empty());
  reader->captureFrame();
  // The request makes this frame a result although it holds no symbol; the same picture before the
  // request gave nothing.
  feed(*reader, noise);
  ASSERT_TRUE(pumpUntil([&] { return recorder->reads.size() == 1; }));
  EXPECT_EQ(recorder->reads[0].count, 0);
  feed(*reader, noise);
  drain();
  EXPECT_EQ(recorder->reads.size(), 1u);  // the request was consumed
  // Disabling discards a request.
  reader->captureFrame();
  reader->setEnableReader(false);
  // Disabling clears the whole state word, so the request just made is gone and does not come back
  // with the next enable.
  EXPECT_EQ(reader->state(), 0u);
  reader->setEnableReader(true);
  feed(*reader, noise);
  drain();
  EXPECT_EQ(recorder->reads.size(), 1u);
}

TEST_F(ReaderFixture, CacheDeliversNewSymbolsOnlyWhileEverySymbolTracks) {
  reader->setEnableReader(true);
  auto frame = qrFrame("CACHED");
  for (int i = 0; i < 4; ++i) {
    feed(*reader, frame);
    // Waiting for each track call lets the pending delivery finish; otherwise the next frame would
    // be dropped and the count would fall short. The first frame is both read and tracked, the
    // other three only tracked.
    ASSERT_TRUE(pumpUntil([&] { return recorder->tracks == i + 1; }));
  }
  EXPECT_EQ(recorder->reads.size(), 1u);
  EXPECT_EQ(recorder->trackedTexts, std::vector<std::string>(4, "CACHED"));
  // A flush, or a disable and enable, empties the cache: delivered again.
  reader->flushCache();
  feed(*reader, frame);
  ASSERT_TRUE(pumpUntil([&] { return recorder->reads.size() == 2; }));
  reader->setEnableReader(false);
  reader->setEnableReader(true);
  feed(*reader, frame);
  ASSERT_TRUE(pumpUntil([&] { return recorder->reads.size() == 3; }));
  // Without the cache every frame with a symbol is a result.
  reader->setEnableCache(false);
  reader->flushCache();
  feed(*reader, frame);
  ASSERT_TRUE(pumpUntil([&] { return recorder->reads.size() == 4; }));
  // The same text right after its own delivery counts again, because with the cache off nothing
  // marks it as already seen.
  feed(*reader, frame);
  ASSERT_TRUE(pumpUntil([&] { return recorder->reads.size() == 5; }));
}

TEST_F(ReaderFixture, FirstFrameReportsItsSizeOnce) {
  int sizeReports = 0;
  reader->addObserver("size", [&] { ++sizeReports; });
  reader->setEnableReader(true);
  auto noise = noiseFrame();
  feed(*reader, noise);
  feed(*reader, noise);
  ASSERT_TRUE(pumpUntil([&] { return sizeReports == 1; }));
  // Gives a second size report, which the second frame must not cause, time to show up.
  drain();
  EXPECT_EQ(sizeReports, 1);
  EXPECT_EQ(reader->size(), pf::Size(640, 480));
  // Crop: a QR outside the scanned region is not found; inside it is.
  reader->setScanCrop(pf::Rect(0, 0, 0.25, 0.25));
  // Without a request a frame whose code is missed would deliver nothing, and there would be no
  // event to wait for.
  reader->captureFrame();
  feed(*reader, qrFrame("CROPPED"));
  ASSERT_TRUE(pumpUntil([&] { return recorder->reads.size() == 1; }));
  EXPECT_EQ(recorder->reads[0].count, 0);
  reader->setScanCrop(pf::Rect(0, 0, 1, 1));
  feed(*reader, qrFrame("CROPPED"));
  ASSERT_TRUE(pumpUntil([&] { return recorder->reads.size() == 2; }));
  EXPECT_EQ(recorder->reads[1].texts, std::vector<std::string>{"CROPPED"});
}

TEST(CaptureReaderRate, FramesEveryThirtiethReportAboutThirty) {
  // The virtual clock must be in place before the reader is created, because the first rate report
  // is measured from creation.
  pf::ScopedVirtualClock clock;
  auto reader = PGSScanCaptureReader::create();
  double reported = 0;
  int reports = 0;
  reader->addObserver("framesPerSecond", [&] {
    ++reports;
    reported = reader->framesPerSecond();
  });
  reader->setEnableReader(true);
  auto noise = noiseFrame();
  int frames = 0;
  // The cap of 60 frames, two virtual seconds, ends the loop if no report ever comes; the
  // assertion after it then fails.
  while (reports == 0 && frames < 60) {
    clock.advance(1.0 / 30);
    feed(*reader, noise);
    ++frames;
    drain();
  }
  ASSERT_EQ(reports, 1);
  // Thirty steps of 1/30 may add up to slightly less or more than one second, so the report can
  // come one frame early or late.
  EXPECT_NEAR(frames, 30, 1);  // about one second after creation
  EXPECT_NEAR(reported, 30.0, 0.5);
}

TEST_F(ReaderFixture, FramesOtherThanVideoRangeOrShortAreNeverScanned) {
  reader->setEnableReader(true);
  // With a request open even an empty scan would be delivered, so having no reads shows that these
  // frames were not scanned.
  reader->captureFrame();
  feed(*reader, qrFrame("FULL-RANGE", pf::kPixelFormat420FullRange));
  // A luma plane that holds fewer bytes than its rows say.
  pf::PixelBuffer::Plane luma;
  luma.width = 64;
  luma.height = 64;
  luma.bytesPerRow = 64;
  // 64 rows of 64 bytes need 4096 bytes, but the plane holds 640, enough for ten rows.
  luma.bytes.assign(64 * 10, 16);
  feed(*reader, pf::PixelBuffer::withPlanes(64, 64, pf::kPixelFormat420VideoRange, {luma}));
  auto invalid = std::make_shared<pf::SampleBuffer>();
  invalid->imageBuffer = qrFrame("INVALID");
  invalid->valid = false;
  reader->captureOutputDidOutputSampleBuffer(*reader->captureOutput(), invalid);
  drain();
  EXPECT_TRUE(recorder->reads.empty());
  EXPECT_EQ(reader->frameCount(), 3);  // counted, not scanned
  // A frame that is rejected does not use up the request, which stays open for the next one that
  // can be scanned.
  EXPECT_TRUE(reader->state() & PGSScanCaptureReader::kFrameWanted);
}

// The pipeline on its queue while the main thread switches the reader,
// moves the crop, asks for frames and changes the densities.
TEST(CaptureReaderQueue, PipelineAgainstMainThreadSwitches) {
  auto reader = PGSScanCaptureReader::create();
  auto recorder = std::make_shared<Recorder>();
  reader->setCaptureDelegate(recorder);
  reader->setEnableReader(true);
  auto output = reader->captureOutput();
  auto qr = qrFrame("QUEUED");
  auto noise = noiseFrame();
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    int i = 0;
    while (!stop.load()) {
      // Of every three frames one is noise and two carry the code.
      output->deliverPixelBuffer((i++ % 3) ? qr : noise);
      std::this_thread::yield();
    }
  });
  const double deadline = pf::Clock::realMonotonic() + 30;
  int step = 0;
  // The recorder needs no lock: its callbacks run inside the run loop that this same thread pumps
  // below.
  while (recorder->reads.size() < 20 && pf::Clock::realMonotonic() < deadline) {
    switch (step++ % 5) {
      case 0: reader->captureFrame(); break;
      // The step has already been incremented here and rises by five between visits, so its parity
      // flips and the two crops alternate. The densities in the next case alternate between 2 and
      // 3 in the same way.
      case 1: reader->setScanCrop(step % 2 ? pf::Rect(0, 0, 1, 1) : pf::Rect(0.1, 0.1, 0.8, 0.8)); break;
      case 2: {
        // The scanner is shared with the pipeline's queue, so its monitor is held across both
        // density changes.
        ScanMonitorLock lock(reader->scanner()->monitor());
        reader->scanner()->setSymbology(0, PGSScanImageScanner::kConfigXDensity, 2 + step % 2);
        reader->scanner()->setSymbology(0, PGSScanImageScanner::kConfigYDensity, 2 + step % 2);
        break;
      }
      case 3: reader->setEnableReader(false); reader->setEnableReader(true); break;
      default: reader->flushCache(); break;
    }
    pf::RunLoop::main().runUntil([] { return false; }, 0.01);
  }
  stop.store(true);
  // Join before waiting for the frames in flight, or the camera could keep adding new ones. The
  // last drain then runs deliveries still waiting on the main loop.
  camera.join();
  pf::RunLoop::main().runUntil([&] { return output->framesInFlight() == 0; }, 30);
  drain();
  EXPECT_GE(recorder->reads.size(), 20u);
  bool sawQr = false;
  for (const auto& r : recorder->reads) {
    for (const auto& t : r.texts) {
      EXPECT_EQ(t, "QUEUED");
      sawQr = true;
    }
  }
  // Requested frames may be delivered empty, so twenty reads alone would not show that a code was
  // ever decoded.
  EXPECT_TRUE(sawQr);
}

}  // namespace
}  // namespace vsec
