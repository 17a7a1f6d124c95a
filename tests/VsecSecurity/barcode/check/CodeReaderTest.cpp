// The scan-and-check reader and its light controller: the reader's own
// stored values against the controller's, interleaved 2 of 5 switched off
// (from still pictures and from the camera stand-in, with a fixture drawn
// here), still pictures squeezed into a square, presenting, the delegate
// calls, and the server check against the security service stand-in.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../tsc/TscFacadeFixture.h"
#include "../ScanFixtures.h"
#include "VsecSecurity/barcode/PGSBCBitMatrix.h"
#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/barcode/PGSScanReaderViewImpl.h"
#include "VsecSecurity/barcode/check/PGSQRCodeReader.h"
#include "VsecSecurity/barcode/check/PGSQRCodeReaderViewController.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"

namespace vsec {
namespace {

// Interleaved 2 of 5 as one row of modules (1 dark): narrow 1, wide 3.
std::shared_ptr<PGSBCBitMatrix> interleaved2of5(const std::string& digits) {
  // Indexed by digit value. Each pattern has five elements, two of them wide, so a digit always
  // takes 3 * 1 + 2 * 3 = 9 modules.
  static const char* kPatterns[10] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw",
                                      "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
  std::vector<bool> modules;
  auto put = [&](bool dark, char width) { modules.insert(modules.end(), width == 'w' ? 3 : 1, dark); };
  for (int i = 0; i < 4; ++i) put(i % 2 == 0, 'n');  // start
  // Digits go in pairs, the first into the bars and the second into the spaces between them. "12"
  // starts with a wide bar (1 is wnnnw) and a narrow space (2 is nwnnw). An unpaired last digit
  // would be dropped, and any character outside 0 to 9 would index past the table.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const char* bars = kPatterns[digits[i] - '0'];
    const char* spaces = kPatterns[digits[i + 1] - '0'];
    for (int k = 0; k < 5; ++k) {
      put(true, bars[k]);
      put(false, spaces[k]);
    }
  }
  put(true, 'w');  // stop
  put(false, 'n');
  put(true, 'n');
  // Eight digits give 4 start modules, 4 * 18 for the pairs and 5 for the stop, 81 in all.
  auto matrix = std::make_shared<PGSBCBitMatrix>(static_cast<int>(modules.size()), 1);
  for (std::size_t x = 0; x < modules.size(); ++x) {
    if (modules[x]) matrix->setX(static_cast<int>(x), 0);
  }
  return matrix;
}

// The digit count has to stay even, or the text read back would lack the last digit.
constexpr const char* kI25Digits = "12345670";

// The raw matrix pointer is valid just for this call: the temporary shared_ptr dies at the end of
// the statement.
pf::BitmapRef i25Picture() {
  return testing::pictureWith(640, 480, interleaved2of5(kI25Digits).get(), {80, 160, 4, 160, 10}, 5);
}

pf::BitmapRef qrPicture(const std::string& text) {
  return testing::pictureWith(640, 480, testing::qrMatrix(text).get(), {200, 120, 5, 0, 4}, 9);
}

// Texts read from a picture by a scanner with every symbology on.
std::vector<std::string> readAll(const pf::Bitmap& picture) {
  PGSScanImageScanner scanner;
  auto image = PGSScanImage::withCGImage(picture);
  // Held across both the scan and the walk over its results, so the two belong together. Being
  // declared after the scanner, the lock is released before the scanner goes away.
  ScanMonitorLock lock(scanner.monitor());
  std::vector<std::string> texts;
  if (scanner.scanImage(*image) > 0) {
    for (const auto& s : scanner.results()->allSymbols()) texts.push_back(s->data());
  }
  return texts;
}

// Records what reaches it. The two flags answer the respondsTo questions, which lets a test switch
// off a group of calls while the recording methods stay in place. The overload with a reader
// argument fills `successes`, the one with the text alone fills `texts`.
struct Delegate : PGSQRCodeReaderDelegate {
  bool full = true;  // implements the reader's calls
  bool text = false;  // implements the light controller's call
  std::vector<std::optional<std::string>> successes;
  std::vector<std::optional<std::string>> texts;
  int failures = 0;
  int cancels = 0;
  bool respondsToCodeReadSuccessedResult() const override { return full; }
  void codeReadSuccessed(PGSQRCodeReader&, const std::optional<std::string>& r) override {
    successes.push_back(r);
  }
  bool respondsToCodeReadFailed() const override { return full; }
  void codeReadFailed(PGSQRCodeReader&) override { ++failures; }
  bool respondsToCodeReadCanceled() const override { return full; }
  void codeReadCanceled(PGSQRCodeReader&) override { ++cancels; }
  bool respondsToCodeReadSuccessedText() const override { return text; }
  void codeReadSuccessed(const std::optional<std::string>& t) override { texts.push_back(t); }
};

// Null when the controller's view is of another class; the tests dereference the result without
// asking.
std::shared_ptr<PGSScanReaderViewImpl> liveView(const PGSScanReaderViewControllerPtr& vc) {
  return std::dynamic_pointer_cast<PGSScanReaderViewImpl>(vc->readerView());
}

// The condition is never true, so the time limit alone ends the run.
void pump(double seconds = 0.02) { pf::RunLoop::main().runUntil([] { return false; }, seconds); }

TEST(CodeReader, StoredValuesAreTheReadersOwnAndReachTheController) {
  auto reader = PGSQRCodeReader::create();
  const auto& vc = reader->readerViewController();
  ASSERT_TRUE(vc);
  EXPECT_EQ(vc->readerDelegate().get(), reader.get());
  EXPECT_FALSE(vc->showsScanControls());
  // Reader and controller start out different here: the reader's stored value is false while its
  // controller already tracks. Creating a reader therefore does not push its stored values down.
  EXPECT_FALSE(reader->tracksSymbols());
  EXPECT_TRUE(vc->tracksSymbols());
  EXPECT_EQ(reader->maxScanDimension(), 0);
  EXPECT_EQ(reader->videoQuality(), 0);
  // All six numbers are zero, which is not the identity transform.
  EXPECT_EQ(reader->cameraViewTransform(), pf::AffineTransform(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(reader->scanCrop(), pf::Rect());

  reader->setTracksSymbols(true);
  EXPECT_TRUE(reader->tracksSymbols());
  EXPECT_TRUE(vc->tracksSymbols());
  // This is the step that proves forwarding, since the controller was already true before the call
  // with true.
  reader->setTracksSymbols(false);
  EXPECT_FALSE(vc->tracksSymbols());
  reader->setCameraFlashMode(-1);
  EXPECT_EQ(vc->cameraFlashMode(), -1);
  reader->setScanCrop(pf::Rect(0.1, 0.1, 0.8, 0.8));
  EXPECT_EQ(vc->scanCrop(), pf::Rect(0.1, 0.1, 0.8, 0.8));
  reader->setSupportedOrientationsMask(30);
  EXPECT_EQ(vc->supportedOrientationsMask(), 30u);
  // Fixed in the controller, stored here.
  reader->setMaxScanDimension(1600);
  reader->setCameraMode(2);
  EXPECT_EQ(reader->maxScanDimension(), 1600);
  EXPECT_EQ(vc->maxScanDimension(), 640);
  EXPECT_EQ(reader->cameraMode(), 2);
  EXPECT_EQ(vc->cameraMode(), 1);
}

TEST(CodeReader, Interleaved2of5IsNotReadFromStillPicturesQrCodesAre) {
  // The fixture is a valid code: a scanner with every symbology reads it.
  auto i25 = i25Picture();
  // Without this check a badly drawn fixture would make the next expectation pass for the wrong
  // reason.
  EXPECT_EQ(readAll(*i25), std::vector<std::string>{kI25Digits});
  EXPECT_EQ(PGSQRCodeReader::parserFromImage(pf::Image::withBitmap(i25)), std::nullopt);
  EXPECT_EQ(PGSQRCodeReader::parserFromImage(pf::Image::withBitmap(qrPicture("STILL QR"))),
            "STILL QR");
  // A picture without any code and a null image both end in no text, the same answer as for a
  // symbology that is switched off.
  EXPECT_EQ(PGSQRCodeReader::parserFromImage(
                pf::Image::withBitmap(testing::pictureWith(300, 200, nullptr, {}))),
            std::nullopt);
  EXPECT_EQ(PGSQRCodeReader::parserFromImage(nullptr), std::nullopt);
}

TEST(CodeReader, LandscapePhotoIsSqueezedIntoTheSquare) {
  // A QR code stretched eight times across a 2560 x 320 picture: square
  // again only once the picture is drawn into 320 x 320 (kept in
  // proportion, its modules would be little more than a pixel high).
  auto matrix = testing::qrMatrix("SQUEEZED");
  // Four light modules on either side. For a 21-module matrix the side is 29 and the scale 320 /
  // 29 = 11, so a module covers 88 x 11 pixels here and 11 x 11 after the squeeze.
  const int side = matrix->width() + 8;
  const int scale = 320 / side;
  std::vector<std::uint8_t> grey(2560 * 320, 255);
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 2560; ++x) {
      // Maps a pixel back to its module. With scale 11, x = 352 gives 352 / 88 - 4 = 0, the first
      // column, and x = 0 gives -4, which is quiet zone. Pixels left over by the rounded scale
      // land beyond the matrix and stay light too.
      const int mx = x / (8 * scale) - 4, my = y / scale - 4;
      if (mx >= 0 && my >= 0 && mx < matrix->width() && my < matrix->height() && matrix->getX(mx, my)) {
        grey[static_cast<std::size_t>(y) * 2560 + static_cast<std::size_t>(x)] = 0;
      }
    }
  }
  auto picture = pf::Bitmap::fromPixels(2560, 320, pf::PixelFormat::Gray8, grey.data(), grey.size(), 2560);
  ASSERT_TRUE(picture);
  EXPECT_EQ(PGSQRCodeReader::parserFromImage(pf::Image::withBitmap(picture)), "SQUEEZED");
}

TEST(CodeReader, CameraStandInReadsQrCodesButNotInterleaved2of5) {
  // The frames follow this clock, which the loop below moves by hand, so playback does not depend
  // on the speed of the machine.
  pf::ScopedVirtualClock clock;
  const std::string dir = testing::makeTempDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(testing::writePNG(i25Picture(), dir + "/i25.png"));
  ASSERT_TRUE(testing::writePNG(qrPicture("CAMERA QR"), dir + "/qr.png"));

  auto reader = PGSQRCodeReader::create();
  auto delegate = std::make_shared<Delegate>();
  reader->setReaderDelegate(delegate);
  auto live = liveView(reader->readerViewController());
  ASSERT_TRUE(live->device()->setImageFiles({dir + "/i25.png", dir + "/qr.png"}, 30));
  reader->start();
  // Both pictures are played many times over; only the QR code is read.
  const double deadline = pf::Clock::realMonotonic() + 60;
  int frames = 0;
  // Both conditions must be met: one successful read, and 90 frames, or three virtual seconds.
  // Stopping at the first read could end the test before the 2 of 5 picture had a fair chance to
  // be misread.
  while ((delegate->successes.empty() || frames < 90) && pf::Clock::realMonotonic() < deadline) {
    clock.advance(1.0 / 30);
    ++frames;
    pump(0.005);
  }
  reader->stop();
  ASSERT_FALSE(delegate->successes.empty());
  // The same code may be reported many times; the set folds the repeats, yet any other text, or a
  // missing one, would still show up as a second element.
  std::set<std::optional<std::string>> seen(delegate->successes.begin(), delegate->successes.end());
  EXPECT_EQ(seen, (std::set<std::optional<std::string>>{"CAMERA QR"}));
  EXPECT_EQ(reader->lastReadCode(), "CAMERA QR");
  std::remove((dir + "/i25.png").c_str());
  std::remove((dir + "/qr.png").c_str());
  // rmdir removes empty directories only, so both pictures have to go first.
  rmdir(dir.c_str());
}

TEST(CodeReader, PresentingNeedsAPresenter) {
  auto reader = PGSQRCodeReader::create();
  auto presenter = pf::ViewController::make();
  // Without a presenter the call leaves the controller unpresented.
  reader->showCodeReaderView(nullptr, false);
  EXPECT_EQ(reader->readerViewController()->presentingViewController(), nullptr);
  bool shown = false;
  reader->showCodeReaderView(presenter, false, [&] { shown = true; });
  EXPECT_EQ(presenter->presentedViewController(), reader->readerViewController());
  // The completion is awaited on the main run loop instead of being expected straight after the
  // call.
  EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return shown; }, 30));

  auto other = pf::ViewController::make();
  reader->presentVCFromReader(nullptr, false);
  EXPECT_EQ(reader->readerViewController()->presentedViewController(), nullptr);
  reader->presentVCFromReader(other, false);
  EXPECT_EQ(reader->readerViewController()->presentedViewController(), other);
  // `other` sits on top of the reader's controller, so it is dismissed, and the loop given a turn,
  // before the reader's controller itself is hidden.
  other->dismissViewController(false);
  pump();

  bool hidden = false;
  reader->hidenCodeReaderView(false, [&] { hidden = true; });
  EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return hidden; }, 30));
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
}

TEST(CodeReader, ControllerCallsBecomeDelegateCalls) {
  auto reader = PGSQRCodeReader::create();
  // A copy of the pointer, not a reference as in the first test: the controller has to survive
  // reader.reset() below.
  auto vc = reader->readerViewController();
  auto delegate = std::make_shared<Delegate>();
  reader->setReaderDelegate(delegate);
  reader->readerControllerDidFailToRead(*vc, true);
  EXPECT_EQ(delegate->failures, 1);
  // Takes the whole way from controller through reader to delegate, whereas the failure above is
  // handed to the reader directly.
  vc->cancel();
  EXPECT_EQ(delegate->cancels, 1);
  // An empty result: no text, and nothing remembered to check.
  reader->readerControllerDidFinishPicking(*vc, PGSScanReaderResult{});
  ASSERT_EQ(delegate->successes.size(), 1u);
  EXPECT_EQ(delegate->successes[0], std::nullopt);
  EXPECT_EQ(reader->lastReadCode(), std::nullopt);

  // A delegate without the calls hears nothing, and nothing breaks.
  delegate->full = false;
  reader->readerControllerDidFailToRead(*vc, false);
  EXPECT_EQ(delegate->failures, 1);

  // A controller that outlives its reader delivers to nobody.
  delegate->full = true;
  // Drops the last owner of the reader. The controller does not keep its delegate alive, so it now
  // reports none, and the scan below still finds its symbol without adding a success.
  reader.reset();
  EXPECT_EQ(vc->readerDelegate(), nullptr);
  auto picture = pf::Image::withBitmap(qrPicture("ORPHAN"));
  EXPECT_EQ(liveView(vc)->scanImage(picture), 1);
  EXPECT_EQ(delegate->successes.size(), 1u);
}

TEST(CodeReader, CheckWithoutAServiceToAskFailsAtOnce) {
  // The transaction-code module is not initialised: no host URL.
  auto reader = PGSQRCodeReader::create();
  auto delegate = std::make_shared<Delegate>();
  reader->setReaderDelegate(delegate);
  // The read is delivered before scanImage returns, so there is a remembered code to check and the
  // failure below cannot come from an empty reader.
  ASSERT_EQ(liveView(reader->readerViewController())->scanImage(pf::Image::withBitmap(qrPicture("NO HOST"))), 1);
  reader->checkScanCode();
  // No run loop turns in between: the failure is reported inside checkScanCode itself.
  EXPECT_EQ(delegate->failures, 1);
  EXPECT_EQ(delegate->successes.size(), 1u);  // the read only
}

TEST(CodeReader, LightControllerHandsTheFirstTextToItsDelegate) {
  auto delegate = std::make_shared<Delegate>();
  delegate->text = false;  // implements only codeReadSuccessed:result:
  auto vc = PGSQRCodeReaderViewController::createWithDelegate(delegate);
  auto picture = pf::Image::withBitmap(qrPicture("LIGHT"));
  // A full reader set as the controller's reader delegate. Its lastReadCode stays empty to the
  // end, which shows that this controller handles a read itself and does not pass it on.
  auto pickerDelegate = std::make_shared<PGSQRCodeReader>();  // must never hear of it
  vc->setReaderDelegate(pickerDelegate);
  EXPECT_EQ(liveView(vc)->scanImage(picture), 1);
  // The symbol is found, but the controller does not fall back to the call with a result, although
  // the delegate answers true for that one.
  EXPECT_TRUE(delegate->texts.empty());
  EXPECT_TRUE(delegate->successes.empty());

  delegate->text = true;
  EXPECT_EQ(liveView(vc)->scanImage(picture), 1);
  EXPECT_EQ(delegate->texts, (std::vector<std::optional<std::string>>{"LIGHT"}));
  // A null symbol set is still reported, as a call without text, so the delegate must expect an
  // empty optional.
  vc->readerViewDidReadSymbols(*vc->readerView(), nullptr, picture);
  ASSERT_EQ(delegate->texts.size(), 2u);
  EXPECT_EQ(delegate->texts[1], std::nullopt);
  EXPECT_EQ(pickerDelegate->lastReadCode(), std::nullopt);
}

TEST(CodeReader, ResultDictionaryGivesTheFirstSymbolsText) {
  PGSScanReaderResult empty;
  EXPECT_EQ(PGSQRCodeReader::parserFromInfo(empty), std::nullopt);
  PGSScanImageScanner scanner;
  auto image = PGSScanImage::withCGImage(*qrPicture("INFO TEXT"));
  // The results are read from the scanner further down, so the lock stays in place to the end of
  // the test.
  ScanMonitorLock lock(scanner.monitor());
  ASSERT_EQ(scanner.scanImage(*image), 1);
  // The text can come from either field: first the symbol set alone is filled, then the plain list
  // alone.
  PGSScanReaderResult fromSet;
  fromSet.symbolSet = scanner.results();
  EXPECT_EQ(PGSQRCodeReader::parserFromInfo(fromSet), "INFO TEXT");
  PGSScanReaderResult fromList;
  fromList.results = scanner.results()->allSymbols();
  EXPECT_EQ(PGSQRCodeReader::parserFromInfo(fromList), "INFO TEXT");
}

// -- the server check, against the security service stand-in --

class CodeCheckTest : public tsc_facade_test::TscFacadeTest {
 protected:
  void SetUp() override {
    TscFacadeTest::SetUp();
    initModules();
    reader_ = PGSQRCodeReader::create();
    delegate_ = std::make_shared<Delegate>();
    reader_->setReaderDelegate(delegate_);
  }
  void TearDown() override {
    // The reader is let go before the base fixture takes down what it set up.
    reader_.reset();
    TscFacadeTest::TearDown();
  }
  // The camera controller reads a QR code holding `text`.
  void read(const std::string& text) {
    // A failed ASSERT leaves this helper but not the calling test, which goes on. The read itself
    // adds one entry to the delegate's successes, and the counts in the tests below include it.
    ASSERT_EQ(liveView(reader_->readerViewController())->scanImage(pf::Image::withBitmap(qrPicture(text))), 1);
  }
  std::vector<sim::SecurityService::Checked> checks() const {
    std::vector<sim::SecurityService::Checked> out;
    for (auto& c : service_->checked()) {
      if (c.path == sim::SecurityService::kCheckScanCodePath) out.push_back(c);
    }
    return out;
  }

  std::shared_ptr<PGSQRCodeReader> reader_;
  std::shared_ptr<Delegate> delegate_;
};

// Tells a field that was not sent (none) from one sent empty (an empty string).
std::optional<std::string> fieldOf(const sim::SecurityService::Checked& c, const std::string& name) {
  for (const auto& [n, v] : c.fields) {
    if (n == name) return v;
  }
  return std::nullopt;
}

TEST_F(CodeCheckTest, NothingReadSendsNothingAndFails) {
  reader_->checkScanCode();
  EXPECT_EQ(delegate_->failures, 1);
  EXPECT_TRUE(delegate_->successes.empty());
  // Leaves time for a request sent by mistake to reach the service; an immediate look would find
  // nothing either way.
  tsc_facade_test::pumpFor(0.3);
  EXPECT_TRUE(checks().empty());
  // The model is made by the first check that has something to send, not by the reader's creation.
  EXPECT_EQ(reader_->checkScanCodeModel(), nullptr);
}

TEST_F(CodeCheckTest, CheckCarriesTheLastReadCodeAndTheContextsAndEndsWithTheEmptyText) {
  // Two reads, so that the request shows which one counts: the later replaces the earlier.
  read("FIRST CODE");
  read("SCANNED CODE");
  ASSERT_EQ(delegate_->successes.size(), 2u);
  reader_->checkScanCode();
  // Two successes come from the reads, the third from the check. It carries an empty string, not a
  // missing text, and that is how the two kinds can be told apart.
  ASSERT_TRUE(tsc_facade_test::pumpUntil([&] { return delegate_->successes.size() == 3; }));
  EXPECT_EQ(delegate_->successes[2], std::string());
  EXPECT_EQ(delegate_->failures, 0);
  const auto sent = checks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].accepted) << sent[0].reason;
  EXPECT_EQ(fieldOf(sent[0], "qrCode"), "SCANNED CODE");
  EXPECT_EQ(fieldOf(sent[0], "deviceId"), VSECDevice::deviceId());
  EXPECT_EQ(fieldOf(sent[0], "partnerCode"), tsc_facade_test::kPartner);
  EXPECT_EQ(fieldOf(sent[0], "appId"), tsc_facade_test::kAppId);
  // With no user the field is left out of the request altogether.
  EXPECT_EQ(fieldOf(sent[0], "userId"), std::nullopt);

  // The model is made once and reused.
  auto model = reader_->checkScanCodeModel();
  reader_->checkScanCode();
  ASSERT_TRUE(tsc_facade_test::pumpUntil([&] { return delegate_->successes.size() == 4; }));
  EXPECT_EQ(reader_->checkScanCodeModel(), model);
}

TEST_F(CodeCheckTest, FailedCheckReportsAFailureNotASuccess) {
  read("REFUSED CODE");
  // A refusal by the service, an answer that cannot be parsed and a lost connection must all end
  // in the same delegate call.
  for (auto fault : {sim::SecurityService::Fault::FailureWithMessage,
                     sim::SecurityService::Fault::NotJSON,
                     sim::SecurityService::Fault::DropConnection}) {
    service_->setFault(sim::SecurityService::kCheckScanCodePath, fault);
    // Taken anew in each round, so every fault has to add exactly one failure of its own.
    const int before = delegate_->failures;
    reader_->checkScanCode();
    ASSERT_TRUE(tsc_facade_test::pumpUntil([&] { return delegate_->failures == before + 1; }));
  }
  EXPECT_EQ(delegate_->successes.size(), 1u);  // only the read itself
}

}  // namespace
}  // namespace vsec
