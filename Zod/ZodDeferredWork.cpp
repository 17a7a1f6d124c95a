#include "Zod/ZodDeferredWork.h"

#include <utility>

#include "platform/foundation/Clock.h"

namespace zod {

void ZodDeferredWork::after(double seconds, const pf::dispatch::QueuePtr& queue, const char* kind,
                            std::function<void()> fn) {
  const double delay = seconds > 0 ? seconds : 0;
  std::uint64_t id = 0;
  std::shared_ptr<const Lineage> lineage;
  {
    pf::MutexLock lock(mutex_);
    id = nextId_++;
    auto made = std::make_shared<Lineage>();
    if (auto running = running_.find(std::this_thread::get_id()); running != running_.end()) *made = *running->second;
    int& ofKind = (*made)[kind];
    pieces_.emplace(id, Pending{pf::Clock::monotonic() + delay, kind, ofKind});
    ++ofKind;
    lineage = std::move(made);
  }
  // The runtime that holds this object is never freed (see ZodRuntime), so
  // the piece may find it however late it runs.
  pf::dispatch::after(seconds, queue, [this, id, lineage = std::move(lineage), fn = std::move(fn)] {
    const std::thread::id thread = std::this_thread::get_id();
    // A piece run inside another's run on this thread (a run loop pumped
    // there) hands the thread back to it when done.
    std::shared_ptr<const Lineage> outer;
    {
      pf::MutexLock lock(mutex_);
      std::shared_ptr<const Lineage>& slot = running_[thread];
      outer = std::exchange(slot, lineage);
    }
    fn();
    pf::MutexLock lock(mutex_);
    if (outer) {
      running_[thread] = std::move(outer);
    } else {
      running_.erase(thread);
    }
    pieces_.erase(id);
  });
  // Dated again from a reading taken after the dispatch reckoned its own:
  // at this date the piece is due, whichever clock is in force by then.
  pf::MutexLock lock(mutex_);
  if (auto it = pieces_.find(id); it != pieces_.end()) it->second.due = pf::Clock::monotonic() + delay;
}

std::optional<double> ZodDeferredWork::earliest() const {
  pf::MutexLock lock(mutex_);
  std::optional<double> first;
  for (const auto& [id, piece] : pieces_) {
    if (!first || piece.due < *first) first = piece.due;
  }
  return first;
}

std::vector<ZodDeferredWork::Pending> ZodDeferredWork::pending() const {
  pf::MutexLock lock(mutex_);
  std::vector<Pending> out;
  out.reserve(pieces_.size());
  for (const auto& [id, piece] : pieces_) out.push_back(piece);
  return out;
}

}  // namespace zod
