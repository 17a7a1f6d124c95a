#include "app/coredata/NSManagedObjectContext+StoreThreading.h"

#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "app/coredata/StoreStack.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace app {

namespace NSManagedObjectContext {

pf::ManagedObjectContextPtr SR_contextForCurrentThread() {
  if (pf::RunLoop::isMainThread()) return SR_defaultContext();
  pf::Value threadDictionary = pf::dispatch::threadDictionary();
  auto& stack = StoreStack::shared();
  // A thread keeps its context only while the default context it was made
  // under is still the default: after a clean-up or a new set-up, a context of
  // the old chain would save into a store that is gone.
  auto kept = threadDictionary.get(kThreadContextKey).objectAs<pf::ManagedObjectContext>();
  if (kept && stack.isThreadContextCurrent(kept)) return kept;
  auto defaultContext = SR_defaultContext();
  auto context = SR_contextWithParent(defaultContext);
  // A context without a parent is not kept: the thread would be stuck with it
  // once the stack is set up.
  if (defaultContext) {
    threadDictionary.set(kThreadContextKey,
                         pf::Value(std::static_pointer_cast<pf::Object>(context)));
    stack.setThreadContext(context);
  }
  return context;
}

void SR_resetContextForCurrentThread() {
  if (auto context = SR_contextForCurrentThread()) context->reset();
}

}  // namespace NSManagedObjectContext

}  // namespace app
