// View animations: the final state applies at once, each property change is
// recorded on the view's layer, the completion runs after delay + duration.
#include <memory>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/View.h"
#include "platform/foundation/NoDestructor.h"

namespace pf {
namespace {

// One open animation block.
struct Block {
  double duration;
  double delay;
  std::uint32_t options;
  // Set when one of the block's layer animations is removed before it ends:
  // the completion then reports finished = false.
  std::shared_ptr<bool> interrupted;
};

struct AnimationState {
  std::vector<Block> open;
  bool enabled = true;
  int suppressed = 0;  // depth of performWithoutAnimation
  std::vector<View::AnimationRecord> records;
};

AnimationState& state() {
  static pf::NoDestructor<AnimationState> s;
  return *s;
}

std::string timingFor(std::uint32_t options) {
  switch (options & (3u << 16)) {
    case AnimationOption::CurveEaseIn: return kMediaTimingFunctionEaseIn;
    case AnimationOption::CurveEaseOut: return kMediaTimingFunctionEaseOut;
    case AnimationOption::CurveLinear: return kMediaTimingFunctionLinear;
    default: return kMediaTimingFunctionEaseInEaseOut;
  }
}

}  // namespace

void View::animate(double duration, Animations animations, Completion completion) {
  animate(duration, 0, 0, std::move(animations), std::move(completion));
}

void View::animate(double duration, double delay, std::uint32_t options, Animations animations,
                   Completion completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto& s = state();
  s.records.push_back(AnimationRecord{duration, delay, options, Clock::monotonic()});
  auto interrupted = std::make_shared<bool>(false);
  s.open.push_back(Block{duration, delay, options, interrupted});
  if (animations) animations();
  s.open.pop_back();
  if (!completion) return;
  // Without animations (or with none enabled) the completion still waits for
  // the next turn of the main loop, never runs inline.
  double wait = s.enabled ? std::max(0.0, delay) + std::max(0.0, duration) : 0.0;
  RunLoop::main().perform([completion, interrupted] { completion(!*interrupted); }, wait);
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
  auto& s = state();
  ++s.suppressed;
  if (changes) changes();
  --s.suppressed;
}

void View::setAnimationsEnabled(bool enabled) { state().enabled = enabled; }
bool View::areAnimationsEnabled() { return state().enabled; }

std::vector<View::AnimationRecord> View::recordedAnimations() { return state().records; }
void View::clearRecordedAnimations() { state().records.clear(); }

bool View::recordLayerChange(Layer& layer, const std::string& key, const Value& from) {
  auto& s = state();
  if (s.open.empty() || !s.enabled || s.suppressed > 0) return false;
  const Block& block = s.open.back();
  if (block.duration <= 0) return false;
  auto anim = BasicAnimation::withKeyPath(key);
  anim->fromValue = from;
  anim->duration = block.duration;
  anim->beginTime = block.delay;
  anim->timingFunction = timingFor(block.options);
  if (block.options & AnimationOption::Repeat) {
    anim->repeatCount = std::numeric_limits<double>::infinity();
  }
  anim->autoreverses = (block.options & AnimationOption::Autoreverse) != 0;
  std::weak_ptr<bool> flag = block.interrupted;
  anim->didStop = [flag](bool finished) {
    if (auto f = flag.lock(); f && !finished) *f = true;
  };
  layer.addAnimation(anim, key);
  return true;
}

}  // namespace pf
