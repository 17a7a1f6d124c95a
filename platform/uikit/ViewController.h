// pf::ViewController — manages one screen's view (the platform's
// UIViewController): lazy view loading, appearance callbacks, child
// containment and modal presentation.
//
// View loading: view() loads the view on first use — loadView() (a plain
// view of the screen's bounds unless overridden), then viewDidLoad() — once,
// however often the view is asked for.
//
// Appearance: viewWillAppear / viewDidAppear / viewWillDisappear /
// viewDidDisappear come in the platform's order:
//   push B over A:  B.willMoveToParent(nav), B.viewDidLoad, A.viewWillDisappear,
//                   B.viewWillAppear, [transition], A.viewDidDisappear,
//                   B.viewDidAppear, B.didMoveToParent(nav)
//   pop B to A:     B.willMoveToParent(null), B.viewWillDisappear,
//                   A.viewWillAppear, [transition], B.viewDidDisappear,
//                   A.viewDidAppear, B.didMoveToParent(null)
//   A presents B:   B.viewDidLoad, A.viewWillDisappear, B.viewWillAppear,
//                   [transition], B.viewDidAppear, A.viewDidDisappear, completion
//   A dismisses B:  B.viewWillDisappear, A.viewWillAppear, [transition],
//                   A.viewDidAppear, B.viewDidDisappear, completion
//   child view added to / removed from an appeared parent's view: the child's
//                   will/did appear (disappear) as its view enters (leaves) the
//                   visible window.
// A transition ends after kTransitionDuration on pf::Clock when animated,
// on the next turn of the main loop when not; only controllers whose views
// are in a visible window get the callbacks. A container forwards its own
// appearance to the children whose views are inside its view.
//
// Ownership: a parent owns its children, a presenting controller what it
// presents; parent and presenting controller are known weakly. Made with
// std::make_shared (ViewController::make). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/BarButtonItem.h"
#include "platform/uikit/UIKitConstants.h"
#include "platform/uikit/View.h"

namespace pf {

class NavigationController;
class ViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

class ViewController : public Object {
 public:
  // How long an animated transition takes (push, pop, present, dismiss).
  static constexpr double kTransitionDuration = 0.35;

  enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;
  std::string className() const override { return "UIViewController"; }

  template <class T = ViewController, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
  }
  template <class T = ViewController>
  std::shared_ptr<T> self() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }

  // -- the view --
  const ViewPtr& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  ViewPtr viewIfLoaded() const { return view_; }
  // Replaces (or, with null, unloads) the view.
  void setView(ViewPtr view);
  virtual void loadView();
  virtual void viewDidLoad() {}

  // -- appearance callbacks --
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  virtual void didReceiveMemoryWarning() {}
  AppearanceState appearanceState() const { return appearance_; }
  // For containers that run their own transitions: starts or ends one for
  // this controller (and forwards to its children).
  void beginAppearanceTransition(bool isAppearing, bool animated);
  void endAppearanceTransition();

  // -- containment --
  ViewController* parentViewController() const { return parent_.lock().get(); }
  const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
  // Calls child->willMoveToParentViewController(this) and adopts the child.
  void addChildViewController(const ViewControllerPtr& child);
  // Calls didMoveToParentViewController(null) and leaves the parent.
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(ViewController* parent) { (void)parent; }
  virtual void didMoveToParentViewController(ViewController* parent) { (void)parent; }
  // The nearest navigation controller among this controller and its parents.
  NavigationController* navigationController() const;

  // -- presentation --
  // Presents `vc` modally from the outermost controller of this one's
  // hierarchy. A controller that already presents one refuses (logged, the
  // completion never runs), as the platform does.
  void presentViewController(const ViewControllerPtr& vc, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses what this controller presents, or, when it presents nothing,
  // this controller itself from its presenter.
  void dismissViewController(bool animated, std::function<void()> completion = nullptr);
  ViewControllerPtr presentedViewController() const { return presented_; }
  ViewController* presentingViewController() const { return presenting_.lock().get(); }
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }

  // -- screen settings --
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  NavigationItem& navigationItem() { return navigationItem_; }
  virtual std::uint32_t supportedInterfaceOrientations() const {
    return OrientationMask::AllButUpsideDown;
  }
  virtual bool shouldAutorotate() const { return true; }
  virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) const {
    return o == InterfaceOrientation::Portrait;
  }
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
  virtual StatusBarAnimation preferredStatusBarUpdateAnimation() const {
    return StatusBarAnimation::Fade;
  }
  virtual bool prefersStatusBarHidden() const { return false; }
  // Recorded: how often the status bar look was asked to update.
  void setNeedsStatusBarAppearanceUpdate() { ++statusBarUpdates_; }
  int statusBarAppearanceUpdates() const { return statusBarUpdates_; }
  bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
  void setHidesBottomBarWhenPushed(bool h) { hidesBottomBarWhenPushed_ = h; }

  // Values kept by extensions (the platform's associated objects).
  Value associatedObject(const std::string& key) const;
  void setAssociatedObject(const std::string& key, Value value);

 protected:
  // The children that get this controller's appearance callbacks: those
  // whose views are inside this controller's view.
  virtual std::vector<ViewControllerPtr> childrenForAppearance() const;
  // Runs `fn` when a transition ends: after kTransitionDuration when
  // animated, on the next main turn otherwise.
  static void afterTransition(bool animated, std::function<void()> fn);
  // True when this controller's view is in a window that is not hidden.
  bool isInVisibleWindow() const;
  // For containers: drops `child` from the children without telling it
  // (the container sends didMoveToParentViewController itself).
  void detachChild(const ViewControllerPtr& child);
  // Puts the children in the order of `order` (children not in it keep
  // their places after those that are).
  void reorderChildren(const std::vector<ViewControllerPtr>& order);

 private:
  friend class View;
  friend class Window;
  // The view of this controller moved into or out of a visible window.
  void viewWillMoveToVisibleWindow(bool visible);
  void viewDidMoveToVisibleWindow();
  ViewController* presentationRoot();

  ViewPtr view_;
  bool loadingView_ = false;
  AppearanceState appearance_ = AppearanceState::Disappeared;
  bool appearanceAnimated_ = false;
  bool autoTransition_ = false;  // begun by the view moving, ended by it too
  std::weak_ptr<ViewController> parent_;
  std::vector<ViewControllerPtr> children_;
  ViewControllerPtr presented_;
  std::weak_ptr<ViewController> presenting_;
  bool beingPresented_ = false;
  bool beingDismissed_ = false;
  std::string title_;
  NavigationItem navigationItem_;
  int statusBarUpdates_ = 0;
  bool hidesBottomBarWhenPushed_ = false;
  std::map<std::string, Value> associated_;
};

}  // namespace pf
