// Layer animations as inspectable records (the platform's CAAnimation
// family), and transactions.
//
// Nothing is interpolated: a layer's model values change at once, and an
// animation added to a layer is a record of what would play — key path,
// values, timing, repetition — kept under its key until it ends. An animation
// that repeats a finite number of times and is removed on completion ends
// after beginTime + duration x repeats on pf::Clock: the layer drops it and
// its stop callback runs on the main loop (finished = true); removing it
// earlier calls the callback with finished = false.
//
// Values are pf::Value: a number, or an array of numbers for points
// ([x, y]), sizes, rectangles ([x, y, w, h]) and colours ([r, g, b, a]).
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace pf {

inline constexpr const char* kMediaTimingFunctionLinear = "linear";
inline constexpr const char* kMediaTimingFunctionEaseIn = "easeIn";
inline constexpr const char* kMediaTimingFunctionEaseOut = "easeOut";
inline constexpr const char* kMediaTimingFunctionEaseInEaseOut = "easeInEaseOut";
inline constexpr const char* kMediaTimingFunctionDefault = "default";
inline constexpr const char* kFillModeRemoved = "removed";
inline constexpr const char* kFillModeForwards = "forwards";
inline constexpr const char* kFillModeBackwards = "backwards";
inline constexpr const char* kFillModeBoth = "both";

class Animation {
 public:
  enum class Kind { Basic, Keyframe, Group, Transition };
  virtual ~Animation() = default;
  virtual Kind kind() const = 0;
  virtual std::shared_ptr<Animation> copy() const = 0;

  double duration = 0.25;  // 0 means the transaction's duration (0.25)
  double beginTime = 0;    // offset from the time it is added
  double repeatCount = 0;  // 0 = once; infinity = forever
  bool autoreverses = false;
  // Each repetition starts where the previous one ended.
  bool cumulative = false;
  bool removedOnCompletion = true;
  std::string fillMode = kFillModeRemoved;
  std::string timingFunction = kMediaTimingFunctionDefault;
  // Called when it ends or is removed (finished false when removed early).
  std::function<void(bool finished)> didStop;

  // Seconds from adding to ending; infinity when it never ends.
  double activeDuration() const {
    double d = duration > 0 ? duration : 0.25;
    if (std::isinf(repeatCount)) return std::numeric_limits<double>::infinity();
    double reps = repeatCount > 0 ? repeatCount : 1;
    return beginTime + d * reps * (autoreverses ? 2 : 1);
  }
};

// A property animation from one value to another (either may be absent).
class BasicAnimation : public Animation {
 public:
  explicit BasicAnimation(std::string keyPath = "") : keyPath(std::move(keyPath)) {}
  static std::shared_ptr<BasicAnimation> withKeyPath(std::string keyPath) {
    return std::make_shared<BasicAnimation>(std::move(keyPath));
  }
  Kind kind() const override { return Kind::Basic; }
  std::shared_ptr<Animation> copy() const override {
    return std::make_shared<BasicAnimation>(*this);
  }
  std::string keyPath;
  Value fromValue;
  Value toValue;
  Value byValue;
};

// A property animation through a list of values at key times.
class KeyframeAnimation : public Animation {
 public:
  explicit KeyframeAnimation(std::string keyPath = "") : keyPath(std::move(keyPath)) {}
  static std::shared_ptr<KeyframeAnimation> withKeyPath(std::string keyPath) {
    return std::make_shared<KeyframeAnimation>(std::move(keyPath));
  }
  Kind kind() const override { return Kind::Keyframe; }
  std::shared_ptr<Animation> copy() const override {
    return std::make_shared<KeyframeAnimation>(*this);
  }
  std::string keyPath;
  std::vector<Value> values;
  std::vector<double> keyTimes;
  std::vector<std::string> timingFunctions;
  std::string calculationMode = "linear";
};

// Animations that run together.
class AnimationGroup : public Animation {
 public:
  static std::shared_ptr<AnimationGroup> make() { return std::make_shared<AnimationGroup>(); }
  Kind kind() const override { return Kind::Group; }
  std::shared_ptr<Animation> copy() const override;
  std::vector<std::shared_ptr<Animation>> animations;
};

// A transition of a layer's content (type "fade", "push", ...).
class TransitionAnimation : public Animation {
 public:
  static std::shared_ptr<TransitionAnimation> make() {
    return std::make_shared<TransitionAnimation>();
  }
  Kind kind() const override { return Kind::Transition; }
  std::shared_ptr<Animation> copy() const override {
    return std::make_shared<TransitionAnimation>(*this);
  }
  std::string type = "fade";
  std::string subtype;
};

// Groups layer changes (the platform's CATransaction). Changes of a layer's
// animatable properties made while actions are enabled, outside any view,
// add an implicit BasicAnimation under the property's name with the
// transaction's duration; setDisableActions(true) suppresses that. Nesting is
// allowed; without begin() an implicit transaction spans the current turn.
// Main thread only.
class Transaction {
 public:
  static void begin();
  // Ends the innermost transaction; the completion block of the outermost
  // runs on the main loop once the animations added inside it have ended
  // (on the next turn when there were none).
  static void commit();
  static bool disableActions();
  static void setDisableActions(bool disable);
  static double animationDuration();
  static void setAnimationDuration(double seconds);
  static void setCompletionBlock(std::function<void()> block);
  // Depth of explicit transactions (0 outside any).
  static int depth();

  // Called by layers: an animation was added while this transaction was open.
  static void noteAnimationAdded(double activeDuration);
};

}  // namespace pf
