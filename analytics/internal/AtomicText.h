// A text setting that any thread may read or replace whole: the value is an
// immutable shared string swapped under a small lock, so a reader never sees
// a text half written, and a copy it took stays valid after a replacement.
#pragma once

#include <memory>
#include <string>

#include "analytics/YWStatTypes.h"
#include "platform/foundation/Mutex.h"

namespace analytics::internal {

class AtomicText {
 public:
  AtomicText() = default;
  AtomicText(const AtomicText&) = delete;
  AtomicText& operator=(const AtomicText&) = delete;

  Text load() const PF_EXCLUDES(mutex_);
  void store(Text text) PF_EXCLUDES(mutex_);

 private:
  mutable pf::Mutex mutex_;
  std::shared_ptr<const std::string> value_ PF_GUARDED_BY(mutex_);
};

}  // namespace analytics::internal
