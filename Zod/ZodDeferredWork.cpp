#include "Zod/ZodDeferredWork.h"

#include <utility>

#include "platform/foundation/Clock.h"

namespace zod {

void ZodDeferredWork::after(double seconds, const pf::dispatch::QueuePtr& queue, std::function<void()> fn) {
  const double delay = seconds > 0 ? seconds : 0;
  std::uint64_t id = 0;
  {
    pf::MutexLock lock(mutex_);
    id = nextId_++;
    dates_.emplace(id, pf::Clock::monotonic() + delay);
  }
  // The runtime that holds this object is never freed (see ZodRuntime), so
  // the piece may find it however late it runs.
  pf::dispatch::after(seconds, queue, [this, id, fn = std::move(fn)] {
    fn();
    pf::MutexLock lock(mutex_);
    dates_.erase(id);
  });
  // Dated again from a reading taken after the dispatch reckoned its own:
  // at this date the piece is due, whichever clock is in force by then.
  pf::MutexLock lock(mutex_);
  if (auto it = dates_.find(id); it != dates_.end()) it->second = pf::Clock::monotonic() + delay;
}

std::optional<double> ZodDeferredWork::earliest() const {
  pf::MutexLock lock(mutex_);
  std::optional<double> first;
  for (const auto& [id, due] : dates_) {
    if (!first || due < *first) first = due;
  }
  return first;
}

}  // namespace zod
