// pf::DisplayLink — a callback in step with the screen's refresh (the
// platform's CADisplayLink): 60 frames a second on a run loop, as a repeating
// timer on pf::Clock, so a virtual clock drives it without anyone sleeping.
//
// A link does nothing until added to a run loop in some mode. While paused it
// gets no frames. invalidate() removes it from every loop and drops its
// callback. Whoever made the link keeps it (the loop does not): dropping the
// last reference ends it too, so a view's link never outlives the view. A link made with a target holds that target weakly: once the
// target is gone the link invalidates itself at its next frame.
//
// tick() delivers one frame at once (tests, and the demo driver stepping
// frames by hand); it obeys the paused and invalidated states too.
//
// Threads: made, scheduled and ticked on the thread of the loop it runs on
// (the main thread for views).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace pf {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
  struct Tag {};

 public:
  static constexpr double kFrameDuration = 1.0 / 60.0;
  using Callback = std::function<void(DisplayLink&)>;

  static std::shared_ptr<DisplayLink> create(Callback callback);
  // Calls (target.*method)(link) while the target lives.
  template <class T>
  static std::shared_ptr<DisplayLink> create(const std::shared_ptr<T>& target,
                                             void (T::*method)(DisplayLink&)) {
    std::weak_ptr<T> weak = target;
    return create([weak, method](DisplayLink& link) {
      if (auto strong = weak.lock()) {
        ((*strong).*method)(link);
      } else {
        link.invalidate();
      }
    });
  }

  explicit DisplayLink(Tag, Callback callback);
  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  void addToRunLoop(RunLoop& loop, const RunLoop::Mode& mode);
  void removeFromRunLoop(RunLoop& loop, const RunLoop::Mode& mode);
  void invalidate();
  bool isValid() const { return valid_; }

  bool isPaused() const { return paused_; }
  void setPaused(bool paused) { paused_ = paused; }

  // Seconds between frames: the time the last frame stands for.
  double duration() const { return duration_; }
  // pf::Clock monotonic time of the last frame (0 before the first).
  double timestamp() const { return timestamp_; }
  // Frames of the screen per callback (1: every frame); values below 1 are 1.
  int frameInterval() const { return frameInterval_; }
  void setFrameInterval(int interval);

  // Delivers one frame standing for `duration` seconds; false when the link is
  // paused or invalid (then nothing is called).
  bool tick(double duration = kFrameDuration);
  // Frames delivered so far.
  std::uint64_t frameCount() const { return frames_; }
  // The loops and modes it is scheduled in.
  std::vector<std::string> modes() const;

 private:
  struct Schedule {
    std::weak_ptr<RunLoop> loop;
    RunLoop* loopId;
    RunLoop::Mode mode;
    std::shared_ptr<RunLoop::Timer> timer;
  };
  void fire();
  Callback callback_;
  bool valid_ = true;
  bool paused_ = false;
  double duration_ = kFrameDuration;
  double timestamp_ = 0;
  int frameInterval_ = 1;
  std::uint64_t frames_ = 0;
  std::vector<Schedule> schedules_;
};

}  // namespace pf
