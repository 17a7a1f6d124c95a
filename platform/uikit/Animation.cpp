/*
 * Keeps the stack of open transactions and decides when their completion blocks run. begin pushes
 * a frame, the setters and noteAnimationAdded change the innermost one, and commit pops it and
 * posts its block to the main loop, delayed by the longest animation noted. Each begin needs its
 * own commit.
 */
#include "platform/uikit/Animation.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/NoDestructor.h"

namespace pf {

std::shared_ptr<Animation> AnimationGroup::copy() const {
  auto g = std::make_shared<AnimationGroup>(*this);
  // The copy constructor copied only the pointers, so each child is cloned to keep the two groups
  // independent; null entries stay null.
  for (auto& a : g->animations) a = a ? a->copy() : nullptr;
  return g;
}

namespace {

struct TransactionFrame {
  bool disableActions = false;
  double duration = 0.25;
  std::function<void()> completion;
  double longestAnimation = 0;
};

std::vector<TransactionFrame>& stack() {
  static pf::NoDestructor<std::vector<TransactionFrame>> frames;
  return *frames;
}

}  // namespace

void Transaction::begin() {
  PF_DCHECK_ON_MAIN_THREAD();
  TransactionFrame frame;
  // A nested frame starts with the enclosing settings, and its own changes end with it. The
  // completion block and longest time are not inherited.
  if (!stack().empty()) {
    frame.disableActions = stack().back().disableActions;
    frame.duration = stack().back().duration;
  }
  stack().push_back(std::move(frame));
}

void Transaction::commit() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (stack().empty()) return;
  TransactionFrame frame = std::move(stack().back());
  stack().pop_back();
  if (!stack().empty()) {
    // Animations of a nested transaction count for the enclosing one too.
    stack().back().longestAnimation =
        std::max(stack().back().longestAnimation, frame.longestAnimation);
    if (frame.completion) {
      // An endless animation would put the block off for ever, so it counts as no wait.
      double wait = std::isinf(frame.longestAnimation) ? 0 : frame.longestAnimation;
      RunLoop::main().perform(std::move(frame.completion), wait);
    }
    return;
  }
  if (frame.completion) {
    double wait = std::isinf(frame.longestAnimation) ? 0 : frame.longestAnimation;
    RunLoop::main().perform(std::move(frame.completion), wait);
  }
}

bool Transaction::disableActions() { return !stack().empty() && stack().back().disableActions; }

void Transaction::setDisableActions(bool disable) {
  if (!stack().empty()) stack().back().disableActions = disable;
}

double Transaction::animationDuration() { return stack().empty() ? 0.25 : stack().back().duration; }

void Transaction::setAnimationDuration(double seconds) {
  if (!stack().empty()) stack().back().duration = seconds;
}

void Transaction::setCompletionBlock(std::function<void()> block) {
  if (stack().empty()) {
    // No explicit transaction: the implicit one ends with this turn.
    if (block) RunLoop::main().perform(std::move(block));
    return;
  }
  stack().back().completion = std::move(block);
}

int Transaction::depth() { return static_cast<int>(stack().size()); }

void Transaction::noteAnimationAdded(double activeDuration) {
  if (stack().empty()) return;
  // The longest counts, not the sum: noting 0.3, 0.5 and 0.2 leaves 0.5.
  stack().back().longestAnimation = std::max(stack().back().longestAnimation, activeDuration);
}

}  // namespace pf
