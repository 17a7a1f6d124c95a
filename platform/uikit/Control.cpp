/*
 * Keeps a control's event actions and its enabled, selected and highlighted flags. Each action is
 * stored with a bit mask of events and runs when a sent mask overlaps it. A flag that really
 * changes calls stateDidChange, where a subclass can update its look; a simulated tap drives both.
 */
#include "platform/uikit/Control.h"

#include <algorithm>

#include "platform/foundation/SequenceChecker.h"

namespace pf {

void Control::addAction(const void* owner, Action action, std::uint32_t events) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!action || events == 0) return;
  // Entries are not merged, so adding an action twice runs it twice. The shared pointer lets the
  // copy made while sending share the action.
  actions_.push_back(Entry{owner, std::make_shared<Action>(std::move(action)), events});
}

void Control::removeTarget(const void* owner, std::uint32_t events) {
  PF_DCHECK_ON_MAIN_THREAD();
  for (auto& e : actions_) {
    // A null owner matches every entry. Only the given bits are cleared: mask 3 minus event 1
    // leaves 2, and the entry goes once its mask is 0.
    if (!owner || e.owner == owner) e.events &= ~events;
  }
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [](const Entry& e) { return e.events == 0; }),
                 actions_.end());
}

std::uint32_t Control::allControlEvents() const {
  std::uint32_t all = 0;
  for (const auto& e : actions_) all |= e.events;
  return all;
}

void Control::sendActionsForControlEvents(std::uint32_t events) {
  PF_DCHECK_ON_MAIN_THREAD();
  // A copy: an action may add or remove actions, or drop this control.
  auto entries = actions_;
  // Keeps the control alive until the loop ends, provided a shared pointer owns it.
  auto keep = weak_from_this().lock();
  for (const auto& e : entries) {
    if (e.events & events) (*e.action)(*this);
  }
}

bool Control::simulateTap() {
  Rect b = bounds();
  return simulateTap(Point(b.midX(), b.midY()));
}

bool Control::simulateTap(Point location) {
  touchLocation_ = location;
  if (!enabled_ || !isUserInteractionEnabled() || isHidden()) return false;
  auto keep = weak_from_this().lock();
  tracking_ = true;
  setHighlighted(true);
  sendActionsForControlEvents(ControlEvent::TouchDown);
  // Highlight and tracking end before TouchUpInside, so its actions see the control already
  // released.
  setHighlighted(false);
  tracking_ = false;
  sendActionsForControlEvents(ControlEvent::TouchUpInside);
  return true;
}

void Control::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  stateDidChange();
}

void Control::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  stateDidChange();
}

void Control::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  stateDidChange();
}

std::uint32_t Control::state() const {
  std::uint32_t s = ControlState::Normal;
  if (highlighted_) s |= ControlState::Highlighted;
  if (!enabled_) s |= ControlState::Disabled;
  if (selected_) s |= ControlState::Selected;
  // Flags combine, so a disabled, selected control reports both bits.
  return s;
}

}  // namespace pf
