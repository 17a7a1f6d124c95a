/*
 * Checks the order in which view controllers receive their loading, appearance and containment
 * callbacks as they are shown, pushed, popped, presented and embedded. Screens append each
 * callback to a log owned by the test, and the expectations compare that whole log, so an extra or
 * misplaced callback fails as surely as a lost one. A transition does its first half inside the
 * call and its second half on a later main-loop turn; tests therefore compare the log, turn the
 * loop, and compare again. Animated transitions also wait for their duration, which a virtual
 * clock supplies without real waiting. The last tests cover navigation settings, bar buttons and
 * the appearance proxy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Window.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::mainTurn;
using Log = std::vector<std::string>;

// Writes every callback as "<name>.<callback>" into a shared log.
class Screen : public ViewController {
 public:
  // The log is held as a raw pointer and must outlive the screen. Tests declare it before their
  // screens and windows, so it is destroyed after them and can still take callbacks sent during
  // teardown.
  Screen(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
  // The one override that calls its base, which supplies the view; the note comes first so that
  // the log shows the load starting.
  void loadView() override {
    note("loadView");
    ViewController::loadView();
  }
  void viewDidLoad() override { note("viewDidLoad"); }
  void viewWillAppear(bool) override { note("viewWillAppear"); }
  void viewDidAppear(bool) override { note("viewDidAppear"); }
  void viewWillDisappear(bool) override { note("viewWillDisappear"); }
  void viewDidDisappear(bool) override { note("viewDidDisappear"); }
  // A null parent means the controller is leaving its container, and it gets its own log text so
  // that arriving and leaving cannot be confused.
  void willMoveToParentViewController(ViewController* p) override {
    note(p ? "willMoveToParent" : "willMoveToParent(null)");
  }
  void didMoveToParentViewController(ViewController* p) override {
    note(p ? "didMoveToParent" : "didMoveToParent(null)");
  }

 private:
  void note(const std::string& what) { log_->push_back(name_ + "." + what); }
  std::string name_;
  Log* log_;
};

std::shared_ptr<Screen> screen(const std::string& name, Log& log) {
  return std::make_shared<Screen>(name, &log);
}

// A visible key window with `root` as its root; the log starts empty after.
std::shared_ptr<Window> showRoot(const ViewControllerPtr& root, Log& log) {
  auto window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  // Lets work deferred by showing the window run before the log is emptied, so that it cannot turn
  // up in a caller's expectations.
  mainTurn();
  log.clear();
  return window;
}

TEST(ViewControllerTest, ViewLoadsOnceHoweverOftenAskedFor) {
  Log log;
  auto a = screen("A", log);
  // These two checks must come before the first view() call, because that call is what loads the
  // view.
  EXPECT_FALSE(a->isViewLoaded());
  EXPECT_EQ(a->viewIfLoaded(), nullptr) << "asking whether it is loaded does not load it";
  const View* first = a->view().get();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a->view().get(), first);
  EXPECT_EQ(log, (Log{"A.loadView", "A.viewDidLoad"}));
  EXPECT_EQ(a->view()->viewController(), a);
  EXPECT_EQ(a->view()->bounds(), Rect(0, 0, 375, 667)) << "the screen's bounds by default";
}

// There is no main-loop turn in this test, so every callback it expects has to arrive inside the
// call that causes it.
TEST(ViewControllerTest, WindowRootAppearsWhenTheWindowIsShownAndWhenReplaced) {
  Log log;
  auto a = screen("A", log);
  auto b = screen("B", log);
  auto window = std::make_shared<Window>();
  window->setRootViewController(a);
  EXPECT_EQ(log, (Log{"A.loadView", "A.viewDidLoad"})) << "a hidden window shows nothing";
  window->makeKeyAndVisible();
  EXPECT_EQ(log, (Log{"A.loadView", "A.viewDidLoad", "A.viewWillAppear", "A.viewDidAppear"}));
  log.clear();
  window->setRootViewController(b);
  // The outgoing root finishes both disappearance callbacks before the incoming one even loads its
  // view.
  EXPECT_EQ(log, (Log{"A.viewWillDisappear", "A.viewDidDisappear", "B.loadView", "B.viewDidLoad",
                      "B.viewWillAppear", "B.viewDidAppear"}));
  EXPECT_EQ(b->view()->frame(), window->bounds());
}

struct TransitionCase {
  const char* name;
  bool animated;
};
// GoogleTest finds this by argument type and prints the case's name in failures instead of the
// struct's bytes.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class NavigationOrderTest : public ::testing::TestWithParam<TransitionCase> {};

// Runs once animated and once instant. Both must give the same callbacks in the same order; the
// cases differ in when the second half arrives.
TEST_P(NavigationOrderTest, PushAndPopInThePlatformsOrder) {
  ScopedVirtualClock clock;
  bool animated = GetParam().animated;
  Log log;
  auto a = screen("A", log);
  auto nav = NavigationController::withRoot(a);
  auto window = showRoot(nav, log);
  ASSERT_EQ(a->appearanceState(), ViewController::AppearanceState::Appeared);

  auto b = screen("B", log);
  nav->pushViewController(b, animated);
  // The half that runs inside the call: B hears of its parent before its view loads, and A is told
  // it will disappear before B is told it will appear.
  EXPECT_EQ(log, (Log{"B.willMoveToParent", "B.loadView", "B.viewDidLoad", "A.viewWillDisappear",
                      "B.viewWillAppear"}));
  EXPECT_EQ(nav->topViewController(), b) << "the stack changes at once";
  log.clear();
  // With the clock standing still, this turn completes an instant push but must leave an animated
  // one pending. Even the instant push does not finish inside the call.
  mainTurn();
  if (animated) {
    EXPECT_TRUE(log.empty()) << "an animated push ends after its duration";
    clock.advance(ViewController::kTransitionDuration);
    mainTurn();
  }
  EXPECT_EQ(log, (Log{"A.viewDidDisappear", "B.viewDidAppear", "B.didMoveToParent"}));
  EXPECT_EQ(b->navigationController(), nav.get());
  EXPECT_EQ(a->view()->superview(), nullptr) << "only the top screen's view is in the stack's view";

  log.clear();
  auto popped = nav->popViewController(animated);
  EXPECT_EQ(popped, b);
  EXPECT_EQ(log, (Log{"B.willMoveToParent(null)", "B.viewWillDisappear", "A.viewWillAppear"}));
  log.clear();
  // The instant pop does not need the clock to move, but advancing it does no harm, so one path
  // serves both cases.
  clock.advance(ViewController::kTransitionDuration);
  mainTurn();
  EXPECT_EQ(log, (Log{"B.viewDidDisappear", "A.viewDidAppear", "B.didMoveToParent(null)"}));
  EXPECT_EQ(nav->viewControllers(), (std::vector<ViewControllerPtr>{a}));
  EXPECT_EQ(nav->popViewController(animated), nullptr) << "the root stays";
}

// The generator turns the case name into the test's suffix, as in
// Animation/NavigationOrderTest.PushAndPopInThePlatformsOrder/Animated, so names must be unique
// and fit for a test name.
INSTANTIATE_TEST_SUITE_P(Animation, NavigationOrderTest,
                         ::testing::Values(TransitionCase{"Animated", true},
                                           TransitionCase{"Instant", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewControllerTest, PopToRootSkipsTheScreensInBetween) {
  Log log;
  auto a = screen("A", log);
  auto b = screen("B", log);
  auto c = screen("C", log);
  auto nav = NavigationController::withRoot(a);
  auto window = showRoot(nav, log);
  nav->pushViewController(b, false);
  // Each push is completed by a turn before the next begins, so B is fully covered by C when the
  // pop starts.
  mainTurn();
  nav->pushViewController(c, false);
  mainTurn();
  log.clear();
  auto popped = nav->popToRootViewController(false);
  // The removed controllers come back in stack order, the lowest first.
  EXPECT_EQ(popped, (std::vector<ViewControllerPtr>{b, c}));
  mainTurn();
  // B was not on screen, so it gets parent callbacks but no appearance ones. The visible change is
  // between C and A alone, and it sits between the two rounds of parent callbacks.
  EXPECT_EQ(log, (Log{"B.willMoveToParent(null)", "C.willMoveToParent(null)",
                      "C.viewWillDisappear", "A.viewWillAppear", "C.viewDidDisappear",
                      "A.viewDidAppear", "B.didMoveToParent(null)", "C.didMoveToParent(null)"}));
}

TEST(ViewControllerTest, PresentAndDismissInThePlatformsOrderWithCompletionOnceAfterATurn) {
  ScopedVirtualClock clock;
  Log log;
  auto a = screen("A", log);
  auto window = showRoot(a, log);
  auto b = screen("B", log);
  int completions = 0;
  a->presentViewController(b, true, [&] {
    ++completions;
    log.push_back("completion");
  });
  // Presenting is not containment, so unlike a push it sends B no parent callbacks.
  EXPECT_EQ(log, (Log{"B.loadView", "B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear"}));
  EXPECT_EQ(a->presentedViewController(), b);
  EXPECT_EQ(b->presentingViewController(), a.get());
  EXPECT_TRUE(b->isBeingPresented());
  EXPECT_EQ(completions, 0) << "never inline";
  mainTurn();
  EXPECT_EQ(completions, 0) << "animated: not before the transition's duration";
  clock.advance(ViewController::kTransitionDuration);
  mainTurn();
  EXPECT_EQ(completions, 1);
  // The second half runs the other way round from a push: B has appeared before A has disappeared,
  // and the completion comes after both.
  EXPECT_EQ(log, (Log{"B.loadView", "B.viewDidLoad", "A.viewWillDisappear", "B.viewWillAppear",
                      "B.viewDidAppear", "A.viewDidDisappear", "completion"}));
  EXPECT_EQ(b->view()->superview(), window.get());
  // Moves well past the transition, so a timer left running would show up as a second completion.
  clock.advance(5);
  mainTurn();
  EXPECT_EQ(completions, 1) << "once";

  // A second presentation from the same screen is refused; its completion never runs.
  auto c = screen("C", log);
  bool refusedRan = false;
  a->presentViewController(c, false, [&] { refusedRan = true; });
  mainTurn();
  EXPECT_FALSE(refusedRan);
  EXPECT_EQ(a->presentedViewController(), b);

  log.clear();
  int dismissed = 0;
  // Called on the presented screen itself, which passes for its presenter's dismissal: afterwards
  // A has no presented controller.
  b->dismissViewController(false, [&] {
    ++dismissed;
    log.push_back("completion");
  });
  // Even without animation the call stops halfway; the did-callbacks and the completion wait for
  // the next turn.
  EXPECT_EQ(log, (Log{"B.viewWillDisappear", "A.viewWillAppear"}));
  EXPECT_EQ(dismissed, 0);
  mainTurn();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(log, (Log{"B.viewWillDisappear", "A.viewWillAppear", "A.viewDidAppear",
                      "B.viewDidDisappear", "completion"}));
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(b->view()->superview(), nullptr);
}

TEST(ViewControllerTest, PresentingFromAChildPresentsFromTheOutermostController) {
  Log log;
  auto nav = NavigationController::withRoot(screen("A", log));
  auto window = showRoot(nav, log);
  auto child = nav->topViewController();
  auto b = screen("B", log);
  // The child sits inside the navigation controller, so that container becomes the presenter, as
  // the two pointer checks below show.
  child->presentViewController(b, false);
  mainTurn();
  EXPECT_EQ(nav->presentedViewController(), b);
  EXPECT_EQ(b->presentingViewController(), nav.get());
  EXPECT_EQ(nav->visibleViewController(), b);
  log.clear();
  child->dismissViewController(false);  // asks the presenter
  mainTurn();
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  // The navigation controller is not a Screen and writes nothing here; A's lines show that it
  // forwards its own reappearance to its top screen.
  EXPECT_EQ(log, (Log{"B.viewWillDisappear", "A.viewWillAppear", "A.viewDidAppear",
                      "B.viewDidDisappear"}));
}

TEST(ViewControllerTest, ChildContainmentFollowsTheChildsViewInAndOutOfTheWindow) {
  Log log;
  auto parent = screen("P", log);
  auto window = showRoot(parent, log);
  auto child = screen("C", log);

  // Sends the child willMoveToParent by itself. Adding the view next loads it and, as the parent
  // is on screen, makes it appear. The closing didMoveToParent is the caller's job.
  parent->addChildViewController(child);
  parent->view()->addSubview(child->view());
  child->didMoveToParentViewController(parent.get());
  EXPECT_EQ(log, (Log{"C.willMoveToParent", "C.loadView", "C.viewDidLoad", "C.viewWillAppear",
                      "C.viewDidAppear", "C.didMoveToParent"}));
  EXPECT_EQ(child->parentViewController(), parent.get());
  EXPECT_EQ(parent->childViewControllers().size(), 1u);

  // The parent's own appearance reaches the children inside its view.
  log.clear();
  window->setHidden(true);
  // Each phase reaches the parent and then the child before the next phase starts, so the result
  // is not P's pair followed by C's.
  EXPECT_EQ(log, (Log{"P.viewWillDisappear", "C.viewWillDisappear", "P.viewDidDisappear",
                      "C.viewDidDisappear"}));
  log.clear();
  window->setHidden(false);
  EXPECT_EQ(log, (Log{"P.viewWillAppear", "C.viewWillAppear", "P.viewDidAppear",
                      "C.viewDidAppear"}));

  log.clear();
  // Leaving mirrors joining: here the caller sends the will-move, removing the view causes the
  // disappearance, and removeFromParentViewController sends the did-move.
  child->willMoveToParentViewController(nullptr);
  child->view()->removeFromSuperview();
  child->removeFromParentViewController();
  EXPECT_EQ(log, (Log{"C.willMoveToParent(null)", "C.viewWillDisappear", "C.viewDidDisappear",
                      "C.didMoveToParent(null)"}));
  EXPECT_EQ(child->parentViewController(), nullptr);
  EXPECT_TRUE(parent->childViewControllers().empty());
}

TEST(ViewControllerTest, NavigationSettingsAndOrientations) {
  Log log;
  auto a = screen("A", log);
  a->setTitle("Yoowa登录");
  auto nav = NavigationController::withRoot(a);
  EXPECT_EQ(nav->supportedInterfaceOrientations(), OrientationMask::AllButUpsideDown);
  EXPECT_TRUE(nav->interactivePopGestureRecognizer().isEnabled());
  nav->interactivePopGestureRecognizer().setEnabled(false);
  EXPECT_FALSE(nav->interactivePopGestureRecognizer().isEnabled());
  // Set before the view is loaded; the setting must survive the loading that the next line forces.
  nav->setNavigationBarHidden(true, false);
  nav->view();
  EXPECT_TRUE(nav->navigationBar().isHidden());
  EXPECT_EQ(nav->navigationBar().title(), "Yoowa登录");

  int cancels = 0;
  // The count lives outside the handler so that it can still be read once the handler is gone.
  struct Handler {
    int* count;
    void cancel() { ++*count; }
  };
  auto handler = std::make_shared<Handler>(Handler{&cancels});
  a->navigationItem().setLeftBarButtonItem(
      BarButtonItem::make("取消", BarButtonItem::Style::Bordered, handler, &Handler::cancel));
  EXPECT_TRUE(a->navigationItem().leftBarButtonItem()->press());
  EXPECT_EQ(cancels, 1);
  // Drops the last owner. Had the item kept the handler alive, the next press would raise the
  // count to 2.
  handler.reset();
  a->navigationItem().leftBarButtonItem()->press();
  EXPECT_EQ(cancels, 1) << "the target is held weakly";
}

TEST(ViewControllerTest, AppearanceProxySettingsReachNewBars) {
  auto& proxy = NavigationBar::appearance();
  // The proxy is shared, so settings left by other tests are cleared before recordedSetters() is
  // compared with exactly two entries.
  proxy.reset();
  TextAttributes title;
  title.font = Font::boldSystemFont(18);
  title.foregroundColor = Color::black();
  proxy.setTitleTextAttributes(title);
  // Setting a null image still counts as a setting and must be recorded.
  proxy.setBackgroundImage(nullptr, BarMetrics::Default);
  EXPECT_EQ(proxy.recordedSetters(), (std::vector<std::string>{"titleTextAttributes", "backgroundImage"}));
  NavigationBar bar;
  ASSERT_TRUE(bar.titleTextAttributes().has_value());
  EXPECT_EQ(bar.titleTextAttributes()->font, Font::boldSystemFont(18));
  EXPECT_EQ(bar.backgroundImage(BarMetrics::Default), nullptr);
}

}  // namespace
}  // namespace pf
