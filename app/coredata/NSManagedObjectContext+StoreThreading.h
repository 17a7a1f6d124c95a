// The calling thread's context: the default context on the main thread; on
// any other thread a private-queue child of the default context made on the
// thread's first request and kept for the thread's life in its thread
// dictionary under "StoreRecord_NSManagedObjectContextForThreadKey".
//
// Such a context belongs to its thread. It keeps the parent it was made with,
// even when the default context changes later. Before the stack is set up
// there is no default context: a thread then gets a new context without a
// parent on every request, and none is kept, so that the thread finds a proper
// child once the stack exists.
#pragma once

#include "app/coredata/StoreRecordShorthand.h"
#include "platform/coredata/ManagedObjectContext.h"

namespace app {

namespace NSManagedObjectContext {

inline constexpr const char* kThreadContextKey = "StoreRecord_NSManagedObjectContextForThreadKey";

pf::ManagedObjectContextPtr SR_contextForCurrentThread();
// Resets the calling thread's context.
void SR_resetContextForCurrentThread();

SR_SHORTHAND(contextForCurrentThread)
SR_SHORTHAND(resetContextForCurrentThread)

}  // namespace NSManagedObjectContext

}  // namespace app
