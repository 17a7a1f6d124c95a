// The library's threads and queues, parts of the current HTRuntime (the
// thread starts on first use and runs until the app host stops it before
// exit, through http::stopNetworkThread()): the network thread "HTNetworking"
// with its run loop, on which every connection of the library is scheduled
// and called back, and the queues and groups the operations finish through.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace http::internal {

// The network thread's loop (the thread starts on first use).
pf::RunLoop& networkRunLoop();
bool isNetworkThread();
// Stops "HTNetworking" once its current work is done and joins it (nothing
// when it never started). False when it did not end in time.
bool stopNetworkThread();
// Queues `fn` onto the network thread in `modes`, never waiting for it.
void performOnNetworkThread(std::function<void()> fn, const std::set<std::string>& modes);

// The group the connection operations' completion blocks run in, and the
// concurrent queue "com.htnetworking.networking.operation.queue".
pf::dispatch::Group& connectionCompletionGroup();
const pf::dispatch::QueuePtr& connectionOperationQueue();
// The concurrent queue "com.htnetworking.networking.http-request.processing"
// on which replies are turned into objects, and the HTTP completion group.
const pf::dispatch::QueuePtr& httpRequestProcessingQueue();
pf::dispatch::Group& httpRequestCompletionGroup();

}  // namespace http::internal
