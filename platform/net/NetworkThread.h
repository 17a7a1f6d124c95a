// The network thread: one process-wide thread, named "pf.network", that runs
// its run loop until the app host stops it before exit. The synchronous send, the
// asynchronous send and every URL session load on it; a connection may be
// scheduled on it or on any other thread's loop.
#pragma once

#include "platform/foundation/RunLoop.h"

namespace pf::net {

// The thread's loop (the thread starts on first use).
RunLoop& networkRunLoop();
bool isNetworkThread();
// Stops the thread once its current work is done and joins it (nothing when
// it never started); work queued afterwards never runs. False when it did
// not end in time.
bool stopNetworkThread();

}  // namespace pf::net
