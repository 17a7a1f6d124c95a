/*
 * Shows one screen at a time in a content view and keeps a bar of matching items in step with it.
 * A tap passes through tabBarShouldSelectItemAtIndex, which may refuse it, and then
 * tabBarDidSelectItemAtIndex, which goes on to setSelectedIndex to swap the screens.
 * viewControllers_ owns the screens, while the selected one is remembered weakly beside its index.
 * Both views are created on first use, so screens can be installed before the view loads;
 * viewWillAppear then applies the stored index and hidden state.
 */
#include "ui/TKTabBarController.h"

#include <algorithm>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/UIKitConstants.h"
#include "ui/internal/TKTabBarControllerItemInternal.h"

namespace ui {

using pf::Rect;
using pf::ViewControllerPtr;

const pf::ViewPtr& TKTabBarController::contentView() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!contentView_) {
    contentView_ = std::make_shared<pf::View>(Rect());
    contentView_->setBackgroundColor(pf::Color::white());
    contentView_->setAutoresizingMask(pf::Autoresizing::FlexibleWidth |
                                      pf::Autoresizing::FlexibleHeight);
  }
  return contentView_;
}

const std::shared_ptr<TKTabBar>& TKTabBarController::tabBar() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!tabBar_) {
    tabBar_ = std::make_shared<TKTabBar>(Rect());
    tabBar_->setBackgroundColor(pf::Color::clear());
    tabBar_->setAutoresizingMask(
        pf::Autoresizing::FlexibleLeftMargin | pf::Autoresizing::FlexibleWidth |
        pf::Autoresizing::FlexibleRightMargin | pf::Autoresizing::FlexibleTopMargin |
        pf::Autoresizing::FlexibleBottomMargin);
    tabBar_->setDelegate(self<TKTabBarController>());
  }
  return tabBar_;
}

void TKTabBarController::viewDidLoad() {
  view()->addSubview(contentView());
  // Added after the content view, so the bar lies on top where the two overlap, as they do with a
  // translucent bar.
  view()->addSubview(tabBar());
}

void TKTabBarController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Does nothing when no screens are installed, since any index is then out of range.
  setSelectedIndex(selectedIndex_);
  setTabBarHidden(tabBarHidden_, false);
}

// Takes a screen out in the order UIKit containment expects: announce the move, remove the view,
// drop the child link. Asking for viewIfLoaded avoids loading a view merely to remove it.
void TKTabBarController::detach(const ViewControllerPtr& vc) {
  vc->willMoveToParentViewController(nullptr);
  if (auto v = vc->viewIfLoaded()) v->removeFromSuperview();
  vc->removeFromParentViewController();
}

void TKTabBarController::setViewControllers(std::optional<std::vector<ViewControllerPtr>> vcs) {
  PF_DCHECK_ON_MAIN_THREAD();
  for (const auto& vc : viewControllers_) detach(vc);
  if (vcs) {
    viewControllers_ = *vcs;
    auto me = self<TKTabBarController>();
    std::vector<std::shared_ptr<TKTabBarItem>> items;
    for (const auto& vc : viewControllers_) {
      auto item = std::make_shared<TKTabBarItem>();
      // The title is copied now, so a later change of the screen's title doesn't reach the item.
      item->setTitle(vc->title());
      items.push_back(item);
      TKTabBarControllerItemInternal::tk_setTabBarController(*vc, me);
    }
    tabBar()->setItems(std::move(items));
  } else {
    for (const auto& vc : viewControllers_) {
      TKTabBarControllerItemInternal::tk_setTabBarController(*vc, nullptr);
    }
    viewControllers_.clear();
  }
}

void TKTabBarController::setSelectedIndex(std::size_t index) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (index >= viewControllers_.size()) return;
  if (auto current = selectedViewController_.lock()) detach(current);
  selectedIndex_ = index;
  const auto& items = tabBar()->items();
  if (index < items.size()) tabBar()->setSelectedItem(items[index]);
  ViewControllerPtr vc = viewControllers_[index];
  selectedViewController_ = vc;
  addChildViewController(vc);
  vc->view()->setFrame(contentView()->bounds());
  contentView()->addSubview(vc->view());
  vc->didMoveToParentViewController(this);
  // The status bar methods below answer from the selected screen, so they must be asked again.
  setNeedsStatusBarAppearanceUpdate();
}

// A screen pushed inside a navigation tab resolves to that tab: with navigation controllers A and
// B as the tabs, a screen in B gives 1.
std::int64_t TKTabBarController::indexForViewController(const pf::ViewController* vc) const {
  if (!vc) return kNotFound;
  const pf::ViewController* searched = vc;
  if (pf::NavigationController* nav = vc->navigationController()) searched = nav;
  for (std::size_t i = 0; i < viewControllers_.size(); ++i) {
    if (viewControllers_[i].get() == searched) return static_cast<std::int64_t>(i);
  }
  return kNotFound;
}

// Works out both frames from the view's current bounds. In a 320 by 480 view with a 49 point bar,
// showing puts the bar's top at 431 and makes the content 431 high for an opaque bar without a
// minimum, or 480 for a translucent one. Hiding puts the bar's top at 480 and gives the content
// all 480.
void TKTabBarController::setTabBarHidden(bool hidden, bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  tabBarHidden_ = hidden;
  auto me = self<TKTabBarController>();
  // The blocks hold the controller weakly, so a pending animation or queued block doesn't keep it
  // alive.
  std::weak_ptr<TKTabBarController> weak = me;
  auto frameStep = [weak, hidden] {
    auto c = weak.lock();
    if (!c) return;
    pf::Size size = c->view()->bounds().size;
    const auto& bar = c->tabBar();
    double barHeight = bar->frame().size.height;
    if (barHeight == 0) barHeight = kDefaultTabBarHeight;
    double top;
    double contentHeight;
    if (hidden) {
      top = size.height;
      contentHeight = size.height;
    } else {
      top = size.height - barHeight;
      if (bar->isTranslucent()) {
        contentHeight = size.height;
      } else {
        double minimum = bar->minimumContentHeight();
        contentHeight = size.height - (minimum != 0 ? minimum : barHeight);
      }
      // Unhidden before the frame changes, so the bar is visible while it slides in.
      bar->setHidden(false);
    }
    bar->setFrame(Rect(0, top, size.width, barHeight));
    double width = size.width;
    pf::dispatch::async(pf::dispatch::mainQueue(), [weak, width, contentHeight] {
      if (auto c2 = weak.lock()) c2->contentView()->setFrame(Rect(0, 0, width, contentHeight));
    });
  };
  // Hiding waits for the end of the slide; done in frameStep, it would make the bar vanish before
  // it moved.
  auto completion = [weak, hidden](bool) {
    if (auto c = weak.lock(); c && hidden) c->tabBar()->setHidden(true);
  };
  if (animated) {
    pf::View::animate(0.24, frameStep, completion);
  } else {
    frameStep();
    completion(true);
  }
}

std::optional<bool> TKTabBarController::tabBarShouldSelectItemAtIndex(TKTabBar&,
                                                                      std::size_t index) {
  if (index >= viewControllers_.size()) return false;
  const ViewControllerPtr& vc = viewControllers_[index];
  if (auto d = delegate_.lock()) {
    // Only an explicit false vetoes: an empty optional doesn't equal false, so a delegate that
    // gives no answer lets the tap continue. The veto comes first, so a refused re-tap doesn't pop
    // the stack either.
    if (d->tabBarControllerShouldSelectViewController(*this, vc) == false) return false;
  }
  if (vc != selectedViewController_.lock()) return true;
  if (auto nav = std::dynamic_pointer_cast<pf::NavigationController>(vc)) {
    auto stack = nav->viewControllers();
    if (!stack.empty() && nav->topViewController() != stack.front()) {
      nav->popToRootViewController(true);
    }
  }
  return false;
}

void TKTabBarController::tabBarDidSelectItemAtIndex(TKTabBar&, std::size_t index) {
  if (index >= viewControllers_.size()) return;
  // Selects first, so that the delegate sees the new index and screen.
  setSelectedIndex(index);
  if (auto d = delegate_.lock()) {
    d->tabBarControllerDidSelectViewController(*this, viewControllers_[index]);
  }
}

std::uint32_t TKTabBarController::supportedInterfaceOrientations() const {
  std::uint32_t orientations = pf::OrientationMask::All;
  for (const auto& vc : viewControllers_) {
    orientations = std::min(orientations, vc->supportedInterfaceOrientations());
  }
  return orientations;
}

bool TKTabBarController::shouldAutorotateToInterfaceOrientation(
    pf::InterfaceOrientation o) const {
  return std::all_of(viewControllers_.begin(), viewControllers_.end(),
                     [o](const ViewControllerPtr& vc) {
                       return vc->shouldAutorotateToInterfaceOrientation(o);
                     });
}

pf::StatusBarStyle TKTabBarController::preferredStatusBarStyle() const {
  auto vc = selectedViewController_.lock();
  return vc ? vc->preferredStatusBarStyle() : ViewController::preferredStatusBarStyle();
}

pf::StatusBarAnimation TKTabBarController::preferredStatusBarUpdateAnimation() const {
  auto vc = selectedViewController_.lock();
  return vc ? vc->preferredStatusBarUpdateAnimation()
            : ViewController::preferredStatusBarUpdateAnimation();
}

}  // namespace ui
