/*
 * Forwards calls to one process-wide run loop thread, and lets a thread flush its own loader's due
 * sends.
 */
#include "platform/net/NetworkThread.h"

#include "platform/foundation/RunLoopThread.h"
#include "platform/net/internal/Loader.h"

namespace pf::net {
namespace {

constinit SharedRunLoopThread networkThread("pf.network");

}  // namespace

RunLoop& networkRunLoop() { return networkThread.loop(); }

bool isNetworkThread() { return networkThread.isCurrent(); }

bool stopNetworkThread() { return networkThread.stop(); }

void sendStartedLoads() {
  // A thread without a loader has nothing to send.
  if (auto* loader = internal::Loader::ofCurrentThread()) loader->sendDue();
}

}  // namespace pf::net
