/*
 * Exercises the application object and what surrounds it: screen, device, windows, URL schemes,
 * background tasks and touch delivery. Application, Device, Screen and the installed scheme
 * registry are shared by the whole process, so tests remove their observers and uninstall their
 * registries before they end. Lifecycle calls reach the delegate and the notification center
 * inside the call, while URLs pass through a registry and arrive on a later turn of the main loop.
 * What is kept on disk goes to a device directory that the test sets up before touching it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/SocketURLSchemeRegistry.h"
#include "platform/uikit/URLSchemeRegistry.h"
#include "platform/uikit/Window.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::mainTurn;

// Keeps lifecycle calls and delivered URLs in separate lists, so each can be compared whole
// without the other mixing in.
class RecordingAppDelegate : public ApplicationDelegate {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> urls;
  bool didFinishLaunching(Application&, const Value&) override {
    calls.push_back("didFinishLaunching");
    return true;
  }
  void willResignActive(Application&) override { calls.push_back("willResignActive"); }
  void didEnterBackground(Application&) override { calls.push_back("didEnterBackground"); }
  void willEnterForeground(Application&) override { calls.push_back("willEnterForeground"); }
  void didBecomeActive(Application&) override { calls.push_back("didBecomeActive"); }
  void willTerminate(Application&) override { calls.push_back("willTerminate"); }
  bool openURL(Application&, const std::string& url, const std::string& source,
               const Value&) override {
    urls.push_back(url + " from " + source);
    return true;
  }
};

TEST(ApplicationTest, ScreenAndDeviceDefaults) {
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 375, 667));
  EXPECT_EQ(Screen::main().scale(), 2.0);
  EXPECT_EQ(mainScreenScale(), 2.0) << "drawing takes the screen's scale";
  // Bounds times scale: 375 x 2 is 750 and 667 x 2 is 1334. At scale 1 further down, the mode
  // equals the bounds.
  EXPECT_EQ(Screen::main().currentModeSize(), Size(750, 1334)) << "the mode is counted in pixels";
  Screen::main().setBounds(Rect(0, 0, 320, 480));
  Screen::main().setScale(1.0);
  EXPECT_EQ(Screen::main().bounds().size, Size(320, 480));
  EXPECT_EQ(Screen::main().currentModeSize(), Size(320, 480));
  EXPECT_EQ(mainScreenScale(), 1.0);
  EXPECT_EQ(Device::current().model(), "iPhone");
  EXPECT_EQ(Device::current().systemName(), "iOS");
  EXPECT_FALSE(Device::current().systemVersion().empty());
  EXPECT_FALSE(Device::current().name().empty());
}

TEST(ApplicationTest, LaunchAndLifecycleReachTheDelegateAndTheNotifications) {
  auto delegate = std::make_shared<RecordingAppDelegate>();
  std::vector<std::string> posted;
  auto& center = NotificationCenter::defaultCenter();
  for (const char* name :
       {kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification,
        kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
        kApplicationWillEnterForegroundNotification, kApplicationWillTerminateNotification}) {
    // The address of the vector serves as the observer's identity for all six names, so one
    // removeObserver() call at the end drops them together. That has to happen before the vector
    // goes away, since the callbacks write to it.
    center.addObserver(&posted, name, nullptr, [&posted](const Notification& n) {
      posted.push_back(n.name);
    });
  }
  auto& app = Application::shared();
  // Launching goes all the way to Active, so the delegate hears didFinishLaunching and then
  // didBecomeActive from this one call.
  EXPECT_TRUE(app.launch(delegate));
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  app.enterBackground();
  EXPECT_EQ(app.applicationState(), ApplicationState::Background);
  app.enterBackground();  // already there: nothing more
  // Coming back gives two calls, willEnterForeground and then didBecomeActive.
  app.enterForeground();
  // Terminating from the active state sends willTerminate alone, with no willResignActive ahead of
  // it.
  app.terminate();
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"didFinishLaunching", "didBecomeActive", "willResignActive",
                                      "didEnterBackground", "willEnterForeground",
                                      "didBecomeActive", "willTerminate"}));
  // The notifications must match the delegate's seven calls one for one and in the same order.
  EXPECT_EQ(posted, (std::vector<std::string>{
                        kApplicationDidFinishLaunchingNotification,
                        kApplicationDidBecomeActiveNotification,
                        kApplicationWillResignActiveNotification,
                        kApplicationDidEnterBackgroundNotification,
                        kApplicationWillEnterForegroundNotification,
                        kApplicationDidBecomeActiveNotification,
                        kApplicationWillTerminateNotification}));
  center.removeObserver(&posted);
}

TEST(ApplicationTest, WindowsFrontToBackByLevelAndTheKeyWindow) {
  auto& app = Application::shared();
  auto w1 = std::make_shared<Window>();
  auto w2 = std::make_shared<Window>();
  auto alertWindow = std::make_shared<Window>();
  alertWindow->setWindowLevel(kWindowLevelAlert);
  EXPECT_TRUE(app.windows().empty()) << "windows start hidden";

  // One action and the state expected after it. The steps build on each other, so moving or
  // dropping one changes what the later ones should see.
  struct Step {
    const char* what;
    std::function<void()> act;
    // Windows are listed from back to front: a higher level comes later, and within a level the
    // one shown last comes later.
    std::vector<Window*> backToFront;
    Window* key;
  };
  // The lambdas capture the window pointers by reference and the expected lists hold raw pointers,
  // so the table owns no window. A copy of alertWindow in here would keep it alive past the reset
  // below.
  std::vector<Step> steps = {
      {"w1 shown", [&] { w1->makeKeyAndVisible(); }, {w1.get()}, w1.get()},
      {"alert window shown", [&] { alertWindow->setHidden(false); }, {w1.get(), alertWindow.get()},
       w1.get()},
      {"w2 key and visible", [&] { w2->makeKeyAndVisible(); },
       {w1.get(), w2.get(), alertWindow.get()}, w2.get()},
      {"w1 shown again goes above w2", [&] { w1->setHidden(true); w1->setHidden(false); },
       {w2.get(), w1.get(), alertWindow.get()}, w2.get()},
      {"w2 hidden loses key", [&] { w2->setHidden(true); }, {w1.get(), alertWindow.get()},
       nullptr},
      {"w1 made key", [&] { w1->makeKeyWindow(); }, {w1.get(), alertWindow.get()}, w1.get()},
  };
  // Showing a window raises it within its level but does not make it key: w1 comes back above w2,
  // still below the alert window, and w2 stays key. Hiding the key window leaves no key window at
  // all until one is chosen.
  for (const auto& step : steps) {
    step.act();
    std::vector<Window*> order;
    for (const auto& w : app.windows()) order.push_back(w.get());
    EXPECT_EQ(order, step.backToFront) << step.what;
    EXPECT_EQ(app.keyWindow(), step.key) << step.what;
  }
  EXPECT_TRUE(w1->isKeyWindow());
  // The alert window is still visible when its last owner lets go. With w2 hidden, only w1
  // remains.
  alertWindow.reset();
  EXPECT_EQ(app.windows().size(), 1u) << "windows are not kept alive by the application";
}

TEST(ApplicationTest, OpenURLIsRecordedAndRoutedToTheSchemesHandler) {
  auto registry = std::make_shared<InProcessURLSchemeRegistry>();
  URLSchemeRegistry::install(registry);
  // The handler registered below writes here by reference, so the delivery has to be drained by
  // mainTurn() before the test returns.
  std::vector<std::string> received;
  ASSERT_TRUE(registry->registerScheme("yoowa", "com.yoowa.app",
                                       [&](const std::string& url, const std::string& source) {
                                         received.push_back(url + " from " + source);
                                         return true;
                                       }));
  // A scheme may not start with a digit, so the registration is refused.
  EXPECT_FALSE(registry->registerScheme("1bad", "x", [](auto&, auto&) { return true; }));
  auto& app = Application::shared();
  // Schemes match without regard to case, and the rest of the URL plays no part in the answer.
  EXPECT_TRUE(app.canOpenURL("YOOWA://app/wx123/pay/"));
  EXPECT_FALSE(app.canOpenURL("unknown://x"));
  EXPECT_FALSE(app.canOpenURL("no scheme here"));

  EXPECT_TRUE(app.openURL("yoowa://app/wx123/pay/?token=1"));
  EXPECT_TRUE(received.empty()) << "the other app gets it on a later turn, never inline";
  // Nobody owns this scheme, so the call fails, yet the URL still appears in openedURLs() along
  // with the one that worked.
  EXPECT_FALSE(app.openURL("unknown://x"));
  mainTurn();
  // The source handed to the handler is the bundle identifier of the app that opened the URL, not
  // of the app that owns the scheme.
  EXPECT_EQ(received, (std::vector<std::string>{"yoowa://app/wx123/pay/?token=1 from " +
                                                Bundle::main().bundleIdentifier()}));
  EXPECT_EQ(app.openedURLs(),
            (std::vector<std::string>{"yoowa://app/wx123/pay/?token=1", "unknown://x"}));
  EXPECT_EQ(registry->ownerOfScheme("Yoowa"), "com.yoowa.app");
  URLSchemeRegistry::install(nullptr);
}

TEST(ApplicationTest, URLsForTheAppReachItsDelegate) {
  auto registry = std::make_shared<InProcessURLSchemeRegistry>();
  URLSchemeRegistry::install(registry);
  auto delegate = std::make_shared<RecordingAppDelegate>();
  auto& app = Application::shared();
  // Launching comes first because it gives the application the delegate that deliverURL() passes
  // the URL on to.
  app.launch(delegate);
  // The app's own scheme, as the inter-app SDK will register it.
  registry->registerScheme("wx123", Bundle::main().bundleIdentifier(),
                           [](const std::string& url, const std::string& source) {
                             return Application::shared().deliverURL(url, source);
                           });
  // Opening through the registry directly lets the test name another app as the source, which must
  // reach the delegate unchanged.
  registry->open("wx123://pay/?ret=0", "com.yoowa.app");
  mainTurn();
  EXPECT_EQ(delegate->urls, (std::vector<std::string>{"wx123://pay/?ret=0 from com.yoowa.app"}));
  URLSchemeRegistry::install(nullptr);
}

// The app's own URL scheme (valid, from Info.plist) whose claim cannot be
// written: the log says that the write failed, and why.
TEST(ApplicationTest, AClaimOfTheAppsSchemeThatCannotBeWrittenIsLoggedAsAFailedWrite) {
  // Claims are files below this directory, so it is set up before the registry that writes them.
  testing::ScopedDeviceDir device;
  URLSchemeRegistry::install(std::make_shared<SocketURLSchemeRegistry>());
  // Takes the first scheme of the first URL type in Info.plist, so the test follows whatever the
  // bundle declares.
  const std::string scheme =
      Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes").at(0).get("CFBundleURLSchemes").at(0).stringValue();
  ASSERT_TRUE(URLSchemeRegistry::isValidScheme(scheme)) << scheme;
  // A folder in the claim's place: nothing can be renamed over it.
  const std::string claim = device.path() + "/URLSchemes/" + scheme + ".scheme";
  // mkdir() makes a single level, so the URLSchemes folder has to exist by now; the assertion
  // fails if it does not.
  ASSERT_EQ(::mkdir(claim.c_str(), 0700), 0);
  // Capturing starts before launch(), which is the call that tries to claim the scheme.
  LogCapture log;
  Application::shared().launch(std::make_shared<RecordingAppDelegate>());
  URLSchemeRegistry::install(nullptr);
  // A scheme whose claim failed is not listed as registered.
  EXPECT_EQ(Application::shared().registeredSchemes().size(), 0u);
  int failedWrites = 0;
  for (const std::string& line : log.lines()) {
    // Each line adds 1 or 0, and both texts must stand on the same line. Renaming a file onto a
    // directory fails with EISDIR, whose message is "Is a directory".
    failedWrites += line.find("could not write the claim " + claim) != std::string::npos &&
                    line.find("Is a directory") != std::string::npos;
    // The scheme was found valid above, so no log line may put the failure down to its form.
    EXPECT_EQ(line.find("invalid"), std::string::npos) << line;
  }
  EXPECT_EQ(failedWrites, 1);
}

TEST(ApplicationTest, BackgroundTasksAndTheVendorIdentifier) {
  testing::ScopedDeviceDir device;
  auto& app = Application::shared();
  auto t1 = app.beginBackgroundTask(nullptr);
  auto t2 = app.beginBackgroundTask([] {});
  EXPECT_NE(t1, Application::kBackgroundTaskInvalid);
  EXPECT_NE(t1, t2);
  app.endBackgroundTask(t1);
  // Ending the invalid identifier changes nothing: two tasks begun and one ended leave one.
  app.endBackgroundTask(Application::kBackgroundTaskInvalid);
  EXPECT_EQ(app.backgroundTaskCount(), 1u);
  std::string id = Device::current().identifierForVendor();
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Device::current().identifierForVendor(), id) << "stable";
}

// The vendor identifier is kept: a run that cannot read its file leaves the
// file as it is (and answers one identifier of its own throughout); a file
// that holds no identifier is set aside before a new one is written.
TEST(ApplicationTest, TheVendorIdentifierFileIsNeverLostToARunThatCannotReadIt) {
  testing::ScopedDeviceDir device;
  const std::string id = Device::current().identifierForVendor();
  const std::string path = FileManager::joinPath(device.path(), "identifierForVendor");

  // The hook answers with an error number for the identifier's file and with 0, no fault, for
  // other paths. It refers to the local path, so it is cleared again below.
  KeptFiles::setReadFaultForTesting([&](const std::string& p) { return p == path ? EIO : 0; });
  const std::string runOnly = Device::current().identifierForVendor();
  EXPECT_EQ(runOnly.size(), 36u);
  EXPECT_EQ(Device::current().identifierForVendor(), runOnly) << "one identifier for the run";
  KeptFiles::setReadFaultForTesting(nullptr);
  auto kept = FileManager::readFile(path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(kept->begin(), kept->end()), id) << "the kept file is untouched";

  // Acts as the start of a new run: the identifier made up while the file was unreadable is
  // dropped, so the next call goes back to the file.
  KeptFiles::forgetHeldFilesForTesting();
  EXPECT_EQ(Device::current().identifierForVendor(), id) << "readable again: the kept identifier";

  const std::string junk = "not an identifier";
  ASSERT_TRUE(FileManager::writeFileAtomically(path, Data(junk.begin(), junk.end()), 0600));
  // No forgetting is needed this time: the file is read again on this call, found to hold no
  // identifier and replaced.
  const std::string fresh = Device::current().identifierForVendor();
  EXPECT_EQ(fresh.size(), 36u);
  // The old content must survive byte for byte under the suffixed name.
  auto aside = FileManager::readFile(path + KeptFiles::kCorruptSuffix);
  ASSERT_TRUE(aside);
  EXPECT_EQ(std::string(aside->begin(), aside->end()), junk);
  EXPECT_EQ(Device::current().identifierForVendor(), fresh);
}

TEST(ApplicationTest, StatusBarAndIndicatorsAreRecorded) {
  auto& app = Application::shared();
  EXPECT_FALSE(app.isNetworkActivityIndicatorVisible());
  app.setNetworkActivityIndicatorVisible(true);
  EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
  app.setStatusBarStyle(StatusBarStyle::LightContent, true);
  EXPECT_EQ(app.statusBarStyle(), StatusBarStyle::LightContent);
  EXPECT_EQ(app.statusBarFrame(), Rect(0, 0, 375, 20));
  app.setStatusBarHidden(true, StatusBarAnimation::Fade);
  // A hidden status bar takes up no room, so layout that asks for its frame gets an empty
  // rectangle.
  EXPECT_EQ(app.statusBarFrame(), Rect());
  int orientationChanges = 0;
  auto token = NotificationCenter::defaultCenter().addObserverForName(
      kApplicationDidChangeStatusBarOrientationNotification, nullptr, nullptr,
      [&](const Notification&) { ++orientationChanges; });
  app.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
  // Setting the orientation it already has posts nothing, so two calls count as one change.
  app.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(orientationChanges, 1);
  // The callback counts into a local variable, so it is removed before the test returns.
  NotificationCenter::defaultCenter().removeObserver(token);
  app.postAccessibilityNotification(AccessibilityNotification::Announcement, Value("请稍候"));
  ASSERT_EQ(app.accessibilityPosts().size(), 1u);
  EXPECT_EQ(app.accessibilityPosts()[0].argument.string(), "请稍候");
}

TEST(ApplicationTest, ATapReachesTheControlUnderTheFinger) {
  auto window = std::make_shared<Window>(Rect(0, 0, 200, 200));
  window->makeKeyAndVisible();
  auto container = std::make_shared<View>(Rect(50, 50, 100, 100));
  auto button = std::make_shared<Button>(Rect(10, 10, 40, 30));
  window->addSubview(container);
  container->addSubview(button);
  int taps = 0;
  Point where;
  button->addAction(nullptr, [&](Control& c) { ++taps; where = c.touchLocation(); },
                    ControlEvent::TouchUpInside);
  // The button's origin in the window is 50 + 10 = 60 on both axes, so the tap at (65, 65) lands
  // at (5, 5) inside it.
  EXPECT_EQ(window->tapAt(Point(65, 65)), button.get());
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(where, Point(5, 5)) << "in the control's own coordinates";
  // Inside the container, which spans 50 to 150, but beyond the button, which ends at (100, 90).
  EXPECT_EQ(window->tapAt(Point(120, 120)), container.get());
  EXPECT_EQ(taps, 1);
  button->setEnabled(false);
  window->tapAt(Point(65, 65));
  EXPECT_EQ(taps, 1) << "a disabled control ignores touches";
  button->setEnabled(true);
  // Turning interaction off takes the container's whole subtree out of the search, so the window
  // itself is hit even though the button is enabled again.
  container->setUserInteractionEnabled(false);
  EXPECT_EQ(window->tapAt(Point(65, 65)), window.get()) << "nor reach through a view that ignores them";
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace pf
