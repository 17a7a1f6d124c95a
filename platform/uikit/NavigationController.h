// pf::NavigationController — a stack of screens (UINavigationController):
// push, pop, pop to root or to a given screen, with the platform's
// appearance order (see ViewController.h). The stack is the controller's
// children; only the top screen's view is inside its view, under the
// navigation bar. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/NavigationBar.h"
#include "platform/uikit/ViewController.h"

namespace pf {

class NavigationController : public ViewController {
 public:
  NavigationController();
  std::string className() const override { return "UINavigationController"; }
  // initWithRootViewController:
  static std::shared_ptr<NavigationController> withRoot(const ViewControllerPtr& root);

  std::vector<ViewControllerPtr> viewControllers() const { return childViewControllers(); }
  void setViewControllers(const std::vector<ViewControllerPtr>& vcs, bool animated = false);
  ViewControllerPtr topViewController() const;
  // What is presented over the top screen, else the top screen.
  ViewControllerPtr visibleViewController() const;

  void pushViewController(const ViewControllerPtr& vc, bool animated);
  // The popped screen; null when only the root is left.
  ViewControllerPtr popViewController(bool animated);
  // The popped screens, bottom first.
  std::vector<ViewControllerPtr> popToRootViewController(bool animated);
  std::vector<ViewControllerPtr> popToViewController(const ViewControllerPtr& vc, bool animated);

  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  NavigationBar& navigationBar();
  // The edge swipe that pops the top screen; screens switch it off.
  GestureRecognizer& interactivePopGestureRecognizer() { return popGesture_; }

  void loadView() override;
  std::uint32_t supportedInterfaceOrientations() const override;

 protected:
  std::vector<ViewControllerPtr> childrenForAppearance() const override;

 private:
  // Replaces the top screen shown: `from` leaves, `to` comes, `removed`
  // leave the stack when the transition ends.
  void transition(const ViewControllerPtr& from, const ViewControllerPtr& to, bool animated,
                  std::vector<ViewControllerPtr> removed, const ViewControllerPtr& added);
  void installTopView(const ViewControllerPtr& vc);
  Rect contentFrame() const;
  std::shared_ptr<NavigationBar> bar_;
  bool barHidden_ = false;
  GestureRecognizer popGesture_;
};

}  // namespace pf
