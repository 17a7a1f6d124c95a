// TKTabBarController — a container of tab screens under a self-drawn bar:
// the selected screen's view fills the content view, the bar sits at the
// bottom and can be hidden. Re-tapping the current tab never re-selects it;
// on a navigation screen showing a pushed screen it pops to the root.
//
// Installing screens makes one item per screen (titled with the screen's
// title) and does not select: the stored index is applied when the view is
// about to appear. When the bar is hidden or shown, the content view's new
// frame is set from a block queued on the main queue, so it lands after the
// call (and outside any animation). Main thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/ViewController.h"
#include "ui/TKTabBar.h"

namespace ui {

class TKTabBarController;

class TKTabBarControllerDelegate {
 public:
  virtual ~TKTabBarControllerDelegate() = default;
  // tabBarController:shouldSelectViewController:; nullopt: not implemented.
  virtual std::optional<bool> tabBarControllerShouldSelectViewController(
      TKTabBarController& controller, const pf::ViewControllerPtr& vc) {
    (void)controller;
    (void)vc;
    return std::nullopt;
  }
  // tabBarController:didSelectViewController:
  virtual void tabBarControllerDidSelectViewController(TKTabBarController& controller,
                                                       const pf::ViewControllerPtr& vc) {
    (void)controller;
    (void)vc;
  }
};

class TKTabBarController : public pf::ViewController, public TKTabBarDelegate {
 public:
  static constexpr std::int64_t kNotFound = std::numeric_limits<std::int64_t>::max();
  // The bar's height when none is set yet.
  static constexpr double kDefaultTabBarHeight = 49;

  TKTabBarController() = default;
  std::string className() const override { return "TKTabBarController"; }

  // Null clears the screens.
  void setViewControllers(std::optional<std::vector<pf::ViewControllerPtr>> vcs);
  const std::vector<pf::ViewControllerPtr>& viewControllers() const { return viewControllers_; }
  // Ignored past the last screen.
  void setSelectedIndex(std::size_t index);
  std::size_t selectedIndex() const { return selectedIndex_; }
  pf::ViewControllerPtr selectedViewController() const { return selectedViewController_.lock(); }
  // Index of the screen's navigation controller when it has one, else of the
  // screen; kNotFound when neither is a tab.
  std::int64_t indexForViewController(const pf::ViewController* vc) const;

  const std::shared_ptr<TKTabBar>& tabBar();
  const pf::ViewPtr& contentView();

  void setTabBarHidden(bool hidden, bool animated);
  void setTabBarHidden(bool hidden) { setTabBarHidden(hidden, false); }
  bool isTabBarHidden() const { return tabBarHidden_; }

  std::shared_ptr<TKTabBarControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TKTabBarControllerDelegate> d) { delegate_ = std::move(d); }

  // TKTabBarDelegate
  std::optional<bool> tabBarShouldSelectItemAtIndex(TKTabBar& bar, std::size_t index) override;
  void tabBarDidSelectItemAtIndex(TKTabBar& bar, std::size_t index) override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  std::uint32_t supportedInterfaceOrientations() const override;
  bool shouldAutorotateToInterfaceOrientation(pf::InterfaceOrientation o) const override;
  pf::StatusBarStyle preferredStatusBarStyle() const override;
  pf::StatusBarAnimation preferredStatusBarUpdateAnimation() const override;

 private:
  static void detach(const pf::ViewControllerPtr& vc);

  pf::ViewPtr contentView_;
  bool tabBarHidden_ = false;
  std::weak_ptr<TKTabBarControllerDelegate> delegate_;
  std::vector<pf::ViewControllerPtr> viewControllers_;
  std::shared_ptr<TKTabBar> tabBar_;
  std::weak_ptr<pf::ViewController> selectedViewController_;
  std::size_t selectedIndex_ = 0;
};

}  // namespace ui
