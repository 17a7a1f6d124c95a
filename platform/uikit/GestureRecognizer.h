// pf::GestureRecognizer — touch gestures (UIGestureRecognizer and the pinch
// and long-press kinds). Headless: there are no touches; tests and the demo
// driver move a recognizer through its states and its action runs, as the
// platform's would, when it is enabled. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pf {

class View;

// UIGestureRecognizerState values.
enum class GestureState : std::int64_t {
  Possible = 0,
  Began = 1,
  Changed = 2,
  Ended = 3,
  Cancelled = 4,
  Failed = 5,
};

class GestureRecognizer {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  explicit GestureRecognizer(Action action = {}) : action_(std::move(action)) {}
  virtual ~GestureRecognizer() = default;
  virtual std::string className() const { return "UIGestureRecognizer"; }

  GestureState state() const { return state_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  void setAction(Action action) { action_ = std::move(action); }
  // The view it is attached to (addGestureRecognizer); not owned.
  View* view() const { return view_; }
  void setView(View* view) { view_ = view; }

  // Moves to `state` and sends the action; nothing while disabled.
  // Answers whether the action ran.
  bool simulate(GestureState state);

 private:
  Action action_;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  View* view_ = nullptr;
};

class PinchGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::string className() const override { return "UIPinchGestureRecognizer"; }
  double scale() const { return scale_; }
  void setScale(double scale) { scale_ = scale; }
  // A pinch step: the scale so far from the start of the gesture.
  bool simulatePinch(GestureState state, double scale) {
    scale_ = scale;
    return simulate(state);
  }

 private:
  double scale_ = 1.0;
};

class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  std::string className() const override { return "UILongPressGestureRecognizer"; }
  int numberOfTouchesRequired() const { return touches_; }
  void setNumberOfTouchesRequired(int n) { touches_ = n; }
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double s) { minimumPressDuration_ = s; }
  // A press with `touches` fingers: recognised only with the required
  // number of touches.
  bool simulatePress(GestureState state, int touches) {
    return touches == touches_ && simulate(state);
  }

 private:
  int touches_ = 1;
  double minimumPressDuration_ = 0.5;
};

using GestureRecognizerPtr = std::shared_ptr<GestureRecognizer>;

inline bool GestureRecognizer::simulate(GestureState state) {
  if (!enabled_) return false;
  state_ = state;
  if (action_) action_(*this);
  return true;
}

}  // namespace pf
