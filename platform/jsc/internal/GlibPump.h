// Serves a GLib main context from a pf::RunLoop.
//
// The script engine schedules its deferred work (collector timers, work its
// helper threads hand back) as sources of the GLib main context that is the
// thread default on the web thread. The pump mirrors that context's poll
// descriptors into the loop as descriptor sources and its next time-out as a
// timerfd (real monotonic time: the engine's timers do not follow a virtual
// pf::Clock), and dispatches whatever became ready before the loop waits and
// whenever one of those descriptors fires.
//
// Threads: made, used and destroyed on the thread that owns both the loop
// and (having acquired it) the GLib context.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <glib.h>

namespace pf {
class RunLoop;
}

namespace pf::jsc_internal {

class GlibPump {
 public:
  GlibPump(RunLoop& loop, GMainContext* context);
  ~GlibPump();
  GlibPump(const GlibPump&) = delete;
  GlibPump& operator=(const GlibPump&) = delete;

 private:
  void dispatchReady();
  void sync();
  void watch(int fd, short events);

  RunLoop& loop_;
  // Our own copy of the mode's name: the pump keeps working while the
  // process exits and the loop's static mode strings are destroyed.
  const std::string commonModes_;
  GMainContext* context_;
  int timerFd_ = -1;
  std::uint64_t timerSource_ = 0;
  std::uint64_t observer_ = 0;
  bool syncing_ = false;
  struct Watch {
    short events;
    std::uint64_t source;
  };
  std::map<int, Watch> watches_;
  std::vector<GPollFD> fds_;
};

}  // namespace pf::jsc_internal
