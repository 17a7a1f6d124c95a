/*
 * Brings the application up and decides which screen fills its window. Start-up opens the store,
 * shows a login screen and then starts the authentication, payment, statistics and crash-report
 * SDKs; later calls replace the window's root with a role's tab shell or a new login screen. Work
 * that may run later holds the delegate weakly and checks it again when it runs. The mutex guards
 * the pointers other threads may ask for, which are handed out as copies.
 */
#include "app/screens/AppDelegate.h"

#include <string>
#include <utility>
#include <vector>

#include "Zod/crashhandler/CrashReporter.h"
#include "analytics/YWStatRuntime.h"
#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "app/coredata/StoreRecord.h"
#include "app/screens/AppImages.h"
#include "app/screens/BaseMineViewController.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/BulletinControllers.h"
#include "app/screens/LoginViewController.h"
#include "app/screens/YoowaAnalytics.h"
#include "auth/HUESDK.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StartupTrace.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/uikit/NavigationBar.h"
#include "ui/TKTabBarController.h"
#include "yoowa/YWApi.h"
#include "yoowa/YWStat.h"

namespace app {

namespace {

// Runs `fn` now on the main thread, else on the main queue.
void onMainThread(std::function<void()> fn) {
  // On the main thread the work is done when this returns; elsewhere it is only queued, so fn has
  // to own whatever it uses.
  if (pf::RunLoop::isMainThread()) {
    fn();
  } else {
    pf::dispatch::async(pf::dispatch::mainQueue(), std::move(fn));
  }
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::app() {
  return std::dynamic_pointer_cast<AppDelegate>(pf::Application::shared().delegate());
}

std::string AppDelegate::roleForLogin(const std::string& loginText) {
  // Counted in UTF-16 units, not bytes: six Chinese characters take 18 bytes in UTF-8 but count as
  // 6, while an emoji outside the basic plane counts as 2.
  return pf::text::utf16Length(loginText) == 6 ? kRoleStation : kRoleDealer;
}

// ---- Start-up -------------------------------------------------------------

bool AppDelegate::didFinishLaunching(pf::Application& application, const pf::Value& options) {
  PF_DCHECK_ON_MAIN_THREAD();
  (void)application;
  (void)options;
  // The navigation bar's background (below) is decoded meanwhile, off this
  // thread; the tab shell's images once the login page has loaded.
  AppImages::prefetch({"navigationbar_background_tall"});
  // The pages' road back to a new login screen.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The handler outlives this call; a strong pointer in it would keep the delegate alive for as
  // long as the handler is stored.
  BaseVController::setShowLoginHandler([weak] {
    if (auto self = weak.lock()) self->showLogin();
  });
  installPayHandlers();

  VersionButton();
  pf::startup::mark("version-check-sent");

  // The stack has to be set up before its default context is asked for on the next line.
  StoreRecord::setupCoreDataStackWithStoreNamed("brenoxa.sqlite");
  pf::ManagedObjectContextPtr context = NSManagedObjectContext::SR_defaultContext();
  pf::startup::mark("store-ready");

  auto window = std::make_shared<pf::Window>();
  window->setBackgroundColor(pf::Color::white());
  auto login = std::make_shared<LoginViewController>();
  {
    // The lock spans only the three assignments. The UI calls below run without it, so code they
    // call back into can still use window() and the other getters. The pointers are set before the
    // login screen becomes the root, so it can already reach the context through the delegate.
    pf::MutexLock lock(mutex_);
    appDefaultContext_ = std::move(context);
    window_ = window;
    loginViewController_ = login;
  }
  window->setRootViewController(login);
  pf::startup::mark("login-screen-root");
  // Done before the window is shown, so that the first navigation bar to appear already has the
  // style.
  customizeInterface();
  window->makeKeyAndVisible();
  pf::startup::mark("window-visible");

  // The id, key and address are set before the shared instance is initialised with them. The block
  // reports completion separately from the "auth-sdk-started" mark below, so start-up does not
  // depend on it.
  auth::HUESDK::setDefaultAppId(pf::Settings::string("HUEAppId"));
  auth::HUESDK::setDefaultAppKey(pf::Settings::string("HUEAppKey"));
  auth::HUESDK::setAppURL(pf::Settings::string("HUEAppURL"));
  auth::HUESDK::sharedInstance()->initSDKCompletedBlock([] {
    pf::startup::mark("auth-sdk-initialised");
    pf::log("Success");
  });
  pf::startup::mark("auth-sdk-started");

  // Registration starts the analytics SDK: its statistics go to the real one.
  yoowa::YWStat::install(std::make_shared<YoowaAnalytics>());
  yoowa::YWApi::registerApp(pf::Settings::string("YoowaAppId"), "demo 2.0");
  pf::startup::mark("yoowa-registered");

  zod::CrashReporter& reporter = zod::CrashReporter::sharedInstance();
  reporter.enableLog(true);
  reporter.installWithAppId(pf::Settings::string("CrashReporterAppId"));
  pf::startup::mark("crash-reporter-installed");
  return true;
}

void AppDelegate::willTerminate(pf::Application& application) {
  PF_DCHECK_ON_MAIN_THREAD();
  (void)application;
  StoreRecord::cleanUp();
  // What the statistics reported is stored or sent before the process ends.
  analytics::YWStatRuntime::current().drainQueues();
}

bool AppDelegate::openURL(pf::Application& application, const std::string& url,
                          const std::string& sourceApplication, const pf::Value& annotation) {
  PF_DCHECK_ON_MAIN_THREAD();
  (void)application;
  (void)sourceApplication;
  (void)annotation;
  // shared_from_this needs a delegate that is already owned by a shared_ptr; on one made on the
  // stack it would throw. The SDK answers through this object's onResp.
  return yoowa::YWApi::handleOpenURL(url, shared_from_this());
}

bool AppDelegate::handleOpenURL(pf::Application& application, const std::string& url) {
  PF_DCHECK_ON_MAIN_THREAD();
  (void)application;
  return yoowa::YWApi::handleOpenURL(url, shared_from_this());
}

std::shared_ptr<pf::Window> AppDelegate::window() const {
  // The copy is made under the lock, so the caller's pointer stays valid even if the member is
  // replaced afterwards.
  pf::MutexLock lock(mutex_);
  return window_;
}

std::shared_ptr<LoginViewController> AppDelegate::loginViewController() const {
  pf::MutexLock lock(mutex_);
  return loginViewController_;
}

pf::ManagedObjectContextPtr AppDelegate::appDefaultContext() const {
  pf::MutexLock lock(mutex_);
  return appDefaultContext_;
}

// ---- Navigation bar -------------------------------------------------------

void AppDelegate::customizeInterface() {
  // The styled look of current systems (there is no older system here).
  pf::NavigationBarAppearance& appearance = pf::NavigationBar::appearance();
  // The name has to match the one prefetched at the top of didFinishLaunching, or the early
  // decoding is of no use here.
  appearance.setBackgroundImage(AppImages::imageNamed("navigationbar_background_tall"),
                                pf::BarMetrics::Default);
  pf::TextAttributes title;
  title.font = pf::Font::boldSystemFont(18);
  title.foregroundColor = pf::Color::black();
  appearance.setTitleTextAttributes(title);
}

// ---- Tab shell --------------------------------------------------------------

void AppDelegate::setupViewControllers(const std::string& role) {
  // Controllers are made and wired on the main thread (the UI kit's rule);
  // the call from the login page's script returns without waiting.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The role is captured by value because off the main thread this block runs after the caller's
  // text may be gone.
  onMainThread([weak, role] {
    auto self = weak.lock();
    if (!self) return;
    auto tabs = std::make_shared<ui::TKTabBarController>();
    std::vector<pf::ViewControllerPtr> screens;
    // Both roles get four screens in the same tab order and share the order screen's class. The
    // count goes with the four image pairs that prefetchTabImages names, so a fifth tab needs a
    // change there too.
    if (role == kRoleDealer) {
      screens = {std::make_shared<DealerBulletinController>(),
                 std::make_shared<DealerPurchaseController>(),
                 std::make_shared<BaseOrderViewController>(),
                 std::make_shared<DealerMineController>()};
    } else {
      screens = {std::make_shared<StationBulletinController>(),
                 std::make_shared<StationPurchaseController>(),
                 std::make_shared<BaseOrderViewController>(),
                 std::make_shared<StationMineController>()};
    }
    // The screens go in first because customizeTabBarForController, called below, walks the tab
    // bar's items.
    tabs->setViewControllers(std::move(screens));
    // The root changes on a later turn; the images are in place before.
    pf::dispatch::async(pf::dispatch::mainQueue(), [weak, tabs] {
      // The delegate may have gone between the two turns, so it is checked again. The block holds
      // the shell itself strongly, since no window owns it until the root is set.
      auto self = weak.lock();
      if (!self) return;
      if (std::shared_ptr<pf::Window> window = self->window()) {
        window->setRootViewController(tabs);
      }
    });
    // This block occupies the main thread, so the images are set before the replacement queued
    // above can start.
    self->customizeTabBarForController(*tabs);
  });
}

// Asks for eight images, "indexd0" and "index0" up to "indexd3" and "index3". The names must stay
// the same as those built in customizeTabBarForController, which looks the images up again.
void AppDelegate::prefetchTabImages() {
  std::vector<std::string> images;
  for (int index = 0; index < 4; ++index) {
    images.push_back("indexd" + std::to_string(index));
    images.push_back("index" + std::to_string(index));
  }
  AppImages::prefetch(images);
}

// The position in the bar picks the pair: the third item has index 2 and gets "indexd2" when
// selected and "index2" otherwise. An added tab therefore needs images under the next number.
void AppDelegate::customizeTabBarForController(ui::TKTabBarController& controller) {
  const auto& items = controller.tabBar()->items();
  for (std::size_t index = 0; index < items.size(); ++index) {
    std::string n = std::to_string(index);
    items[index]->setFinishedSelectedImage(AppImages::imageNamed("indexd" + n),
                                           AppImages::imageNamed("index" + n));
  }
}

void AppDelegate::showLogin() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  onMainThread([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<pf::Window> window = self->window();
    // Before start-up has made a window there is nothing to put a login screen in, and the request
    // is dropped.
    if (!window) return;
    // A new controller is made on each call, so nothing typed into an earlier login screen carries
    // over.
    window->setRootViewController(std::make_shared<LoginViewController>());
    window->makeKeyAndVisible();
  });
}

}  // namespace app
