/*
 * Keeps a window's own state (root controller, level, hidden flag, first responder) and reports
 * changes of visibility, level and key status to the shared Application. Showing or hiding goes
 * through setHidden(), which also wraps the change in the root controller's appearance calls.
 */
#include "platform/uikit/Window.h"

#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/Screen.h"

namespace pf {

Window::Window(const Rect& frame) : View(frame) {
  // Sets the flag directly: going through setHidden() would notify the Application while the
  // window is still being built.
  setHiddenState(true);
  setContentScaleFactor(Screen::main().scale());
}

Window::Window() : Window(Screen::main().bounds()) {}

Window::~Window() = default;

void Window::setRootViewController(const ViewControllerPtr& vc) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (vc == root_) return;
  ViewControllerPtr old = root_;
  root_ = vc;
  // root_ already names the new controller here. The loaded check avoids asking the old one for a
  // view it never made.
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  if (vc) {
    const ViewPtr& v = vc->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    // Below anything else in the window (presented screens, overlays).
    insertSubview(v, 0);
  }
}

void Window::setWindowLevel(double level) {
  level_ = level;
  // A shown window is announced again so that its new level can count. A hidden one is announced
  // later by setHidden(false).
  if (!isHidden()) Application::shared().windowShown(this);
}

void Window::setHidden(bool hidden) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (hidden == isHidden()) return;
  // The root screen appears and disappears with the window.
  ViewControllerPtr root = root_;
  // Decided once, before the state changes, so the "will" call and the "did" call below are made
  // as a pair or not at all.
  bool rootInside = root && root->isViewLoaded() && root->view()->superview() == this;
  if (rootInside) root->viewWillMoveToVisibleWindow(!hidden);
  setHiddenState(hidden);
  if (hidden) {
    Application::shared().windowHidden(this);
    if (Application::shared().keyWindow() == this) Application::shared().setKeyWindow(nullptr);
  } else {
    Application::shared().windowShown(this);
  }
  if (rootInside) root->viewDidMoveToVisibleWindow();
}

void Window::makeKeyAndVisible() {
  PF_DCHECK_ON_MAIN_THREAD();
  setHidden(false);
  makeKeyWindow();
}

void Window::makeKeyWindow() { Application::shared().setKeyWindow(this); }

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

View* Window::firstResponder() const {
  // The weak pointer lets a destroyed view read as null.
  auto v = firstResponder_.lock();
  return v ? static_cast<View*>(v.get()) : nullptr;
}

void Window::setFirstResponder(View* view) {
  if (view) {
    firstResponder_ = view->weak_from_this();
  } else {
    firstResponder_.reset();
  }
}

View* Window::tapAt(Point p) {
  PF_DCHECK_ON_MAIN_THREAD();
  View* hit = hitTest(p);
  // The nearest control at or above the hit view gets the tap, in its own coordinates. The return
  // value is still the view that was hit, such as a label inside a button.
  for (View* v = hit; v; v = v->superview()) {
    if (auto* control = dynamic_cast<Control*>(v)) {
      control->simulateTap(control->convertPointFromView(p, this));
      break;
    }
  }
  return hit;
}

}  // namespace pf
