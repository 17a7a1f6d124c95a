#include "platform/net/NetworkThread.h"

#include "platform/foundation/RunLoopThread.h"

namespace pf::net {
namespace {

constinit SharedRunLoopThread networkThread("pf.network");

}  // namespace

RunLoop& networkRunLoop() { return networkThread.loop(); }

bool isNetworkThread() { return networkThread.isCurrent(); }

bool stopNetworkThread() { return networkThread.stop(); }

}  // namespace pf::net
