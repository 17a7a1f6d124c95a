// pf::Application — the one application object (UIApplication) and its
// delegate: launch, the main loop, lifecycle, windows, URLs, status bar.
//
// Application::main() is what the app's process entry calls: it installs the
// delegate, registers the bundle's URL schemes (Info.plist CFBundleURLTypes)
// with the URL-scheme registry so that URLs for this app reach the
// delegate's openURL, launches on the first turn of the main loop
// (didFinishLaunching, then didBecomeActive and their notifications) and runs
// the main loop until terminate(). launch() does the same without running
// the loop, for tests and the demo driver.
//
// Lifecycle changes (enterBackground, enterForeground, ...) may be asked from
// any thread: the delegate callbacks and the notifications always happen on
// the main thread (at once there, else through the main queue).
//
// openURL records the URL and hands it to the URL-scheme registry; the
// handler of its scheme gets it on a later turn. The delegate is owned by the
// application, as the platform's application main keeps it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Geometry.h"
#include "platform/uikit/UIKitConstants.h"

namespace pf {

class Application;
class Window;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching(Application& app, const Value& options) {
    (void)app;
    (void)options;
    return true;
  }
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void didBecomeActive(Application&) {}
  virtual void willTerminate(Application&) {}
  virtual void didReceiveMemoryWarning(Application&) {}
  // application:openURL:sourceApplication:annotation:; by default the older
  // application:handleOpenURL:.
  virtual bool openURL(Application& app, const std::string& url,
                       const std::string& sourceApplication, const Value& annotation) {
    (void)sourceApplication;
    (void)annotation;
    return handleOpenURL(app, url);
  }
  virtual bool handleOpenURL(Application&, const std::string&) { return false; }
  // The app's main window, when the delegate has one.
  virtual std::shared_ptr<Window> window() const { return nullptr; }
};

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

class Application {
 public:
  static Application& shared();

  // The process entry's call: launches with `delegate` and runs the main loop
  // until terminate(); returns the exit status (0).
  static int main(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate);
  // Installs `delegate`, registers the URL schemes and launches at once
  // (main thread). The result of didFinishLaunching.
  bool launch(std::shared_ptr<ApplicationDelegate> delegate, const Value& options = Value());
  // willTerminate and its notification, then the main loop stops.
  void terminate();

  std::shared_ptr<ApplicationDelegate> delegate() const;
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);

  // -- lifecycle (any thread; runs on the main thread) --
  void resignActive();      // willResignActive
  void enterBackground();   // (resign active first when active), didEnterBackground
  void enterForeground();   // willEnterForeground (then becomeActive)
  void becomeActive();      // didBecomeActive
  void simulateMemoryWarning();
  ApplicationState applicationState() const;

  // -- windows --
  // Shown windows, back to front (the platform's order).
  std::vector<std::shared_ptr<Window>> windows() const;
  Window* keyWindow() const;

  // -- URLs --
  // Records the URL and routes it through the URL-scheme registry; false when
  // no app answers its scheme.
  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url) const;
  // Every URL given to openURL, in order (also those nobody could open).
  std::vector<std::string> openedURLs() const;
  // A URL for this app arrived: the delegate's openURL decides (main thread).
  bool deliverURL(const std::string& url, const std::string& sourceApplication);
  // The schemes registered for this app at launch.
  std::vector<std::string> registeredSchemes() const;

  // -- status bar and indicators (recorded) --
  bool isNetworkActivityIndicatorVisible() const;
  void setNetworkActivityIndicatorVisible(bool visible);
  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(StatusBarStyle style, bool animated = false);
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden, StatusBarAnimation animation = StatusBarAnimation::None);
  InterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
  void setStatusBarOrientation(InterfaceOrientation o);
  // 20 points high across the screen; zero when hidden.
  Rect statusBarFrame() const;
  std::int64_t applicationIconBadgeNumber() const { return badgeNumber_; }
  void setApplicationIconBadgeNumber(std::int64_t n) { badgeNumber_ = n; }
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }

  // -- background tasks (recorded; nothing suspends the process here) --
  static constexpr std::uint64_t kBackgroundTaskInvalid = 0;
  // A new task identifier; the handler would run if time ran out, which
  // never happens on this platform.
  std::uint64_t beginBackgroundTask(std::function<void()> expirationHandler);
  void endBackgroundTask(std::uint64_t identifier);
  std::size_t backgroundTaskCount() const;

  // -- accessibility (recorded) --
  struct AccessibilityPost {
    AccessibilityNotification notification;
    Value argument;
  };
  void postAccessibilityNotification(AccessibilityNotification n, Value argument = Value());
  std::vector<AccessibilityPost> accessibilityPosts() const;

 private:
  friend class Window;
  Application() = default;
  void windowShown(Window* window);
  void windowHidden(Window* window);
  void setKeyWindow(Window* window);
  void registerBundleSchemes();
  void onMain(std::function<void()> fn);
  void post(const char* name);

  std::shared_ptr<ApplicationDelegate> delegate_;
  ApplicationState state_ = ApplicationState::Inactive;
  std::vector<std::weak_ptr<Object>> windows_;  // shown windows, back to front
  std::weak_ptr<Object> keyWindow_;
  mutable Mutex mutex_;  // the recorded lists and background tasks; the rest is main-thread only
  std::vector<std::string> openedURLs_ PF_GUARDED_BY(mutex_);
  std::vector<AccessibilityPost> accessibilityPosts_ PF_GUARDED_BY(mutex_);
  std::vector<std::string> schemes_ PF_GUARDED_BY(mutex_);
  std::map<std::uint64_t, std::function<void()>> backgroundTasks_ PF_GUARDED_BY(mutex_);
  std::uint64_t nextBackgroundTask_ PF_GUARDED_BY(mutex_) = 1;
  bool networkActivity_ PF_GUARDED_BY(mutex_) = false;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  bool statusBarHidden_ = false;
  InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
  std::int64_t badgeNumber_ = 0;
  bool idleTimerDisabled_ = false;
};

}  // namespace pf
