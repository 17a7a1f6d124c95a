// The controller's side of the view-controller extension: records, without
// owning it, the tab bar controller a screen was installed in.
#pragma once

#include <memory>

#include "platform/uikit/ViewController.h"

namespace ui {
class TKTabBarController;
}

namespace ui::TKTabBarControllerItemInternal {

// Null clears it.
void tk_setTabBarController(pf::ViewController& vc,
                            const std::shared_ptr<TKTabBarController>& controller);

}  // namespace ui::TKTabBarControllerItemInternal
