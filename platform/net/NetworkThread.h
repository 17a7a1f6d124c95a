// The network thread: one process-wide thread, named "pf.network", that runs
// its run loop for the life of the process. The synchronous send, the
// asynchronous send and every URL session load on it; a connection may be
// scheduled on it or on any other thread's loop.
#pragma once

#include "platform/foundation/RunLoop.h"

namespace pf::net {

// The thread's loop (the thread starts on first use).
RunLoop& networkRunLoop();
bool isNetworkThread();

}  // namespace pf::net
