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

// Sends now the loads started on the calling thread's loop during the block
// it is running, rather than on the loop's next turn (which would cost each
// load a pass of the loop and its poll). For a block the loop runs from its
// queue, after it has started its loads: a load's first callbacks may come
// before this returns, so never from inside a load's own callback or under
// a lock those callbacks take.
void sendStartedLoads();

}  // namespace pf::net
