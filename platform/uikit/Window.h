// pf::Window — the root of a view hierarchy on the screen (UIWindow).
//
// A window starts hidden. makeKeyAndVisible() shows it and makes it the key
// window; shown windows are what Application::windows() lists, ordered by
// window level and then by when they were last shown. The root view
// controller's view fills the window; setting a root on a visible window
// makes the old root disappear and the new one appear.
//
// The first responder (a text field being edited) is kept per window. A tap
// at a point of the window (tapAt) hit-tests the views and sends the touch to
// the control found, as a finger would. Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"

namespace pf {

class Window : public View {
 public:
  explicit Window(const Rect& frame);
  Window();  // the main screen's bounds
  ~Window() override;
  std::string className() const override { return "UIWindow"; }

  Window* window() const override { return const_cast<Window*>(this); }

  ViewControllerPtr rootViewController() const { return root_; }
  void setRootViewController(const ViewControllerPtr& vc);

  double windowLevel() const { return level_; }
  void setWindowLevel(double level);

  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  virtual void becomeKeyWindow() {}
  virtual void resignKeyWindow() {}
  void setHidden(bool hidden) override;
  // Always the main screen here.
  bool isOnMainScreen() const { return true; }

  View* firstResponder() const;
  void setFirstResponder(View* view);

  // Hit-tests `p` (window coordinates) and taps the control under it (touch
  // down, then touch up inside). Returns the view hit, or null.
  View* tapAt(Point p);

 private:
  ViewControllerPtr root_;
  double level_ = kWindowLevelNormal;
  std::weak_ptr<Object> firstResponder_;
};

}  // namespace pf
