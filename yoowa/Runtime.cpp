/*
 * Keeps the one shared Runtime behind a mutex, made by the first runtime() call and again by the
 * first after a reset; a reference taken before a reset must not be used after it.
 */
#include "yoowa/YWRuntime.h"
#include "yoowa/YWStat.h"
#include "yoowa/internal/Runtime.h"
#include "platform/foundation/NoDestructor.h"

namespace yoowa {
namespace {

struct Holder {
  pf::Mutex mutex;
  std::unique_ptr<Runtime> instance PF_GUARDED_BY(mutex);
};

Holder& holder() {
  static pf::NoDestructor<Holder> h;
  return *h;
}

}  // namespace

Runtime& runtime() {
  Holder& h = holder();
  pf::MutexLock lock(h.mutex);
  if (!h.instance) h.instance = std::make_unique<Runtime>();
  return *h.instance;
}

void resetRuntime() {
  Holder& h = holder();
  // Declared outside the locked block, so the old Runtime is destroyed with the mutex free.
  std::unique_ptr<Runtime> old;
  {
    pf::MutexLock lock(h.mutex);
    old = std::move(h.instance);
  }
  if (old && old->backgroundObserverAdded) {
    pf::NotificationCenter::defaultCenter().removeObserver(old->backgroundToken);
  }
}

}  // namespace yoowa
