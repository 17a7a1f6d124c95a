#include "platform/jsc/internal/Sanitizers.h"

#include <stdlib.h>

// GCC tells a ThreadSanitizer build by __SANITIZE_THREAD__, clang only by
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define PF_JSC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PF_JSC_THREAD_SANITIZER 1
#endif
#endif

namespace pf::jsc_internal {

#if defined(PF_JSC_THREAD_SANITIZER)

namespace {

// The engine stops other threads with a signal (to scan the web thread's
// stack when its collector runs while the web thread is idle, and to stop
// running script for traps) and waits for the stopped thread's handler to
// answer. ThreadSanitizer holds asynchronous signals back while a thread
// blocks inside a library it ignores (the engine, below), so that handler
// never runs and both threads wait for ever. Under it the engine is told to
// use SIGSYS for stopping threads, a signal ThreadSanitizer delivers at once,
// to poll for traps instead of signalling, and to collect on the web thread.
// The engine reads these settings from the environment when it starts; they
// are set before main, while the process has one thread, and a value the
// caller set is kept.
__attribute__((constructor)) void configureEngineForThreadSanitizer() {
  setenv("JSC_SIGNAL_FOR_GC", "31", 0);  // SIGSYS
  setenv("JSC_usePollingTraps", "1", 0);
  setenv("JSC_useConcurrentGC", "0", 0);
}

}  // namespace

#endif

void adaptEngineToSanitizers() {
  // Nothing to do once the engine runs; calling this keeps this unit (the
  // settings above and the suppressions below) in every program that uses
  // the engine.
}

}  // namespace pf::jsc_internal

// The suppressions for the engine are among the process-wide ones in
// platform/foundation/SanitizerHooks.cpp.
