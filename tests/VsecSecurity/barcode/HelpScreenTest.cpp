// The help screen over its bundle page (reason handed to the page, links in
// place or behind the alert, the back button, the orientation rule) and the
// simulator camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanFixtures.h"
#include "VsecSecurity/barcode/PGSScanCameraSimulator.h"
#include "VsecSecurity/barcode/PGSScanHelpController.h"
#include "VsecSecurity/barcode/PGSScanReaderViewImpl.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Window.h"

namespace vsec {
namespace {

// Drives a real help controller and a simulated camera through the shared main run loop and checks
// what the user would see. Page loads, script results, alerts and scans arrive asynchronously, so
// the tests act first, then pump the loop until a condition holds, and only then assert. The help
// tests start from a controller whose page has finished loading and then click links or press
// toolbar buttons. The camera tests switch process-wide device settings and put them back at the
// end, because later tests read the same settings.
bool pumpUntil(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

// Turns the callback-style script call into a plain return value: the lambda fills the two locals
// while the loop is pumped. If the wait runs out, the result is still the empty string, so a
// comparison with expected text fails instead of hanging.
std::string evaluate(pf::WebView& web, const std::string& script) {
  std::string result;
  bool done = false;
  web.stringByEvaluatingJavaScriptFromString(script, [&](std::string text) {
    result = std::move(text);
    done = true;
  });
  pumpUntil([&] { return done; });
  return result;
}

// Returns a controller that is ready to be clicked. The wait needs both conditions, since a web
// view that is still hidden has not shown its page even when nothing is loading.
std::shared_ptr<PGSScanHelpController> loadedHelp(std::optional<std::string> reason) {
  auto help = PGSScanHelpController::create(std::move(reason));
  help->view();  // loads the view and starts the page
  pumpUntil([&] { return !help->webView()->isHidden() && !help->webView()->isLoading(); });
  return help;
}

// Gives the same file URL text that the web view reports for a bundle page, so the tests can
// compare the strings directly.
std::string page(const char* name) {
  return pf::URL::fileURL(pf::Bundle::main().pathForResource(name, "html")).string();
}

// A missing reason becomes "INFO", while a given one passes through unchanged, both in the
// controller and in the page's own script variable.
TEST(HelpScreen, ThePageIsToldTheReason) {
  for (auto [given, expected] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "INFO"}, {std::string("FAIL"), "FAIL"}}) {
    auto help = loadedHelp(given);
    EXPECT_EQ(help->reason(), expected);
    ASSERT_FALSE(help->webView()->isHidden());
    EXPECT_EQ(help->reasonCalls(), 1);
    EXPECT_EQ(evaluate(*help->webView(), "scanHelpReason"), expected);
    const pf::Size size = help->view()->bounds().size;
    // The page takes the full height less the 44 of the toolbar, which sits directly below it
    // without overlap.
    EXPECT_EQ(help->webView()->frame(), pf::Rect(0, 0, size.width, size.height - 44));
    EXPECT_EQ(help->toolbar()->frame(), pf::Rect(0, size.height - 44, size.width, 44));
    EXPECT_EQ(help->toolbarItems().size(), 2u);
    EXPECT_EQ(help->toolbarItems().back(), help->doneButton());
  }
}

// The text would close a string literal and an object literal if it were pasted raw into a script,
// and would then set the variable to 'owned'. Reading back the identical text shows that it
// reached the page as data.
TEST(HelpScreen, AReasonWithQuotesStaysText) {
  auto help = loadedHelp(std::string("\"});scanHelpReason='owned';({x:\""));
  EXPECT_EQ(evaluate(*help->webView(), "scanHelpReason"), "\"});scanHelpReason='owned';({x:\"");
}

TEST(HelpScreen, BundleLinksOpenInPlaceWithABackButton) {
  auto help = loadedHelp(std::nullopt);
  auto web = help->webView();
  web->clickLink(pf::net::URLRequest(*pf::URL::parse(page("zbar-help-more"))));
  // Waiting for the end of loading alone could succeed before the click has started a load, so the
  // history check is part of the condition.
  ASSERT_TRUE(pumpUntil([&] { return !web->isLoading() && web->canGoBack(); }));
  EXPECT_EQ(web->request()->url()->string(), page("zbar-help-more"));
  ASSERT_EQ(help->toolbarItems().size(), 3u);
  EXPECT_EQ(help->toolbarItems().front(), help->backButton());
  EXPECT_EQ(help->reasonCalls(), 1);  // only the first load tells the page
  ASSERT_TRUE(help->backButton()->press());
  // Going back empties the history, which takes the back button out of the toolbar again: three
  // items become two.
  ASSERT_TRUE(pumpUntil([&] { return !web->isLoading() && !web->canGoBack(); }));
  EXPECT_EQ(web->request()->url()->string(), page("zbar-help"));
  EXPECT_EQ(help->toolbarItems().size(), 2u);
  EXPECT_NE(help->toolbarItems().front(), help->backButton());
}

TEST(HelpScreen, WebLinksWaitForTheAlertsSecondButton) {
  auto help = loadedHelp(std::nullopt);
  auto web = help->webView();
  const std::string link = "https://zbar.sourceforge.net/";
  auto& app = pf::Application::shared();
  // The application object is shared by the whole process, so the test counts from the present
  // size rather than from zero.
  const auto openedBefore = app.openedURLs().size();
  web->clickLink(pf::net::URLRequest(*pf::URL::parse(link)));
  auto alert = pf::AlertRegistry::topAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Open External Link");
  EXPECT_EQ(alert->message(), "Close this application and open link in Safari?");
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
  EXPECT_EQ(alert->buttonTitleAtIndex(1), "OK");
  EXPECT_EQ(web->request()->url()->string(), page("zbar-help"));  // stays on the page
  EXPECT_EQ(help->linkURL()->string(), link);
  // Cancelling must leave the list of opened URLs as it was; the alert has to be gone before the
  // same link is clicked again, or the next tap could hit the old one.
  ASSERT_TRUE(pf::AlertRegistry::tap(0));
  pumpUntil([] { return pf::AlertRegistry::count() == 0; });
  EXPECT_EQ(app.openedURLs().size(), openedBefore);
  web->clickLink(pf::net::URLRequest(*pf::URL::parse(link)));
  ASSERT_TRUE(pf::AlertRegistry::tap(1));
  pumpUntil([&] { return app.openedURLs().size() == openedBefore + 1; });
  ASSERT_EQ(app.openedURLs().size(), openedBefore + 1);
  EXPECT_EQ(app.openedURLs().back(), link);
}

// Parent that accepts every orientation, so a refusal by the child must come from the child's own
// settings.
struct AnyOrientation : pf::ViewController {
  bool shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation) const override { return true; }
};

// Without a parent, only orientations that were switched on are supported. With a parent, the
// child follows it until it has a setting of its own.
TEST(HelpScreen, OrientationRuleWithAndWithoutAParent) {
  using O = pf::InterfaceOrientation;
  auto alone = PGSScanHelpController::create();
  EXPECT_FALSE(alone->isInterfaceOrientationSupported(O::Portrait));
  alone->setInterfaceOrientationSupported(O::Portrait, true);
  EXPECT_TRUE(alone->isInterfaceOrientationSupported(O::Portrait));
  EXPECT_FALSE(alone->isInterfaceOrientationSupported(O::LandscapeLeft));

  auto parent = pf::ViewController::make<AnyOrientation>();
  auto child = PGSScanHelpController::create();
  parent->addChildViewController(child);
  EXPECT_TRUE(child->shouldAutorotateToInterfaceOrientation(O::LandscapeLeft));
  child->setInterfaceOrientationSupported(O::Portrait, true);
  EXPECT_TRUE(child->isInterfaceOrientationSupported(O::Portrait));
  // One orientation of its own is enough to stop the child asking the parent: Portrait is on, so
  // LandscapeLeft is refused although the parent would allow it.
  EXPECT_FALSE(child->isInterfaceOrientationSupported(O::LandscapeLeft));
  child->setInterfaceOrientationSupported(O::Portrait, false);
  // Switching Portrait off leaves the child with no orientation of its own, and the parent's
  // answer counts again.
  EXPECT_TRUE(child->isInterfaceOrientationSupported(O::LandscapeLeft));
}

// Counts the calls, so a second notification for one press would show as 2.
struct HelpDone : PGSScanHelpDelegate {
  int finished = 0;
  void helpControllerDidFinish(PGSScanHelpController&) override { ++finished; }
};

TEST(HelpScreen, DoneTellsTheDelegate) {
  auto help = loadedHelp(std::nullopt);
  auto done = std::make_shared<HelpDone>();
  help->setDelegate(done);
  ASSERT_TRUE(help->doneButton()->press());
  EXPECT_EQ(done->finished, 1);
}

// Collects the text of each symbol in order and keeps adding across scans, which lets the pad part
// below wait for a second entry.
struct Reads : ScanReaderViewDelegate {
  std::vector<std::string> texts;
  void readerViewDidReadSymbols(PGSScanReaderView&, const PGSScanSymbolSetPtr& symbols,
                                const pf::ImagePtr&) override {
    for (auto it = symbols->begin(); it != symbols->end(); ++it) texts.push_back((*it)->data());
  }
};

// Creation gives null while a capture device is available, so callers must test the result before
// using it.
TEST(CameraSimulator, OnlyWithoutACamera) {
  auto host = pf::ViewController::make<pf::ViewController>();
  EXPECT_FALSE(PGSScanCameraSimulator::create(host));
  pf::CaptureDevice::setCaptureFacilityAvailable(false);
  EXPECT_TRUE(PGSScanCameraSimulator::create(host));
  // The flag is process-wide; left off, it would make later tests run as if there were no camera.
  pf::CaptureDevice::setCaptureFacilityAvailable(true);
}

TEST(CameraSimulator, TwoFingerPressPicksAPictureThatIsScanned) {
  pf::CaptureDevice::setCaptureFacilityAvailable(false);
  auto host = pf::ViewController::make<pf::ViewController>();
  // The host needs to be the root of a visible window before it can present the picker.
  auto window = pf::View::make<pf::Window>(pf::Rect(0, 0, 320, 480));
  window->setRootViewController(host);
  window->makeKeyAndVisible();
  auto simulator = PGSScanCameraSimulator::create(host);
  ASSERT_TRUE(simulator);
  auto view = PGSScanReaderView::create();
  auto reads = std::make_shared<Reads>();
  view->setReaderDelegate(reads);
  simulator->setReaderView(view);
  // Relies on the simulator adding its recognizer last, so it must be fetched after setReaderView.
  auto press = std::dynamic_pointer_cast<pf::LongPressGestureRecognizer>(view->gestureRecognizers().back());
  ASSERT_TRUE(press);
  // One finger is refused and opens nothing; the same gesture with two fingers brings up the
  // picker.
  EXPECT_FALSE(press->simulatePress(pf::GestureState::Began, 1));
  EXPECT_FALSE(simulator->picker());
  ASSERT_TRUE(press->simulatePress(pf::GestureState::Began, 2));
  ASSERT_TRUE(simulator->picker());
  EXPECT_EQ(host->presentedViewController(), simulator->picker());
  auto picture = pf::Image::withBitmap(testing::pictureWith(
      480, 360, testing::qrMatrix("SIMULATED").get(), {100, 60, 5, 0, 4}));
  ASSERT_TRUE(simulator->picker()->choosePicture(picture));
  // The chosen picture is decoded while the loop runs, so the text is not there yet when
  // choosePicture returns.
  ASSERT_TRUE(pumpUntil([&] { return !reads->texts.empty(); }));
  EXPECT_EQ(reads->texts, std::vector<std::string>{"SIMULATED"});
  pumpUntil([&] { return !host->presentedViewController(); });
  EXPECT_FALSE(host->presentedViewController());

  // On a pad the picker shows in a popover from the reader view.
  pf::Device::current().setUserInterfaceIdiom(2);
  simulator->takePicture();
  ASSERT_TRUE(simulator->pickerPopover());
  EXPECT_TRUE(simulator->pickerPopover()->isPopoverVisible());
  EXPECT_EQ(simulator->pickerPopover()->arrowDirections(), 15u);
  EXPECT_EQ(simulator->pickerPopover()->presentedInView(), view.get());
  simulator->picker()->choosePicture(picture);
  // The popover closes within the call itself, unlike the presented picker above, whose dismissal
  // is awaited.
  EXPECT_FALSE(simulator->pickerPopover()->isPopoverVisible());
  // The same picture is read again and appended, so success is two entries, not a changed one.
  ASSERT_TRUE(pumpUntil([&] { return reads->texts.size() == 2; }));
  pf::Device::current().setUserInterfaceIdiom(1);
  pf::CaptureDevice::setCaptureFacilityAvailable(true);
}

}  // namespace
}  // namespace vsec
