// What the session managers and their task delegates share: the process-wide
// queues and group, and the posting of task notifications.
#pragma once

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

namespace http::internal {

// Serial: every manager's task creation, one at a time.
pf::dispatch::QueuePtr sessionCreationQueue();
// Concurrent: response serialisation of completed tasks.
pf::dispatch::QueuePtr sessionProcessingQueue();
// The completion group of managers that have none of their own.
pf::dispatch::Group sessionCompletionGroup();

// Posts `name` with the task as object on the main queue, asynchronously.
// `userInfo` (a dictionary, or nil for none) gets the task's request URL
// text under pf::net::kNetworkingOperationRequestURLKey when there is one.
void postTaskNotification(const char* name, const pf::net::URLSessionTaskPtr& task, pf::Value userInfo);

}  // namespace http::internal
