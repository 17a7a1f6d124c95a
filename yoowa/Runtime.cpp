#include "yoowa/YWRuntime.h"
#include "yoowa/internal/Runtime.h"

namespace yoowa {
namespace {

std::unique_ptr<Runtime>& holder() {
  static std::unique_ptr<Runtime> instance;
  return instance;
}

}  // namespace

Runtime& runtime() {
  auto& h = holder();
  if (!h) h = std::make_unique<Runtime>();
  return *h;
}

void resetRuntime() {
  auto& h = holder();
  if (h && h->backgroundObserverAdded) {
    pf::NotificationCenter::defaultCenter().removeObserver(h->backgroundToken);
  }
  h.reset();
}

}  // namespace yoowa
