// The SDK keeps its process-wide state (registered app id, conversation
// account, cached device facts, the web authorisation flow, the statistics
// key) in one runtime object. resetRuntime() drops it and starts afresh, as
// a new process would; for tests and demo drivers (main thread).
#pragma once

namespace yoowa {

void resetRuntime();

}  // namespace yoowa
