/*
 * Turns repeating run loop timers into frame callbacks. Each pair of loop and mode the link is
 * added to gets one entry in schedules_ with its own timer; a timer leads through fire() to
 * tick(), which checks the state, records the frame and calls the callback. The link has to be
 * owned by a shared_ptr, since timers reach it through weak_from_this().
 */
#include "platform/uikit/DisplayLink.h"

#include "platform/foundation/Clock.h"

namespace pf {

std::shared_ptr<DisplayLink> DisplayLink::create(Callback callback) {
  return std::make_shared<DisplayLink>(Tag{}, std::move(callback));
}

DisplayLink::DisplayLink(Tag, Callback callback) : callback_(std::move(callback)) {}

DisplayLink::~DisplayLink() {
  for (auto& s : schedules_) {
    if (s.timer) s.timer->invalidate();
  }
}

void DisplayLink::addToRunLoop(RunLoop& loop, const RunLoop::Mode& mode) {
  if (!valid_) return;
  for (const auto& s : schedules_) {
    // A second timer for the same pair would deliver each frame twice.
    if (s.loopId == &loop && s.mode == mode) return;
  }
  std::weak_ptr<DisplayLink> weak = weak_from_this();
  // The timer holds the link only weakly; the schedule list below is what
  // keeps the timer, and the caller (or the view that made it) the link.
  auto timer = loop.addTimer(kFrameDuration * frameInterval_, true,
                             [weak](RunLoop::Timer&) {
                               if (auto self = weak.lock()) self->fire();
                             },
                             mode);
  schedules_.push_back(Schedule{loop.weak_from_this(), &loop, mode, timer});
}

void DisplayLink::removeFromRunLoop(RunLoop& loop, const RunLoop::Mode& mode) {
  for (auto it = schedules_.begin(); it != schedules_.end();) {
    if (it->loopId == &loop && it->mode == mode) {
      if (it->timer) it->timer->invalidate();
      it = schedules_.erase(it);
    } else {
      ++it;
    }
  }
}

void DisplayLink::invalidate() {
  if (!valid_) return;
  valid_ = false;
  for (auto& s : schedules_) {
    if (s.timer) s.timer->invalidate();
  }
  schedules_.clear();
  // Dropped after this frame's call returns: the callback may be running.
  auto dropped = std::move(callback_);
  callback_ = nullptr;
  (void)dropped;
}

void DisplayLink::setFrameInterval(int interval) {
  frameInterval_ = interval < 1 ? 1 : interval;
  for (auto& s : schedules_) {
    // A timer was given its interval when it was made, so a new one replaces it: interval 2 gives
    // 2/60, about 0.033 s. An entry whose loop is gone is passed over.
    auto loop = s.loop.lock();
    if (!loop || !s.timer) continue;
    s.timer->invalidate();
    std::weak_ptr<DisplayLink> weak = weak_from_this();
    s.timer = loop->addTimer(kFrameDuration * frameInterval_, true,
                             [weak](RunLoop::Timer&) {
                               if (auto self = weak.lock()) self->fire();
                             },
                             s.mode);
  }
}

// With frame interval 3, one call stands for 3/60 = 0.05 s.
void DisplayLink::fire() { tick(kFrameDuration * frameInterval_); }

bool DisplayLink::tick(double duration) {
  if (!valid_ || paused_ || !callback_) return false;
  // The frame's figures are set before the call, so the callback reads those of the frame it is
  // in.
  duration_ = duration;
  timestamp_ = Clock::monotonic();
  ++frames_;
  // A copy: the callback may invalidate the link (which drops callback_).
  Callback cb = callback_;
  cb(*this);
  return true;
}

std::vector<std::string> DisplayLink::modes() const {
  std::vector<std::string> out;
  for (const auto& s : schedules_) out.push_back(s.mode);
  return out;
}

}  // namespace pf
