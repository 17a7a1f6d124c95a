#include "analytics/internal/AtomicText.h"

#include <utility>

namespace analytics::internal {

Text AtomicText::load() const {
  std::shared_ptr<const std::string> value;
  {
    pf::MutexLock lock(mutex_);
    value = value_;
  }
  if (!value) return std::nullopt;
  return *value;
}

void AtomicText::store(Text text) {
  std::shared_ptr<const std::string> value;
  if (text) value = std::make_shared<const std::string>(std::move(*text));
  pf::MutexLock lock(mutex_);
  value_.swap(value);  // the old text is freed once the lock is released
}

}  // namespace analytics::internal
