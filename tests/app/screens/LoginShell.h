// The application delegate for the login road's tests: the real AppDelegate,
// not launched, with a window of the test's, installed as the shared
// application's delegate while the object lives. `login` reaches its
// setupViewControllers, which puts the role's tab shell into that window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/AppDelegate.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Window.h"
#include "ui/TKTabBarController.h"

namespace screens_test {

class TestShellDelegate : public app::AppDelegate {
 public:
  std::shared_ptr<pf::Window> window() const override { return window_; }
  std::shared_ptr<pf::Window> window_ = std::make_shared<pf::Window>();
};

class ScopedShell {
 public:
  ScopedShell() { pf::Application::shared().setDelegate(delegate); }
  ~ScopedShell() { pf::Application::shared().setDelegate(nullptr); }
  ScopedShell(const ScopedShell&) = delete;
  ScopedShell& operator=(const ScopedShell&) = delete;

  pf::ViewControllerPtr root() const { return delegate->window()->rootViewController(); }

  // The tab shell that replaced `previous` as the root (null when none came
  // within the guard time).
  std::shared_ptr<ui::TKTabBarController> waitForTabs(const pf::ViewControllerPtr& previous) const {
    std::shared_ptr<ui::TKTabBarController> tabs;
    pf::RunLoop::main().runUntil(
        [&] {
          auto now = root();
          if (now == previous) return false;
          tabs = std::dynamic_pointer_cast<ui::TKTabBarController>(now);
          return tabs != nullptr;
        },
        60);
    return tabs;
  }

  // The class names of the shell's four screens.
  static std::vector<std::string> screens(const ui::TKTabBarController& tabs) {
    std::vector<std::string> names;
    for (const auto& c : tabs.viewControllers()) names.push_back(c->className());
    return names;
  }

  std::shared_ptr<TestShellDelegate> delegate = std::make_shared<TestShellDelegate>();
};

}  // namespace screens_test
