/*
 * Drives the one application object from launch to shutdown and keeps the records that other code
 * reads back. Launch installs the delegate, claims the bundle's URL schemes, then takes the state
 * from Inactive to Active; later lifecycle calls move that state and tell the delegate first,
 * notification observers second. An outgoing URL goes to the scheme registry, and an incoming one
 * arrives through the handler registered at launch and ends at the delegate. Windows are held
 * weakly, in stacking order. One mutex covers the recorded lists and background tasks, while
 * delegate, state and windows rely on the main thread.
 */
#include "platform/uikit/Application.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/URLSchemeRegistry.h"
#include "platform/uikit/Window.h"

namespace pf {

Application& Application::shared() {
  static Application* app = new Application();  // lives until the process ends
  return *app;
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const { return delegate_; }

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  PF_DCHECK_ON_MAIN_THREAD();
  delegate_ = std::move(delegate);
}

// On the main thread fn has finished when this returns, so enterForeground can call becomeActive
// and both steps happen in one go. From another thread the work is only queued, and a caller that
// reads applicationState() straight afterwards may still see the old value.
void Application::onMain(std::function<void()> fn) {
  if (RunLoop::isMainThread()) {
    fn();
  } else {
    dispatch::async(dispatch::mainQueue(), std::move(fn));
  }
}

void Application::post(const char* name) {
  NotificationCenter::defaultCenter().post(name, this);
}

// -- launch --

void Application::registerBundleSchemes() {
  std::string bundleId = Bundle::main().bundleIdentifier();
  Value types = Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
  auto registry = URLSchemeRegistry::current();
  for (std::size_t i = 0; i < types.count(); ++i) {
    Value schemes = types.at(i).get("CFBundleURLSchemes");
    for (std::size_t j = 0; j < schemes.count(); ++j) {
      std::string scheme = schemes.at(j).stringValue();
      // The handler captures nothing and finds the application through shared(), so it stays valid
      // however long the registry keeps it.
      bool ok = registry->registerScheme(scheme, bundleId, [](const std::string& url,
                                                              const std::string& source) {
        return Application::shared().deliverURL(url, source);
      });
      // Only schemes the registry accepted are recorded. The lock spans just the append, not the
      // registry call, and a refused scheme is logged without stopping the loop.
      if (ok) {
        pf::MutexLock lock(mutex_);
        schemes_.push_back(scheme);
      } else if (!URLSchemeRegistry::isValidScheme(scheme)) {
        log("Application: ignoring invalid URL scheme \"" + scheme + "\" in Info.plist");
      } else {
        // The registry said why (a claim it could not write, a socket it
        // could not listen on).
        log("Application: could not register URL scheme \"" + scheme + "\" of Info.plist");
      }
    }
  }
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate, const Value& options) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The delegate goes in before the schemes are registered, because deliverURL refuses a URL while
  // there is none.
  delegate_ = std::move(delegate);
  {
    // Clearing keeps a second launch from listing schemes twice. The scope ends the lock before
    // registerBundleSchemes, which takes the same mutex itself.
    pf::MutexLock lock(mutex_);
    schemes_.clear();
  }
  registerBundleSchemes();
  bool result = true;
  // Reset so that the becomeActive below is not skipped when an earlier launch left the state
  // Active.
  state_ = ApplicationState::Inactive;
  // The delegate's answer is only passed back to the caller: after false the notification is still
  // posted and the application still becomes active.
  if (delegate_) result = delegate_->didFinishLaunching(*this, options);
  post(kApplicationDidFinishLaunchingNotification);
  becomeActive();
  return result;
}

int Application::main(int /*argc*/, char** /*argv*/, std::shared_ptr<ApplicationDelegate> delegate) {
  RunLoop::markMainThread();
  Application& app = shared();
  // Queued rather than called, so launch runs inside the loop started on the next line. The lambda
  // holds its own copy of the delegate pointer; app may be a reference because the shared object
  // is never destroyed.
  RunLoop::main().perform([&app, delegate] { app.launch(delegate); });
  RunLoop::main().run();
  return 0;
}

void Application::terminate() {
  onMain([this] {
    // The delegate and the observers hear of the end before the loop is told to stop; once run()
    // returns, main() returns 0.
    if (delegate_) delegate_->willTerminate(*this);
    post(kApplicationWillTerminateNotification);
    RunLoop::main().stop();
  });
}

// -- lifecycle --

void Application::resignActive() {
  onMain([this] {
    // Only an Active application can resign, so a repeated call, or one made in the background,
    // sends nothing.
    if (state_ != ApplicationState::Active) return;
    state_ = ApplicationState::Inactive;
    if (delegate_) delegate_->willResignActive(*this);
    post(kApplicationWillResignActiveNotification);
  });
}

void Application::enterBackground() {
  onMain([this] {
    if (state_ == ApplicationState::Background) return;
    // An active application passes through Inactive first, so the delegate sees willResignActive
    // before didEnterBackground. From Inactive that step is left out, since it was already
    // announced or the application was never active.
    if (state_ == ApplicationState::Active) {
      state_ = ApplicationState::Inactive;
      if (delegate_) delegate_->willResignActive(*this);
      post(kApplicationWillResignActiveNotification);
    }
    state_ = ApplicationState::Background;
    if (delegate_) delegate_->didEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
  });
}

void Application::enterForeground() {
  onMain([this] {
    if (state_ != ApplicationState::Background) return;
    // The state changes before the callbacks, so a delegate that asks during willEnterForeground
    // reads Inactive; becomeActive then completes the move.
    state_ = ApplicationState::Inactive;
    if (delegate_) delegate_->willEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    becomeActive();
  });
}

void Application::becomeActive() {
  onMain([this] {
    if (state_ == ApplicationState::Active) return;
    state_ = ApplicationState::Active;
    if (delegate_) delegate_->didBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
  });
}

void Application::simulateMemoryWarning() {
  onMain([this] {
    if (delegate_) delegate_->didReceiveMemoryWarning(*this);
    post(kApplicationDidReceiveMemoryWarningNotification);
  });
}

ApplicationState Application::applicationState() const { return state_; }

// -- windows --

std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : windows_) {
    // A window destroyed while still listed is skipped here; its expired entry is erased at the
    // next windowShown or windowHidden.
    if (auto strong = std::static_pointer_cast<Window>(w.lock())) out.push_back(strong);
  }
  return out;
}

Window* Application::keyWindow() const {
  auto w = keyWindow_.lock();
  // The local strong reference ends with this call, so the returned pointer does not keep the
  // window alive.
  return w ? static_cast<Window*>(w.get()) : nullptr;
}

void Application::windowShown(Window* window) {
  // Taking the window out first means that showing it again moves it to the front of its level
  // instead of listing it twice.
  windowHidden(window);
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [](const std::weak_ptr<Object>& w) { return w.expired(); }),
                 windows_.end());
  // Above every window of the same or a lower level.
  auto pos = windows_.begin();
  while (pos != windows_.end()) {
    auto other = std::static_pointer_cast<Window>(pos->lock());
    // Stops at the first higher level. With levels 0, 0, 2 in the list, a new window of level 0
    // goes to index 2, giving 0, 0, new, 2.
    if (other && other->windowLevel() > window->windowLevel()) break;
    ++pos;
  }
  windows_.insert(pos, window->weak_from_this());
}

void Application::windowHidden(Window* window) {
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [window](const std::weak_ptr<Object>& w) {
                                  auto s = w.lock();
                                  return !s || s.get() == window;
                                }),
                 windows_.end());
}

void Application::setKeyWindow(Window* window) {
  Window* old = keyWindow();
  if (old == window) return;
  // The old window resigns while keyWindow() still returns it, and the new one is stored before
  // becomeKeyWindow, so each callback finds itself as the key window. A key window that has died
  // reads as null and gets no call.
  if (old) old->resignKeyWindow();
  if (window) {
    keyWindow_ = window->weak_from_this();
    window->becomeKeyWindow();
  } else {
    keyWindow_.reset();
  }
}

// -- URLs --

bool Application::openURL(const std::string& url) {
  {
    // Recorded before routing, so a URL the registry refuses is listed too. The lock is released
    // before the registry is called.
    pf::MutexLock lock(mutex_);
    openedURLs_.push_back(url);
  }
  return URLSchemeRegistry::current()->open(url, Bundle::main().bundleIdentifier());
}

bool Application::canOpenURL(const std::string& url) const {
  std::string scheme = URLSchemeRegistry::schemeOf(url);
  // A string without a scheme is answered false without asking the registry.
  return !scheme.empty() && URLSchemeRegistry::current()->canOpenScheme(scheme);
}

std::vector<std::string> Application::openedURLs() const {
  pf::MutexLock lock(mutex_);
  return openedURLs_;
}

bool Application::deliverURL(const std::string& url, const std::string& sourceApplication) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!delegate_) return false;
  return delegate_->openURL(*this, url, sourceApplication, Value());
}

std::vector<std::string> Application::registeredSchemes() const {
  pf::MutexLock lock(mutex_);
  return schemes_;
}

// -- status bar --

bool Application::isNetworkActivityIndicatorVisible() const {
  pf::MutexLock lock(mutex_);
  return networkActivity_;
}

void Application::setNetworkActivityIndicatorVisible(bool visible) {
  pf::MutexLock lock(mutex_);
  networkActivity_ = visible;
}

void Application::setStatusBarStyle(StatusBarStyle style, bool) { statusBarStyle_ = style; }

void Application::setStatusBarHidden(bool hidden, StatusBarAnimation) { statusBarHidden_ = hidden; }

void Application::setStatusBarOrientation(InterfaceOrientation o) {
  // Setting the same orientation posts nothing. On a real change the value is stored first, so
  // observers read the new one.
  if (o == statusBarOrientation_) return;
  statusBarOrientation_ = o;
  post(kApplicationDidChangeStatusBarOrientationNotification);
}

Rect Application::statusBarFrame() const {
  if (statusBarHidden_) return Rect();
  return Rect(0, 0, Screen::main().bounds().size.width, 20);
}

std::uint64_t Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  pf::MutexLock lock(mutex_);
  // Counting starts at 1, so the first two tasks get 1 and 2 and kBackgroundTaskInvalid (0) is not
  // handed out. Ending a task does not free its number for reuse.
  std::uint64_t id = nextBackgroundTask_++;
  backgroundTasks_[id] = std::move(expirationHandler);
  return id;
}

void Application::endBackgroundTask(std::uint64_t identifier) {
  pf::MutexLock lock(mutex_);
  // Drops the expiration handler without running it; an unknown or already ended identifier
  // changes nothing.
  backgroundTasks_.erase(identifier);
}

std::size_t Application::backgroundTaskCount() const {
  pf::MutexLock lock(mutex_);
  return backgroundTasks_.size();
}

void Application::postAccessibilityNotification(AccessibilityNotification n, Value argument) {
  pf::MutexLock lock(mutex_);
  accessibilityPosts_.push_back(AccessibilityPost{n, std::move(argument)});
}

std::vector<Application::AccessibilityPost> Application::accessibilityPosts() const {
  pf::MutexLock lock(mutex_);
  return accessibilityPosts_;
}

}  // namespace pf
