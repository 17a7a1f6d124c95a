// Threads parked at a known depth for the stack collection tests: each
// recurses `depth` levels of parkRecursing(), then waits in a raw futex
// call (the C library's syscall stub leaves the frame pointer alone), so its
// frame chain is known: the pc in the stub, the return into the innermost
// level, then `depth` times the return address of the recursive call.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace zod::testing {

struct ParkState {
  int depth = 0;
  std::atomic<pid_t> tid{0};
  std::atomic<std::uint32_t> release{0};
  // Run at the innermost level instead of waiting, when set.
  std::function<void()> action;
};

// The return address into parkRecursing() from its own recursive call.
inline std::atomic<std::uint64_t> gRecursionReturn{0};
// Keeps the compiler from turning the recursion into a loop.
inline std::atomic<int> gParkSink{0};

__attribute__((noinline)) inline void parkWait(ParkState* state) {
  state->tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
  while (state->release.load() == 0) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state->release), FUTEX_WAIT_PRIVATE, 0, nullptr,
              nullptr, 0);
  }
}

__attribute__((noinline)) inline int parkRecursing(int depth, ParkState* state) {
  if (depth == 0) {
    if (state->depth > 0) gRecursionReturn.store(reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
    if (state->action) {
      state->action();
    } else {
      parkWait(state);
    }
    return 0;
  }
  const int r = parkRecursing(depth - 1, state);
  gParkSink.fetch_add(1, std::memory_order_relaxed);
  return r + 1;
}

// Until thread `tid` sleeps in the system call `number` (or 30 s have passed).
inline void waitUntilInSyscall(pid_t tid, long number) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const std::string prefix = std::to_string(number) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string line;
    std::getline(std::ifstream(path) >> std::ws, line);
    if (line.rfind(prefix, 0) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Until thread `tid` sleeps in a futex call (or 30 s have passed).
inline void waitUntilInFutex(pid_t tid) { waitUntilInSyscall(tid, SYS_futex); }

// Ends parkWait() on the thread parked with `state`.
inline void releaseParked(ParkState* state) {
  state->release.store(1);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state->release), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// A thread parked at `depth` until destroyed.
class ParkedThread {
 public:
  explicit ParkedThread(int depth) {
    state_.depth = depth;
    thread_ = std::thread([this] { parkRecursing(state_.depth, &state_); });
    while (state_.tid.load() == 0) std::this_thread::yield();
    waitUntilInFutex(tid());
  }
  ~ParkedThread() {
    releaseParked(&state_);
    thread_.join();
  }
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;
  pid_t tid() const { return state_.tid.load(); }

 private:
  ParkState state_;
  std::thread thread_;
};

}  // namespace zod::testing
