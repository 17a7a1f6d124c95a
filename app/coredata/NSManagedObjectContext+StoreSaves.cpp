#include "app/coredata/NSManagedObjectContext+StoreSaves.h"

#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "app/coredata/StoreStack.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace app {

namespace NSManagedObjectContext {

namespace {

// Completions always run later, on the main queue.
void complete(const SaveCompletion& completion, bool success, const pf::ErrorPtr& error) {
  if (!completion) return;
  pf::dispatch::async(pf::dispatch::mainQueue(),
                      [completion, success, error] { completion(success, error); });
}

// True when a save step of `context` and the saves it continues with reach
// no code but the store's own: no one else hears the contexts' will-save or
// did-save notifications (each context's own permanent-id handler is
// registered under the context itself), and a failure would reach no error
// handler. Such a step needs a main-queue context's turn, not the main
// thread itself.
bool chainSavesQuietly(const pf::ManagedObjectContextPtr& context) {
  if (StoreStack::shared().errorTarget()) return false;
  auto& center = pf::NotificationCenter::defaultCenter();
  auto quiet = [&](const pf::ManagedObjectContextPtr& c) {
    return !center.hasObserverOtherThan(pf::kManagedObjectContextWillSaveNotification, c.get(),
                                        c.get()) &&
           !center.hasObserver(pf::kManagedObjectContextDidSaveNotification, c.get());
  };
  int depth = 0;
  for (auto c = context; c && depth < 64; c = c->parentContext(), ++depth) {
    if (!quiet(c)) return false;
  }
  auto root = SR_rootSavingContext();
  return !root || quiet(root);
}

}  // namespace

void SR_saveWithOptions(const pf::ManagedObjectContextPtr& context, unsigned options,
                        SaveCompletion completion) {
  if (!context || !context->hasChanges()) {
    complete(completion, false, nullptr);
    return;
  }
  auto step = [context, options, completion] {
    pf::ErrorPtr error;
    if (!context->save(&error)) {
      StoreStack::shared().handleError(error);
      complete(completion, false, error);
      return;
    }
    auto parent = context->parentContext();
    if (context == SR_defaultContext() && SR_rootSavingContext()) {
      // The default context always continues to the store.
      SR_saveWithOptions(SR_rootSavingContext(), SaveSynchronously, completion);
    } else if ((options & SaveParentContexts) && parent) {
      SR_saveWithOptions(parent, SaveParentContexts | SaveSynchronously, completion);
    } else {
      complete(completion, true, nullptr);
    }
  };
  if (options & SaveSynchronously) {
    // From a background thread, a main-queue context's step (the default
    // context's, in a background save to the store) may run on the calling
    // thread while the main thread is held idle, without waking it. Whether
    // the chain saves quietly is asked once the main thread is held, so no
    // observer it registers can come in between.
    if (context->concurrencyType() == pf::ConcurrencyType::MainQueue && !pf::RunLoop::isMainThread()) {
      context->performAndWaitOffMainThread(step, [&] { return chainSavesQuietly(context); });
    } else {
      context->performAndWait(step);
    }
  } else {
    context->perform(step);
  }
}

void SR_saveOnlySelfWithCompletion(const pf::ManagedObjectContextPtr& context,
                                   SaveCompletion completion) {
  SR_saveWithOptions(context, SaveOptionNone, std::move(completion));
}

void SR_saveOnlySelfAndWait(const pf::ManagedObjectContextPtr& context) {
  SR_saveWithOptions(context, SaveSynchronously);
}

void SR_saveToPersistentStoreWithCompletion(const pf::ManagedObjectContextPtr& context,
                                            SaveCompletion completion) {
  SR_saveWithOptions(context, SaveParentContexts, std::move(completion));
}

void SR_saveToPersistentStoreAndWait(const pf::ManagedObjectContextPtr& context) {
  SR_saveWithOptions(context, SaveParentContexts | SaveSynchronously);
}

void SR_save(const pf::ManagedObjectContextPtr& context) { SR_saveToPersistentStoreAndWait(context); }

void SR_saveWithErrorCallback(const pf::ManagedObjectContextPtr& context,
                              std::function<void(const pf::ErrorPtr&)> errorCallback) {
  SR_saveWithOptions(context, SaveParentContexts | SaveSynchronously,
                     [errorCallback](bool success, const pf::ErrorPtr& error) {
                       if (!success && errorCallback) errorCallback(error);
                     });
}

void SR_saveInBackgroundCompletion(const pf::ManagedObjectContextPtr& context,
                                   std::function<void()> completion) {
  SR_saveOnlySelfWithCompletion(context, [completion](bool success, const pf::ErrorPtr&) {
    if (success && completion) completion();
  });
}

void SR_saveInBackgroundErrorHandler(const pf::ManagedObjectContextPtr& context,
                                     std::function<void(const pf::ErrorPtr&)> errorHandler) {
  SR_saveOnlySelfWithCompletion(context, [errorHandler](bool success, const pf::ErrorPtr& error) {
    if (!success && errorHandler) errorHandler(error);
  });
}

void SR_saveInBackgroundErrorHandler(const pf::ManagedObjectContextPtr& context,
                                     std::function<void(const pf::ErrorPtr&)> errorHandler,
                                     std::function<void()> completion) {
  SR_saveOnlySelfWithCompletion(
      context, [errorHandler, completion](bool success, const pf::ErrorPtr& error) {
        if (success) {
          if (completion) completion();
        } else if (errorHandler) {
          errorHandler(error);
        }
      });
}

void SR_saveNestedContexts(const pf::ManagedObjectContextPtr& context) {
  SR_saveToPersistentStoreWithCompletion(context, nullptr);
}

void SR_saveNestedContextsErrorHandler(const pf::ManagedObjectContextPtr& context,
                                       std::function<void(const pf::ErrorPtr&)> errorHandler) {
  SR_saveNestedContextsErrorHandler(context, std::move(errorHandler), nullptr);
}

void SR_saveNestedContextsErrorHandler(const pf::ManagedObjectContextPtr& context,
                                       std::function<void(const pf::ErrorPtr&)> errorHandler,
                                       std::function<void()> completion) {
  SR_saveToPersistentStoreWithCompletion(
      context, [errorHandler, completion](bool success, const pf::ErrorPtr& error) {
        if (success) {
          if (completion) completion();
        } else if (errorHandler) {
          errorHandler(error);
        }
      });
}

}  // namespace NSManagedObjectContext

}  // namespace app
