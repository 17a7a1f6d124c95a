/*
 * Ends a debug process that touches the UI from another thread; with NDEBUG defined the body is
 * empty.
 */
#include "platform/uikit/MainThread.h"

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/RunLoop.h"

namespace pf {

void assertMainThread([[maybe_unused]] const char* operation) {
#ifndef NDEBUG
  if (!RunLoop::isMainThread()) {
    std::fprintf(stderr, "UI operation off the main thread: %s\n", operation);
    std::abort();
  }
#endif
}

}  // namespace pf
