#include "app/coredata/NSManagedObjectContext+StoreThreading.h"

#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace NSManagedObjectContext {

pf::ManagedObjectContextPtr SR_contextForCurrentThread() {
  if (pf::RunLoop::isMainThread()) return SR_defaultContext();
  pf::Value threadDictionary = pf::dispatch::threadDictionary();
  if (auto kept = threadDictionary.get(kThreadContextKey).objectAs<pf::ManagedObjectContext>()) {
    return kept;
  }
  auto defaultContext = SR_defaultContext();
  auto context = SR_contextWithParent(defaultContext);
  // A context without a parent is not kept: the thread would be stuck with it
  // once the stack is set up.
  if (defaultContext) {
    threadDictionary.set(kThreadContextKey,
                         pf::Value(std::static_pointer_cast<pf::Object>(context)));
  }
  return context;
}

void SR_resetContextForCurrentThread() {
  if (auto context = SR_contextForCurrentThread()) context->reset();
}

}  // namespace NSManagedObjectContext
