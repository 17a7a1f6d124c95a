// What any screen can ask of the tab bar controller it sits in: the
// controller (found through its parents too) and its own bar item.
// Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/ViewController.h"
#include "ui/TKTabBarController.h"
#include "ui/TKTabBarItem.h"

namespace ui::TKTabBarControllerItem {

// The tab bar controller this screen, or the nearest of its parents, was
// installed in; null when none.
std::shared_ptr<TKTabBarController> tk_tabBarController(const pf::ViewController& vc);
// The screen's item in that controller's bar; null when the screen (or its
// navigation controller) is not one of its tabs.
std::shared_ptr<TKTabBarItem> tk_tabBarItem(const pf::ViewController& vc);
// Replaces the screen's item in the bar (the bar re-adds all items).
void tk_setTabBarItem(const pf::ViewController& vc, const std::shared_ptr<TKTabBarItem>& item);

}  // namespace ui::TKTabBarControllerItem
