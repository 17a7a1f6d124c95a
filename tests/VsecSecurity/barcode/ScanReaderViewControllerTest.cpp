// The camera reader controller: its defaults and fixed picker properties,
// the fallback to the still-picture reader, the layout with and without the
// bottom bar, settings reaching the live reader view, appearance on virtual
// time (start, shutter, status bar), results and cancel, the help screen
// and rotation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanFixtures.h"
#include "VsecSecurity/barcode/PGSScanCaptureReader.h"
#include "VsecSecurity/barcode/PGSScanReaderController.h"
#include "VsecSecurity/barcode/PGSScanReaderViewController.h"
#include "VsecSecurity/barcode/PGSScanReaderViewImpl.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Application.h"

namespace vsec {
namespace {

using pf::InterfaceOrientation;

// Records what the controller reports. Both callbacks append to senders, so senders and results
// share an index only while no cancel has come in between.
struct Delegate : PGSScanReaderDelegate {
  // Answer of respondsToDidCancel(); false plays a delegate that leaves the optional cancel
  // callback out.
  bool cancels = true;
  std::vector<PGSScanReaderResult> results;
  std::vector<pf::ViewController*> senders;
  int cancelCalls = 0;
  void readerControllerDidFinishPicking(pf::ViewController& c, const PGSScanReaderResult& r) override {
    senders.push_back(&c);
    results.push_back(r);
  }
  bool respondsToDidCancel() const override { return cancels; }
  void readerControllerDidCancel(pf::ViewController& c) override {
    senders.push_back(&c);
    ++cancelCalls;
  }
};

// The predicate is false throughout, so the time limit alone ends the run. Tests on a virtual
// clock advance it first and then call this to let the work that has come due run.
void pumpMain(double seconds = 0.02) { pf::RunLoop::main().runUntil([] { return false; }, seconds); }

// Asking for readerView() also loads the controller's view, so a test that needs the unloaded
// state must do its setup before calling this. The result is null if the reader view is of another
// type.
std::shared_ptr<PGSScanReaderViewImpl> liveView(const PGSScanReaderViewControllerPtr& vc) {
  return std::dynamic_pointer_cast<PGSScanReaderViewImpl>(vc->readerView());
}

// Reads a setting back from zbar itself rather than from a property of the wrapper. The starting
// value of -1 stays if zbar does not supply one, so a failed read cannot pass for a real density.
int density(const PGSScanImageScannerPtr& scanner, int config) {
  int value = -1;
  zbar_image_scanner_get_config(scanner->zbarScanner(), ZBAR_PARTIAL,
                                static_cast<zbar_config_t>(config), &value);
  return value;
}

TEST(ScanReaderViewController, DefaultsAndFixedPickerProperties) {
  auto vc = PGSScanReaderViewController::createCameraReader();
  EXPECT_TRUE(vc->wantsFullScreenLayout());
  // The mask has one bit per orientation value: 2 is 1 << 1, which is portrait alone.
  EXPECT_EQ(vc->supportedOrientationsMask(), 2u);
  EXPECT_TRUE(vc->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::Portrait));
  for (auto o : {InterfaceOrientation::PortraitUpsideDown, InterfaceOrientation::LandscapeRight,
                 InterfaceOrientation::LandscapeLeft}) {
    EXPECT_FALSE(vc->shouldAutorotateToInterfaceOrientation(o)) << static_cast<int>(o);
  }
  EXPECT_TRUE(vc->enableCache());
  EXPECT_TRUE(vc->tracksSymbols());
  EXPECT_TRUE(vc->showsScanControls());
  EXPECT_EQ(vc->scanCrop(), pf::Rect(0, 0, 1, 1));
  EXPECT_EQ(vc->cameraFlashMode(), 0);
  EXPECT_EQ(vc->videoQuality(), 3);
  EXPECT_EQ(vc->cameraDevice(), 0);  // the default camera is the back one
  EXPECT_EQ(density(vc->scanner(), 256), 3);
  EXPECT_EQ(density(vc->scanner(), 257), 3);

  // The picker interface: fixed whatever is set.
  vc->setSourceType(0);
  vc->setCameraCaptureMode(0);
  vc->setAllowsEditing(true);
  vc->setAllowsImageEditing(true);
  vc->setShowsCameraControls(true);
  vc->setShowsHelpOnFail(true);
  vc->setCameraMode(2);
  vc->setTakesPicture(true);
  vc->setMaxScanDimension(1600);
  EXPECT_EQ(vc->sourceType(), 1);
  EXPECT_EQ(vc->cameraCaptureMode(), 1);
  // The getters are joined into one check, so a failure here does not say which of them returned
  // true.
  EXPECT_FALSE(vc->allowsEditing() || vc->allowsImageEditing() || vc->showsCameraControls() ||
               vc->showsHelpOnFail() || vc->takesPicture());
  EXPECT_EQ(vc->cameraMode(), 1);
  EXPECT_EQ(vc->maxScanDimension(), 640);

  // Restored from an archive: the defaults without full-screen layout.
  PGSScanReaderViewController restored;
  // Built with the plain constructor instead of createCameraReader(), so this is where the two
  // ways of making a controller differ: full-screen layout is off, while the video quality is the
  // same 3.
  EXPECT_FALSE(restored.wantsFullScreenLayout());
  EXPECT_EQ(restored.videoQuality(), 3);
}

TEST(ScanReaderViewController, WithoutCaptureFacilityInitGivesTheStillPictureReader) {
  EXPECT_EQ(PGSScanReaderViewController::create()->className(), "PGSScanReaderViewController");
  // The switch is static and outlasts this test. It is turned on again at the end, because later
  // create() calls would otherwise give the still-picture reader.
  pf::CaptureDevice::setCaptureFacilityAvailable(false);
  auto vc = PGSScanReaderViewController::create();
  EXPECT_TRUE(std::dynamic_pointer_cast<PGSScanReaderController>(vc));
  // No video device at all: the camera choice is 0.
  EXPECT_EQ(PGSScanReaderViewController::createCameraReader()->cameraDevice(), 0);
  pf::CaptureDevice::setCaptureFacilityAvailable(true);
}

TEST(ScanReaderViewController, ClassOperationsFollowThePickerAndTheCameras) {
  pf::ImagePickerController::setSourceTypeAvailable(pf::ImagePickerSourceType::Camera, true);
  EXPECT_TRUE(PGSScanReaderViewController::isSourceTypeAvailable(1));
  // Type 0 is refused even while the picker has a camera, so the answer is not simply passed on
  // from the picker for whatever type is asked.
  EXPECT_FALSE(PGSScanReaderViewController::isSourceTypeAvailable(0));
  EXPECT_TRUE(PGSScanReaderViewController::isCameraDeviceAvailable(1));
  EXPECT_FALSE(PGSScanReaderViewController::isCameraDeviceAvailable(2));
  EXPECT_EQ(PGSScanReaderViewController::availableCaptureModesForCameraDevice(0),
            std::vector<std::int64_t>{1});
  pf::ImagePickerController::setSourceTypeAvailable(pf::ImagePickerSourceType::Camera, false);
  EXPECT_FALSE(PGSScanReaderViewController::isSourceTypeAvailable(1));
  // Capture modes follow the picker too: device 0 had the one mode 1 above and has none once the
  // camera source is off.
  EXPECT_TRUE(PGSScanReaderViewController::availableCaptureModesForCameraDevice(0).empty());
}

TEST(ScanReaderViewController, ReaderViewLeavesRoomForControlsOrAModalPresentation) {
  struct Case {
    bool controls;
    bool modal;
    double readerHeight;
  };
  // The view is 480 high and the bar 54, which leaves 480 - 54 = 426. The third case has no
  // controls and still expects 426, so a modal presentation is enough to keep the strip free.
  for (const Case& c : std::vector<Case>{{true, false, 426}, {false, false, 480}, {false, true, 426}}) {
    SCOPED_TRACE(::testing::Message() << "controls " << c.controls << " modal " << c.modal);
    auto presenter = pf::ViewController::make();
    auto vc = PGSScanReaderViewController::createCameraReader();
    vc->setShowsScanControls(c.controls);
    // Presented before the reader view is first asked for, so the controller already has its
    // presenter when the frames are checked.
    if (c.modal) presenter->presentViewController(vc, false);
    const auto& reader = vc->readerView();
    EXPECT_EQ(reader->frame(), pf::Rect(0, 0, 320, c.readerHeight));
    EXPECT_EQ(vc->shutter()->frame(), reader->frame());
    EXPECT_EQ(reader->readerDelegate().get(), vc.get());
    EXPECT_EQ(reader->scanner(), vc->scanner());
    // An assertion that stops the test, because the block below dereferences the controls.
    ASSERT_EQ(static_cast<bool>(vc->controls()), c.controls);
    if (c.controls) {
      EXPECT_EQ(vc->controls()->frame(), pf::Rect(0, 426, 320, 54));
      // Other tests press these items by index, 0 for Cancel and 2 for the info button, so a
      // change of order or number reaches them as well.
      ASSERT_EQ(vc->toolbarItems().size(), 3u);
      EXPECT_EQ(vc->toolbarItems()[0]->title(), "Cancel");
      // Subviews: reader view, shutter, controls on top.
      EXPECT_EQ(vc->view()->subviews().back(), vc->controls());
    }
  }
}

TEST(ScanReaderViewController, ControlsTurnedOffGoAtTheNextAppearance) {
  // The clock is not advanced in this test, so the start that viewDidAppear schedules does not
  // come due and the layout is checked without a running reader.
  pf::ScopedVirtualClock clock;
  auto vc = PGSScanReaderViewController::createCameraReader();
  vc->viewDidAppear(false);
  ASSERT_TRUE(vc->controls());
  vc->setShowsScanControls(false);
  EXPECT_TRUE(vc->controls());  // not before the next appearance
  vc->viewWillDisappear(false);
  vc->viewDidDisappear(false);
  vc->viewDidAppear(false);
  EXPECT_FALSE(vc->controls());
  EXPECT_EQ(vc->view()->subviews().size(), 2u);  // reader view and shutter
  // viewDidAppear may have hidden the status bar of the shared application; leaving through both
  // calls restores it for the tests that follow.
  vc->viewWillDisappear(false);
  vc->viewDidDisappear(false);
}

TEST(ScanReaderViewController, SettingsReachTheLiveReaderView) {
  auto vc = PGSScanReaderViewController::createCameraReader();
  // Loads the view first, so each setter below has to act on a reader view that already exists.
  // The opposite order has its own test.
  auto live = liveView(vc);
  ASSERT_TRUE(live);
  // Flash to torch: -1 off, 0 auto, 1 on, anything else off.
  for (auto [flash, torch] : std::vector<std::pair<std::int64_t, std::int64_t>>{{-1, 0}, {0, 2}, {1, 1}, {7, 0}}) {
    vc->setCameraFlashMode(flash);
    // The stored value stays as given even when the torch falls back: 7 reads back as 7 while the
    // torch mode is 0.
    EXPECT_EQ(vc->cameraFlashMode(), flash);
    EXPECT_EQ(live->torchMode(), torch) << flash;
  }
  // The table's preset when the session takes it; 6 is stored, nothing applied.
  EXPECT_EQ(live->session()->sessionPreset(), "AVCaptureSessionPreset640x480");
  vc->setVideoQuality(0);
  EXPECT_EQ(live->session()->sessionPreset(), "AVCaptureSessionPresetHigh");
  vc->setVideoQuality(6);
  EXPECT_EQ(vc->videoQuality(), 6);
  EXPECT_EQ(live->session()->sessionPreset(), "AVCaptureSessionPresetHigh");
  vc->setVideoQuality(1);  // Medium: refused by this session, left alone
  EXPECT_EQ(live->session()->sessionPreset(), "AVCaptureSessionPresetHigh");

  // Cameras: 1 the front one, other values stored without effect.
  ASSERT_TRUE(live->device());
  EXPECT_EQ(live->device()->position(), pf::CaptureDevicePosition::Back);
  vc->setCameraDevice(1);
  EXPECT_EQ(live->device()->position(), pf::CaptureDevicePosition::Front);
  // Sent while the front camera is in use, so a fallback to the back camera would show in the
  // position check below.
  vc->setCameraDevice(5);
  EXPECT_EQ(vc->cameraDevice(), 5);
  EXPECT_EQ(live->device()->position(), pf::CaptureDevicePosition::Front);

  vc->setScanCrop(pf::Rect(0.1, 0.2, 0.5, 0.6));
  EXPECT_EQ(live->scanCrop(), pf::Rect(0.1, 0.2, 0.5, 0.6));
  vc->setTracksSymbols(false);
  EXPECT_FALSE(live->tracksSymbols());
  vc->setEnableCache(false);
  EXPECT_FALSE(live->enableCache());
  // Mirrors left to right: a is -1, so x becomes -x and y is kept.
  const pf::AffineTransform flip(-1, 0, 0, 1, 0, 0);
  vc->setCameraViewTransform(flip);
  EXPECT_EQ(live->previewTransform().a, -1);

  // The overlay goes on top once the view exists, and leaves on replacement.
  auto overlay = pf::View::make<pf::View>(pf::Rect(0, 0, 10, 10));
  vc->setCameraOverlayView(overlay);
  EXPECT_EQ(overlay->superview(), vc->view().get());
  vc->setCameraOverlayView(nullptr);
  EXPECT_EQ(overlay->superview(), nullptr);
}

TEST(ScanReaderViewController, SettingsBeforeTheViewLoadsApplyWhenItDoes) {
  auto vc = PGSScanReaderViewController::createCameraReader();
  // These values differ from the defaults (flash 0, back camera, quality 3, tracking on), so the
  // checks below cannot pass unless the stored settings were applied.
  vc->setCameraFlashMode(-1);
  vc->setCameraDevice(1);
  vc->setVideoQuality(0);
  vc->setTracksSymbols(false);
  // Guards the point of the test: a setter that loaded the view early would send the later ones
  // down the live path instead.
  EXPECT_FALSE(vc->isViewLoaded());
  // This call loads the view, and the stored settings are applied on the way.
  auto live = liveView(vc);
  EXPECT_EQ(live->torchMode(), 0);
  EXPECT_EQ(live->device()->position(), pf::CaptureDevicePosition::Front);
  EXPECT_EQ(live->session()->sessionPreset(), "AVCaptureSessionPresetHigh");
  EXPECT_FALSE(live->tracksSymbols());
}

TEST(ScanReaderViewController, AppearanceStartsLaterFadesTheShutterAndRestoresTheStatusBar) {
  pf::ScopedVirtualClock clock;
  auto& app = pf::Application::shared();
  // Sets a known start on the shared application: the controller takes the status bar as hidden by
  // itself only if it was showing before.
  app.setStatusBarHidden(false);
  auto vc = PGSScanReaderViewController::createCameraReader();
  auto live = liveView(vc);
  vc->viewDidAppear(false);
  EXPECT_FALSE(live->started());  // start is scheduled, not inline
  EXPECT_TRUE(app.isStatusBarHidden());
  EXPECT_TRUE(vc->didHideStatusBar());
  EXPECT_EQ(vc->shutter()->alpha(), 1);
  EXPECT_FALSE(vc->shutter()->isHidden());
  // The start is put off by no more than this millisecond. Advancing the clock makes it due, and
  // pumping the main loop runs it.
  clock.advance(0.001);
  pumpMain();
  EXPECT_TRUE(live->started());

  // The list of recorded animations is static, so it is emptied here for the count below to cover
  // this fade alone.
  pf::View::clearRecordedAnimations();
  // The start notice is given by hand, which puts the beginning of the fade at a known point of
  // the virtual clock.
  vc->readerViewDidStart(*live);
  auto animations = pf::View::recordedAnimations();
  ASSERT_EQ(animations.size(), 1u);
  EXPECT_DOUBLE_EQ(animations[0].duration, 0.25);
  // The alpha already reads as its final value when the fade begins, so it cannot tell whether the
  // fade is over; isHidden() is what changes at the end.
  EXPECT_EQ(vc->shutter()->alpha(), 0);
  EXPECT_FALSE(vc->shutter()->isHidden());  // hidden when the fade completes
  clock.advance(0.25);
  pumpMain();
  EXPECT_TRUE(vc->shutter()->isHidden());
  vc->readerViewDidStart(*live);  // a hidden shutter is left alone
  // Still the one animation from the first notice; a second fade would make it 2.
  EXPECT_EQ(pf::View::recordedAnimations().size(), 1u);

  vc->viewWillDisappear(false);
  // Leaving has two steps: viewWillDisappear turns reading off and gives the status bar back, and
  // viewDidDisappear stops the reader view.
  EXPECT_FALSE(live->captureReader()->enableReader());
  EXPECT_FALSE(app.isStatusBarHidden());
  EXPECT_FALSE(vc->didHideStatusBar());
  vc->viewDidDisappear(false);
  EXPECT_FALSE(live->started());

  // A status bar hidden by someone else stays hidden when the reader leaves.
  app.setStatusBarHidden(true);
  vc->viewDidAppear(false);
  // The flag records who hid the bar. It is false here because the bar was hidden already, and
  // that keeps viewWillDisappear from showing it.
  EXPECT_FALSE(vc->didHideStatusBar());
  vc->viewWillDisappear(false);
  vc->viewDidDisappear(false);
  EXPECT_TRUE(app.isStatusBarHidden());
  app.setStatusBarHidden(false);
}

TEST(ScanReaderViewController, ResultsGoToTheDelegateAsAPickerResult) {
  auto vc = PGSScanReaderViewController::createCameraReader();
  auto live = liveView(vc);
  auto delegate = std::make_shared<Delegate>();
  // Drawn at 100, 100 with 5 pixels per module and a margin of 4 modules, so the symbol itself
  // begins at 100 + 4 * 5 = 120.
  auto picture = pf::Image::withBitmap(
      testing::pictureWith(640, 480, testing::qrMatrix("RESULT").get(), {100, 100, 5, 0, 4}));
  // The return value counts the symbols found, not the results delivered, so it is 1 here as well.
  // The dropped read is not replayed: after the delegate is set and one more scan, results holds
  // one entry.
  EXPECT_EQ(live->scanImage(picture), 1);  // no delegate: dropped
  vc->setReaderDelegate(delegate);
  EXPECT_EQ(live->scanImage(picture), 1);
  ASSERT_EQ(delegate->results.size(), 1u);
  EXPECT_EQ(delegate->senders[0], vc.get());
  const auto& result = delegate->results[0];
  EXPECT_EQ(result.info.originalImage, picture);
  ASSERT_TRUE(result.symbolSet);
  ASSERT_TRUE(result.firstSymbol());
  EXPECT_EQ(result.firstSymbol()->data(), "RESULT");
  // The controller neither stops nor dismisses: the next read arrives too.
  EXPECT_EQ(live->scanImage(picture), 1);
  EXPECT_EQ(delegate->results.size(), 2u);
}

TEST(ScanReaderViewController, CancelTellsTheDelegateAndDismissesOnlyWithADelegate) {
  pf::ScopedVirtualClock clock;
  auto presenter = pf::ViewController::make();
  auto vc = PGSScanReaderViewController::createCameraReader();
  presenter->presentViewController(vc, false);
  vc->cancel();  // no reader delegate: nothing
  // Pumped before the check, so a dismissal wrongly put on the main loop would have its chance to
  // run.
  pumpMain();
  EXPECT_EQ(presenter->presentedViewController(), vc);

  auto delegate = std::make_shared<Delegate>();
  delegate->cancels = false;  // does not implement the cancel: dismissed all the same
  vc->setReaderDelegate(delegate);
  // Goes through the Cancel button here and calls cancel() directly further down, so both ways in
  // are covered.
  ASSERT_TRUE(vc->toolbarItems()[0]->press());
  // The dismissal need not be complete when press() returns; a second of virtual time and a pump
  // let it finish before the presenter is asked.
  clock.advance(1);
  pumpMain();
  EXPECT_EQ(delegate->cancelCalls, 0);
  EXPECT_EQ(presenter->presentedViewController(), nullptr);

  delegate->cancels = true;
  // The same controller is presented again, so a cancel must leave it fit for another round.
  presenter->presentViewController(vc, false);
  pumpMain();
  vc->cancel();
  clock.advance(1);
  pumpMain();
  EXPECT_EQ(delegate->cancelCalls, 1);
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
}

TEST(ScanReaderViewController, HelpScreenShowsOnceAndGoesOnlyWithItsOwnAnimation) {
  pf::ScopedVirtualClock clock;
  auto vc = PGSScanReaderViewController::createCameraReader();
  // Loads the view before help is asked for, since the help screen is placed in that view and
  // takes its bounds.
  vc->view();
  vc->toolbarItems()[2]->press();  // the info button
  auto help = vc->helpController();
  ASSERT_TRUE(help);
  EXPECT_EQ(help->reason(), "INFO");
  EXPECT_EQ(help->view()->superview(), vc->view().get());
  EXPECT_EQ(help->view()->frame(), vc->view()->bounds());
  EXPECT_EQ(help->view()->alpha(), 1);
  EXPECT_EQ(help->delegate().get(), vc.get());

  vc->showHelpWithReason("FAIL");  // while shown: nothing changes
  EXPECT_EQ(vc->helpController(), help);
  EXPECT_EQ(help->reason(), "INFO");

  // The arguments have the shape of an animation's stop callback: name, finished flag and context.
  // The name decides here, so the end of some other animation leaves the help screen alone
  // although finished is true.
  vc->removeHelp("OtherAnimation", true, nullptr);
  EXPECT_EQ(vc->helpController(), help);

  help->dismiss();  // Done: the fade-out, then removal
  EXPECT_EQ(help->view()->alpha(), 0);
  // The controller keeps its help screen until the fade has ended; dropping it now would cut the
  // fade short.
  EXPECT_EQ(vc->helpController(), help);
  clock.advance(1);
  pumpMain();
  EXPECT_EQ(vc->helpController(), nullptr);
  // The local pointer still holds the help controller, so its view can be examined after the
  // reader has let go of it.
  EXPECT_EQ(help->view()->superview(), nullptr);

  vc->showHelpWithReason("FAIL");  // a new one after the old has gone
  ASSERT_TRUE(vc->helpController());
  EXPECT_EQ(vc->helpController()->reason(), "FAIL");
}

TEST(ScanReaderViewController, RotationFollowsTheMaskAndReachesTheReaderView) {
  auto vc = PGSScanReaderViewController::createCameraReader();
  // Bits 1 and 3 give 2 + 8 = 10. LandscapeRight is 3, so its bit 8 is in the mask; LandscapeLeft
  // is 4, and its bit 16 is not.
  vc->setSupportedOrientationsMask((1u << 1) | (1u << 3));
  EXPECT_TRUE(vc->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight));
  EXPECT_FALSE(vc->shouldAutorotateToInterfaceOrientation(InterfaceOrientation::LandscapeLeft));
  auto live = liveView(vc);
  vc->willRotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight, 0.3);
  EXPECT_TRUE(vc->rotating());
  // The reader view has the new orientation as soon as the rotation is announced, before the
  // animation call.
  EXPECT_EQ(live->interfaceOrientation(), 3);
  vc->willAnimateRotationToInterfaceOrientation(InterfaceOrientation::LandscapeRight, 0.3);
  vc->didRotateFromInterfaceOrientation(InterfaceOrientation::Portrait);
  EXPECT_FALSE(vc->rotating());
  // Unannounced: the reader view takes the current orientation.
  pf::Application::shared().setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
  // No announcement comes first this time, and the argument names the orientation being left. The
  // new one can therefore come only from the application, whose LandscapeLeft gives 4 below.
  vc->didRotateFromInterfaceOrientation(InterfaceOrientation::Portrait);
  EXPECT_EQ(live->interfaceOrientation(), 4);
  // The application is shared, so its orientation goes back to portrait for other tests.
  pf::Application::shared().setStatusBarOrientation(InterfaceOrientation::Portrait);
}

TEST(ScanReaderViewController, UnloadAndTeardownDetachEverything) {
  auto vc = PGSScanReaderViewController::createCameraReader();
  auto overlay = pf::View::make<pf::View>(pf::Rect(0, 0, 10, 10));
  // Set before the view is loaded, so the overlay has to be attached during loading rather than by
  // the setter.
  vc->setCameraOverlayView(overlay);
  // This pointer keeps the reader view alive past the unload, so its cleared delegate can be
  // checked.
  auto live = liveView(vc);
  EXPECT_EQ(overlay->superview(), vc->view().get());
  vc->viewDidUnload();
  EXPECT_EQ(overlay->superview(), nullptr);
  // Uses readerViewIfLoaded(), because readerView() would load the view again.
  EXPECT_EQ(vc->readerViewIfLoaded(), nullptr);
  EXPECT_EQ(live->readerDelegate(), nullptr);
  EXPECT_EQ(vc->shutter(), nullptr);
  EXPECT_EQ(vc->cameraOverlayView(), overlay);  // still the caller's setting
}

}  // namespace
}  // namespace vsec
