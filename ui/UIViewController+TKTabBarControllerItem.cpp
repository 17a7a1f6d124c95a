/*
 * Links a screen back to its tab bar controller through an associated object, then uses that link
 * to find or replace the screen's bar item. The controller records itself on the screens it is
 * given; lookups start at the screen and climb through its parents, so a screen deep inside a
 * navigation tab still reaches the bar.
 */
#include "ui/UIViewController+TKTabBarControllerItem.h"

#include "platform/foundation/SequenceChecker.h"
#include "ui/internal/TKTabBarControllerItemInternal.h"

namespace ui {
namespace {

constexpr const char* kKey = "tk_tabBarController";

// The associated controller, held weakly.
class WeakControllerRef : public pf::Object {
 public:
  explicit WeakControllerRef(std::weak_ptr<TKTabBarController> c) : controller(std::move(c)) {}
  // The controller owns its screens, so a strong pointer here would form a cycle and neither would
  // be freed.
  std::weak_ptr<TKTabBarController> controller;
};

}  // namespace

namespace TKTabBarControllerItemInternal {

void tk_setTabBarController(pf::ViewController& vc,
                            const std::shared_ptr<TKTabBarController>& controller) {
  if (!controller) {
    vc.setAssociatedObject(kKey, pf::Value());
    return;
  }
  vc.setAssociatedObject(kKey, pf::Value(std::static_pointer_cast<pf::Object>(
                                   std::make_shared<WeakControllerRef>(controller))));
}

}  // namespace TKTabBarControllerItemInternal

namespace TKTabBarControllerItem {

std::shared_ptr<TKTabBarController> tk_tabBarController(const pf::ViewController& vc) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (auto ref = vc.associatedObject(kKey).objectAs<WeakControllerRef>()) {
    // An expired link counts as none, and the search goes on with the parent.
    if (auto controller = ref->controller.lock()) return controller;
  }
  if (pf::ViewController* parent = vc.parentViewController()) return tk_tabBarController(*parent);
  return nullptr;
}

std::shared_ptr<TKTabBarItem> tk_tabBarItem(const pf::ViewController& vc) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto controller = tk_tabBarController(vc);
  if (!controller) return nullptr;
  std::int64_t index = controller->indexForViewController(&vc);
  const auto& items = controller->tabBar()->items();
  // kNotFound is the largest int64 value, so the upper bound check rejects it too.
  if (index < 0 || index >= static_cast<std::int64_t>(items.size())) return nullptr;
  return items[static_cast<std::size_t>(index)];
}

void tk_setTabBarItem(const pf::ViewController& vc, const std::shared_ptr<TKTabBarItem>& item) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto controller = tk_tabBarController(vc);
  if (!controller) return;
  std::int64_t index = controller->indexForViewController(&vc);
  // A copy, unlike the reference in tk_tabBarItem, because the changed list is handed back whole
  // to setItems.
  auto items = controller->tabBar()->items();
  if (index < 0 || index >= static_cast<std::int64_t>(items.size()) || !item) return;
  items[static_cast<std::size_t>(index)] = item;
  controller->tabBar()->setItems(std::move(items));
}

}  // namespace TKTabBarControllerItem
}  // namespace ui
