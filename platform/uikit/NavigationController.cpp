/*
 * Runs a stack of screens kept as child view controllers, the last one on top. Push, pop and set
 * change the children first and then hand the old and new top to transition(), which loads the new
 * view, sends the appearance callbacks, puts the view in through installTopView() and leaves the
 * cleanup to a closure given to afterTransition(). Until the controller's own view is loaded
 * installTopView() does nothing, and loadView() installs the current top itself. The bar is made
 * on first use and may exist before the view does.
 */
#include "platform/uikit/NavigationController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Screen.h"

namespace pf {

NavigationController::NavigationController() = default;

std::shared_ptr<NavigationController> NavigationController::withRoot(const ViewControllerPtr& root) {
  auto nav = std::make_shared<NavigationController>();
  if (root) nav->setViewControllers({root}, false);
  return nav;
}

NavigationBar& NavigationController::navigationBar() {
  if (!bar_) {
    bar_ = std::make_shared<NavigationBar>(Rect(0, 20, Screen::main().bounds().size.width, 44));
  }
  return *bar_;
}

void NavigationController::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  // setView comes before installTopView, which returns early while no view is loaded. The bar goes
  // in first too, so that the top view can be placed beneath it.
  setView(v);
  navigationBar();
  // The bar may have been made earlier, so its width is matched to the view here.
  bar_->setFrame(Rect(0, 20, v->bounds().size.width, 44));
  bar_->setHidden(barHidden_);
  v->addSubview(bar_);
  if (auto top = topViewController()) installTopView(top);
}

Rect NavigationController::contentFrame() const {
  // Content runs under the (translucent) bar, as the platform lays it out.
  return isViewLoaded() ? viewIfLoaded()->bounds() : Screen::main().bounds();
}

void NavigationController::installTopView(const ViewControllerPtr& vc) {
  if (!isViewLoaded()) return;
  const ViewPtr& v = vc->view();
  v->setFrame(contentFrame());
  v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  if (bar_ && bar_->superview() == viewIfLoaded().get()) {
    viewIfLoaded()->insertSubviewBelow(v, bar_.get());
  } else {
    viewIfLoaded()->addSubview(v);
  }
  if (bar_) bar_->setTitle(vc->navigationItem().title());
}

ViewControllerPtr NavigationController::topViewController() const {
  const auto& c = childViewControllers();
  return c.empty() ? nullptr : c.back();
}

ViewControllerPtr NavigationController::visibleViewController() const {
  auto top = topViewController();
  if (auto presented = presentedViewController()) return presented;
  return top;
}

std::vector<ViewControllerPtr> NavigationController::childrenForAppearance() const {
  auto top = topViewController();
  // Reports the top screen only while its view sits inside this one; otherwise the list is empty.
  if (top && top->isViewLoaded() && isViewLoaded() &&
      top->viewIfLoaded()->isDescendantOfView(viewIfLoaded().get())) {
    return {top};
  }
  return {};
}

std::uint32_t NavigationController::supportedInterfaceOrientations() const {
  auto top = topViewController();
  return top ? top->supportedInterfaceOrientations() : ViewController::supportedInterfaceOrientations();
}

void NavigationController::transition(const ViewControllerPtr& from, const ViewControllerPtr& to,
                                      bool animated, std::vector<ViewControllerPtr> removed,
                                      const ViewControllerPtr& added) {
  // Read once and captured by the closure, so each begin call below gets its matching end call
  // even if visibility changes in between.
  bool visible = isInVisibleWindow() && appearanceState() == AppearanceState::Appeared;
  if (to) to->view();  // loaded before any appearance callback
  if (visible && from && from != to) from->beginAppearanceTransition(false, animated);
  if (visible && to && from != to) to->beginAppearanceTransition(true, animated);
  if (to && from != to) installTopView(to);
  auto self_ = self<NavigationController>();
  // The pointers are captured by copy, because from, to and added are references that may be gone
  // when the closure runs.
  afterTransition(animated, [self_, from, to, visible, removed, added] {
    // The old view stays in place until the transition ends. The superview check leaves it alone
    // if it has been moved elsewhere by then.
    if (from && from != to && from->isViewLoaded() &&
        from->viewIfLoaded()->superview() == self_->viewIfLoaded().get()) {
      from->viewIfLoaded()->removeFromSuperview();
    }
    if (visible && from && from != to) from->endAppearanceTransition();
    if (visible && to && from != to) to->endAppearanceTransition();
    for (const auto& gone : removed) gone->didMoveToParentViewController(nullptr);
    if (added) added->didMoveToParentViewController(self_.get());
  });
}

void NavigationController::pushViewController(const ViewControllerPtr& vc, bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!vc) return;
  const auto& stack = childViewControllers();
  if (std::find(stack.begin(), stack.end(), vc) != stack.end()) {
    log("Pushing the same view controller instance more than once is not supported " +
        vc->description());
    return;
  }
  // Taken before vc joins the children, since vc is the top afterwards.
  ViewControllerPtr from = topViewController();
  addChildViewController(vc);
  transition(from, vc, animated, {}, vc);
}

ViewControllerPtr NavigationController::popViewController(bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  // A copy, as detachChild changes the children: with [A, B, C], C is popped and B becomes the
  // top.
  auto stack = childViewControllers();
  if (stack.size() < 2) return nullptr;
  ViewControllerPtr gone = stack.back();
  ViewControllerPtr to = stack[stack.size() - 2];
  gone->willMoveToParentViewController(nullptr);
  detachChild(gone);
  transition(gone, to, animated, {gone}, nullptr);
  return gone;
}

std::vector<ViewControllerPtr> NavigationController::popToViewController(const ViewControllerPtr& vc,
                                                                         bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto stack = childViewControllers();
  auto it = std::find(stack.begin(), stack.end(), vc);
  // From [A, B, C, D], popping to B returns [C, D]. A target that is not in the stack, or is
  // already on top, changes nothing.
  if (it == stack.end() || it + 1 == stack.end()) return {};
  std::vector<ViewControllerPtr> gone(it + 1, stack.end());
  ViewControllerPtr from = stack.back();
  for (const auto& g : gone) {
    g->willMoveToParentViewController(nullptr);
    detachChild(g);
  }
  // Screens between the target and the top leave without appearing.
  transition(from, vc, animated, gone, nullptr);
  return gone;
}

std::vector<ViewControllerPtr> NavigationController::popToRootViewController(bool animated) {
  auto stack = childViewControllers();
  if (stack.empty()) return {};
  return popToViewController(stack.front(), animated);
}

void NavigationController::setViewControllers(const std::vector<ViewControllerPtr>& vcs,
                                              bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Replacing [A, B] by [B, C] detaches A, keeps B without parent callbacks, adds C and moves from
  // B to C. With an empty list `to` is null, so the old top's view leaves and nothing takes its
  // place.
  auto old = childViewControllers();
  ViewControllerPtr from = old.empty() ? nullptr : old.back();
  std::vector<ViewControllerPtr> removed;
  for (const auto& o : old) {
    if (std::find(vcs.begin(), vcs.end(), o) == vcs.end()) {
      o->willMoveToParentViewController(nullptr);
      detachChild(o);
      removed.push_back(o);
    }
  }
  std::vector<ViewControllerPtr> added;
  for (const auto& n : vcs) {
    if (std::find(old.begin(), old.end(), n) == old.end()) {
      addChildViewController(n);
      added.push_back(n);
    }
  }
  reorderChildren(vcs);
  ViewControllerPtr to = vcs.empty() ? nullptr : vcs.back();
  transition(from, to, animated, removed, nullptr);
  // transition() takes a single added screen, so it is given null above and the new screens are
  // told here.
  for (const auto& a : added) a->didMoveToParentViewController(this);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  (void)animated;
  // Kept even when there is no bar yet; loadView applies it.
  barHidden_ = hidden;
  if (bar_) bar_->setHidden(hidden);
}

}  // namespace pf
