// zod::ZodDeferredWork — the crash reporter's work that waits on a queue or
// for a date and may start a send when it runs: a send's delay, the pass
// that sends the records an upload left, the stall and kill reports. Each
// piece is counted, with its date, from when it is armed until it has run,
// so that whoever must know the reporter quiet (a test about to end the
// collection server it sends to) can tell that nothing is left to start, and
// when the next piece falls due.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodDeferredWork {
 public:
  // pf::dispatch::after (at once, as async, for `seconds` <= 0), the piece
  // counted until `fn` has returned.
  void after(double seconds, const pf::dispatch::QueuePtr& queue, std::function<void()> fn) PF_EXCLUDES(mutex_);
  // The earliest date (pf::Clock::monotonic seconds) of what is still to
  // run; none when nothing is.
  std::optional<double> earliest() const PF_EXCLUDES(mutex_);

 private:
  mutable pf::Mutex mutex_;
  std::map<std::uint64_t, double> dates_ PF_GUARDED_BY(mutex_);
  std::uint64_t nextId_ PF_GUARDED_BY(mutex_) = 1;
};

}  // namespace zod
