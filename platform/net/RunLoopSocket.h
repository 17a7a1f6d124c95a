// pf::RunLoopSocket — a native socket served by a run loop, the way the
// phone's run-loop sockets are: the owner is called back when the descriptor
// can be read or written, once per enable. A callback that fired is switched
// off until the owner enables it again, so a level-triggered readiness never
// spins the loop while the owner has nothing to do with it.
//
// Threads: create on any thread; after schedule() every call belongs to the
// thread of the loop it is scheduled on, and the handler runs there. The
// handler may enable or disable callbacks, unschedule or invalidate the
// socket; the socket stays alive for the duration of the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace pf {

class RunLoopSocket : public std::enable_shared_from_this<RunLoopSocket> {
  struct Tag {};

 public:
  enum Callback : unsigned { kReadCallback = 1, kWriteCallback = 2 };
  using Handler = std::function<void(RunLoopSocket& socket, Callback kind)>;

  // Opens socket(domain, type, protocol) non-blocking and close-on-exec, with
  // both callbacks enabled; null when the system refuses (errno tells why).
  static std::shared_ptr<RunLoopSocket> create(int domain, int type, int protocol,
                                               Handler handler);

  RunLoopSocket(Tag, int fd, Handler handler);
  ~RunLoopSocket();
  RunLoopSocket(const RunLoopSocket&) = delete;
  RunLoopSocket& operator=(const RunLoopSocket&) = delete;

  // The descriptor, -1 once invalidated.
  int fd() const { return fd_; }
  bool isValid() const { return fd_ >= 0; }

  // Serves the socket on `loop` in each of `modes` (replacing an earlier
  // schedule).
  void schedule(RunLoop& loop, std::vector<RunLoop::Mode> modes);
  // Stops serving it; callbacks stay enabled or disabled as they were.
  void unschedule();

  void enableCallbacks(unsigned mask);
  void disableCallbacks(unsigned mask);
  unsigned enabledCallbacks() const { return enabled_; }

  // Unschedules, drops the handler and closes the descriptor. Idempotent.
  void invalidate();

 private:
  void updateSources();
  void serve(short revents);

  int fd_;
  Handler handler_;
  unsigned enabled_ = kReadCallback | kWriteCallback;
  std::shared_ptr<RunLoop> loop_;
  std::vector<RunLoop::Mode> modes_;
  std::vector<std::uint64_t> sources_;
  short sourceEvents_ = 0;
};

}  // namespace pf
