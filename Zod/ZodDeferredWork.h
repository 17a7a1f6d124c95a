// zod::ZodDeferredWork — the crash reporter's work that waits on a queue or
// for a date and may start a send when it runs: the module's background
// start-up, a send's delay, the pass that sends the records an upload left,
// the stall and kill reports. Each piece is counted, with its date, from when
// it is armed until it has run, so that whoever must know the reporter quiet
// (a test about to end the collection server it sends to) can tell that
// nothing is left to start, and when the next piece falls due.
//
// Each piece is armed under a kind (a name of what it is, a string literal)
// and remembers the kinds of the pieces that led to it: a piece armed while
// another runs on the same thread follows from that one. A piece whose kind
// is already among those it follows from is armed again by its own earlier
// run (the pass for the records an upload left, armed by the pass it starts,
// again and again while the server refuses them): `rearms` counts how often.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodDeferredWork {
 public:
  // A piece still to run.
  struct Pending {
    double due = 0;  // pf::Clock::monotonic seconds
    std::string kind;
    int rearms = 0;  // how many pieces of its kind it follows from
  };

  // pf::dispatch::after (at once, as async, for `seconds` <= 0), the piece
  // counted until `fn` has returned.
  void after(double seconds, const pf::dispatch::QueuePtr& queue, const char* kind, std::function<void()> fn)
      PF_EXCLUDES(mutex_);
  // The earliest date (pf::Clock::monotonic seconds) of what is still to
  // run; none when nothing is.
  std::optional<double> earliest() const PF_EXCLUDES(mutex_);
  // What is still to run, in the order it was armed.
  std::vector<Pending> pending() const PF_EXCLUDES(mutex_);

 private:
  // How many pieces of each kind a piece follows from, itself included.
  using Lineage = std::map<std::string, int>;

  mutable pf::Mutex mutex_;
  std::map<std::uint64_t, Pending> pieces_ PF_GUARDED_BY(mutex_);
  // The lineage of the piece each thread is running, if any.
  std::map<std::thread::id, std::shared_ptr<const Lineage>> running_ PF_GUARDED_BY(mutex_);
  std::uint64_t nextId_ PF_GUARDED_BY(mutex_) = 1;
};

}  // namespace zod
