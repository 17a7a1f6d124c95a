// pf::Control — a view that turns touches into actions (UIControl), with
// target–action: each registered action names the events it wants; a target
// is held weakly and an action of a target that is gone does nothing.
//
// Touches are simulated: simulateTap() is a finger going down and up inside
// (TouchDown, then TouchUpInside) and sendActionsForControlEvents() sends any
// events directly. A disabled control, or one that does not take user
// interaction, ignores simulated touches. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/uikit/View.h"

namespace pf {

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;

  explicit Control(const Rect& frame = Rect()) : View(frame) {}
  std::string className() const override { return "UIControl"; }

  // `method` of `target` for `events`; the target is held weakly.
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, void (T::*method)(Control& sender),
                 std::uint32_t events) {
    std::weak_ptr<T> weak = target;
    addAction(target.get(), [weak, method](Control& sender) {
                if (auto t = weak.lock()) ((*t).*method)(sender);
              },
              events);
  }
  // A free-standing action (what it captures is the caller's to keep alive);
  // `owner` identifies it for removeTarget (may be null).
  void addAction(const void* owner, Action action, std::uint32_t events);
  // Removes the actions of `owner` (null: every action) for `events`.
  void removeTarget(const void* owner, std::uint32_t events);
  std::size_t numberOfActions() const { return actions_.size(); }
  std::uint32_t allControlEvents() const;

  // Runs the actions registered for any of `events`, in the order added.
  void sendActionsForControlEvents(std::uint32_t events);
  // A finger down and up inside: TouchDown, then TouchUpInside. False when
  // the control is disabled, hidden or not interactive.
  bool simulateTap();
  // The same with the finger at `location` (this control's coordinates),
  // which touchLocation() reports while the actions run.
  bool simulateTap(Point location);
  // Where the last simulated touch was, in this control's coordinates.
  Point touchLocation() const { return touchLocation_; }

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  // The ControlState bits that hold now.
  std::uint32_t state() const;
  bool isTracking() const { return tracking_; }

  // 0 center, 1 left, 2 right, 3 fill.
  int contentHorizontalAlignment() const { return hAlign_; }
  void setContentHorizontalAlignment(int a) { hAlign_ = a; }
  int contentVerticalAlignment() const { return vAlign_; }
  void setContentVerticalAlignment(int a) { vAlign_ = a; }

 protected:
  // Called whenever enabled, selected or highlighted changes.
  virtual void stateDidChange() { setNeedsDisplay(); }

 private:
  struct Entry {
    const void* owner;
    std::shared_ptr<Action> action;
    std::uint32_t events;
  };
  std::vector<Entry> actions_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  Point touchLocation_;
  int hAlign_ = 0;
  int vAlign_ = 0;
};

}  // namespace pf
