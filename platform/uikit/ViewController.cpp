/*
 * Drives a screen controller through lazy view loading, paired appearance transitions, child
 * containment and modal presentation. Appearance is a four-state machine that the begin and end
 * calls move forward; it is entered by a container, by presenting and dismissing, or by the view
 * itself moving into or out of a visible window. Presentation links live on the outermost parent,
 * and its transitions begin at once and end in a closure queued on the main loop. Every begin
 * therefore needs its matching end, and the state reached decides which later calls are ignored.
 */
#include "platform/uikit/ViewController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Window.h"

namespace pf {

ViewController::ViewController() = default;

ViewController::~ViewController() = default;

// -- the view --

const ViewPtr& ViewController::view() {
  PF_DCHECK_ON_MAIN_THREAD();
  // The loading flag stops recursion: an override of loadView that asks for view() gets the still
  // empty pointer back instead of loading again.
  if (!view_ && !loadingView_) {
    loadingView_ = true;
    loadView();
    // Covers an override of loadView that set no view.
    if (!view_) {
      auto v = std::make_shared<View>(Screen::main().bounds());
      v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
      view_ = v;
    }
    view_->setViewController(self());
    // Cleared before viewDidLoad, which can already use view() normally because the view is in
    // place. After setView(null) the next call loads afresh and runs viewDidLoad again.
    loadingView_ = false;
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(ViewPtr view) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The old view must stop naming this controller as its owner before it is replaced.
  if (view_ && view_ != view) view_->setViewController(nullptr);
  view_ = std::move(view);
  // self() needs an owning shared pointer, which does not exist yet while a constructor runs,
  // hence the expiry check.
  if (view_ && !weak_from_this().expired()) view_->setViewController(self());
}

void ViewController::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  setView(v);
}

void ViewController::setTitle(std::string title) {
  title_ = std::move(title);
  navigationItem_.setTitle(title_);
}

// -- appearance --

std::vector<ViewControllerPtr> ViewController::childrenForAppearance() const {
  // Reads view_ directly, so asking never loads a view; a child without a loaded view is left out.
  std::vector<ViewControllerPtr> out;
  if (!view_) return out;
  for (const auto& c : children_) {
    if (c->view_ && c->view_->isDescendantOfView(view_.get())) out.push_back(c);
  }
  return out;
}

void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (isAppearing) {
    // A repeated begin in the same direction is ignored, but a reversal halfway is accepted:
    // Appearing can go straight to Disappearing.
    if (appearance_ == AppearanceState::Appearing || appearance_ == AppearanceState::Appeared) {
      return;
    }
    view();  // a screen's view is loaded before it appears
    // The state changes before the callback, so a nested begin from viewWillAppear returns early.
    // The animated flag is kept for the matching did callback.
    appearance_ = AppearanceState::Appearing;
    appearanceAnimated_ = animated;
    viewWillAppear(animated);
  } else {
    if (appearance_ == AppearanceState::Disappearing ||
        appearance_ == AppearanceState::Disappeared) {
      return;
    }
    appearance_ = AppearanceState::Disappearing;
    appearanceAnimated_ = animated;
    viewWillDisappear(animated);
  }
  for (auto& child : childrenForAppearance()) child->beginAppearanceTransition(isAppearing, animated);
}

void ViewController::endAppearanceTransition() {
  PF_DCHECK_ON_MAIN_THREAD();
  bool appearing;
  if (appearance_ == AppearanceState::Appearing) {
    appearance_ = AppearanceState::Appeared;
    appearing = true;
    viewDidAppear(appearanceAnimated_);
  } else if (appearance_ == AppearanceState::Disappearing) {
    appearance_ = AppearanceState::Disappeared;
    appearing = false;
    viewDidDisappear(appearanceAnimated_);
  } else {
    return;
  }
  // Iterates over a copy because callbacks may add or remove children. It walks all children, not
  // only those inside the view now, so one whose view left after the begin still gets its end.
  auto children = children_;
  for (auto& child : children) {
    // Such a child's transition was begun by its own view moving, and viewDidMoveToVisibleWindow
    // ends it.
    if (child->autoTransition_) continue;
    if ((appearing && child->appearance_ == AppearanceState::Appearing) ||
        (!appearing && child->appearance_ == AppearanceState::Disappearing)) {
      child->endAppearanceTransition();
    }
  }
}

// Acts only from the two settled states. During a presentation the controller is already Appearing
// when its view is added to the window, so the move starts no second transition.
void ViewController::viewWillMoveToVisibleWindow(bool visible) {
  if (visible && appearance_ == AppearanceState::Disappeared) {
    autoTransition_ = true;
    beginAppearanceTransition(true, false);
  } else if (!visible && appearance_ == AppearanceState::Appeared) {
    autoTransition_ = true;
    beginAppearanceTransition(false, false);
  }
}

void ViewController::viewDidMoveToVisibleWindow() {
  if (!autoTransition_) return;
  // An unset flag means someone else owns the running transition; clearing it here makes a second
  // call do nothing.
  autoTransition_ = false;
  endAppearanceTransition();
}

bool ViewController::isInVisibleWindow() const {
  if (!view_) return false;
  Window* w = view_->window();
  return w && !w->isHidden();
}

void ViewController::afterTransition(bool animated, std::function<void()> fn) {
  RunLoop::main().perform(std::move(fn), animated ? kTransitionDuration : 0.0);
}

// -- containment --

void ViewController::addChildViewController(const ViewControllerPtr& child) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!child || child.get() == this) return;
  if (child->parent_.lock().get() == this) return;
  if (child->parent_.lock()) child->removeFromParentViewController();
  // The hook runs before the link is made, so parentViewController() does not yet return the new
  // parent. The matching didMoveToParentViewController(this) is left to the caller.
  child->willMoveToParentViewController(this);
  child->parent_ = self();
  children_.push_back(child);
}

void ViewController::removeFromParentViewController() {
  PF_DCHECK_ON_MAIN_THREAD();
  auto parent = parent_.lock();
  if (!parent) return;
  // The parent's list may hold the last owning reference; this one keeps the controller alive
  // until the final callback returns.
  ViewControllerPtr keep = self();
  auto& siblings = parent->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
  parent_.reset();
  didMoveToParentViewController(nullptr);
}

void ViewController::detachChild(const ViewControllerPtr& child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
  if (child && child->parent_.lock().get() == this) child->parent_.reset();
}

// Entries that are not children are skipped. With children A, B, C and order C, X, A the result is
// C, A, B.
void ViewController::reorderChildren(const std::vector<ViewControllerPtr>& order) {
  std::vector<ViewControllerPtr> sorted;
  for (const auto& c : order) {
    if (std::find(children_.begin(), children_.end(), c) != children_.end()) sorted.push_back(c);
  }
  for (const auto& c : children_) {
    if (std::find(sorted.begin(), sorted.end(), c) == sorted.end()) sorted.push_back(c);
  }
  children_ = std::move(sorted);
}

NavigationController* ViewController::navigationController() const {
  // The search starts at the parent, so a navigation controller gets an enclosing one or null, not
  // itself.
  for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
    if (auto* nav = dynamic_cast<NavigationController*>(p.get())) return nav;
  }
  return nullptr;
}

// -- presentation --

ViewController* ViewController::presentationRoot() {
  ViewController* vc = this;
  while (auto p = vc->parent_.lock()) vc = p.get();
  return vc;
}

void ViewController::presentViewController(const ViewControllerPtr& vc, bool animated,
                                           std::function<void()> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!vc) return;
  ViewControllerPtr presenter = presentationRoot()->self();
  if (presenter->presented_) {
    log("Warning: Attempt to present " + vc->description() + " on " + presenter->description() +
        " which is already presenting " + presenter->presented_->description());
    return;
  }
  // A controller can be presented only when it has no presenter and no parent, and it cannot
  // present itself.
  if (vc->presenting_.lock() || vc->parent_.lock() || vc.get() == presenter.get()) {
    log("Application tried to present modally an active controller " + vc->description() + ".");
    return;
  }
  presenter->presented_ = vc;
  vc->presenting_ = presenter;
  vc->beingPresented_ = true;
  // Loading here puts viewDidLoad ahead of the presenter's viewWillDisappear.
  const ViewPtr& v = vc->view();
  // Visibility is sampled once and captured below, so the end calls run exactly when the begin
  // calls did.
  bool visible = presenter->isInVisibleWindow();
  Window* window = presenter->view_ ? presenter->view_->window() : nullptr;
  if (visible) {
    presenter->beginAppearanceTransition(false, animated);
    vc->beginAppearanceTransition(true, animated);
  }
  if (window) {
    v->setFrame(window->bounds());
    window->addSubview(v);
  }
  // The closure holds both controllers strongly until the transition ends.
  afterTransition(animated, [presenter, vc, visible, completion] {
    vc->beingPresented_ = false;
    if (visible) {
      vc->endAppearanceTransition();
      presenter->endAppearanceTransition();
    }
    if (completion) completion();
  });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!presented_) {
    // With nothing presented here, the request goes to this controller's presenter, else to the
    // outermost parent if that one presents something.
    if (auto presenter = presenting_.lock()) {
      presenter->dismissViewController(animated, std::move(completion));
    } else if (auto root = presentationRoot(); root != this && root->presented_) {
      root->dismissViewController(animated, std::move(completion));
    } else if (completion) {
      // Nothing to dismiss: the caller still hears back, on the next turn.
      RunLoop::main().perform(std::move(completion));
    }
    return;
  }
  ViewControllerPtr self_ = self();
  ViewControllerPtr gone = presented_;
  // A second request during the transition is dropped, along with its completion.
  if (gone->beingDismissed_) return;
  // Whatever the dismissed controller presents goes with it, at once.
  if (gone->presented_) {
    // The local pointer keeps the inner controller alive after its presenter lets go, so its back
    // link can still be cleared.
    ViewControllerPtr inner = gone->presented_;
    if (inner->presented_) inner->dismissViewController(false);
    if (inner->view_) inner->view_->removeFromSuperview();
    gone->presented_.reset();
    inner->presenting_.reset();
  }
  gone->beingDismissed_ = true;
  bool visible = gone->isInVisibleWindow();
  if (visible) {
    gone->beginAppearanceTransition(false, animated);
    beginAppearanceTransition(true, animated);
  }
  afterTransition(animated, [self_, gone, visible, completion] {
    // The view leaves while its controller is still Disappearing, so the move starts no transition
    // of its own and viewDidDisappear finds it gone.
    if (gone->view_) gone->view_->removeFromSuperview();
    if (visible) {
      self_->endAppearanceTransition();
      gone->endAppearanceTransition();
    }
    // presented_ stays set until now, so a new presentation is refused during the transition. The
    // links are cleared before the completion, which may therefore present again.
    if (self_->presented_ == gone) self_->presented_.reset();
    gone->presenting_.reset();
    gone->beingDismissed_ = false;
    if (completion) completion();
  });
}

// -- associated objects --

Value ViewController::associatedObject(const std::string& key) const {
  auto it = associated_.find(key);
  return it == associated_.end() ? Value() : it->second;
}

void ViewController::setAssociatedObject(const std::string& key, Value value) {
  // Setting nil removes the entry instead of storing it.
  if (value.isNil()) {
    associated_.erase(key);
  } else {
    associated_[key] = std::move(value);
  }
}

}  // namespace pf
