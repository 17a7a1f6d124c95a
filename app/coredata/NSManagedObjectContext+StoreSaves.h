// Saving a context, and with it (as asked) its parents up to the store.
//
// The save chain: a context without changes saves nothing and reports false
// (no error) to the completion. Otherwise the context saves on its own queue
// (waiting when asked); a failure goes to StoreRecord::handleErrors and to the
// completion with false. After the default context the root saving context is
// always saved too (synchronously), whatever was asked; after any other
// context its parent is saved (synchronously, with its parents) when the
// parent option is set. The completion is called exactly once, by the last
// context of the chain, always later on the main queue.
#pragma once

#include <functional>

#include "app/coredata/StoreRecordShorthand.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Error.h"

namespace app {

namespace NSManagedObjectContext {

// Save options, a bit set.
enum SaveOptions : unsigned {
  SaveOptionNone = 0,
  SaveParentContexts = 1,  // save the parent contexts too
  SaveSynchronously = 2,   // wait until the save has run
};

using SaveCompletion = std::function<void(bool success, const pf::ErrorPtr& error)>;

void SR_saveWithOptions(const pf::ManagedObjectContextPtr& context, unsigned options,
                        SaveCompletion completion = nullptr);
// Options 0.
void SR_saveOnlySelfWithCompletion(const pf::ManagedObjectContextPtr& context,
                                   SaveCompletion completion);
// Options 2, no completion.
void SR_saveOnlySelfAndWait(const pf::ManagedObjectContextPtr& context);
// Options 1.
void SR_saveToPersistentStoreWithCompletion(const pf::ManagedObjectContextPtr& context,
                                            SaveCompletion completion);
// Options 3, no completion: the changes are in the store when it returns
// (unless a save failed).
void SR_saveToPersistentStoreAndWait(const pf::ManagedObjectContextPtr& context);
// SR_saveToPersistentStoreAndWait.
void SR_save(const pf::ManagedObjectContextPtr& context);
// Options 3; the callback gets the error when the save did not succeed (no
// error when there was nothing to save).
void SR_saveWithErrorCallback(const pf::ManagedObjectContextPtr& context,
                              std::function<void(const pf::ErrorPtr&)> errorCallback);
// Options 0; the block is called when the save succeeded.
void SR_saveInBackgroundCompletion(const pf::ManagedObjectContextPtr& context,
                                   std::function<void()> completion);
// Options 0; the handler gets the error when the save did not succeed.
void SR_saveInBackgroundErrorHandler(const pf::ManagedObjectContextPtr& context,
                                     std::function<void(const pf::ErrorPtr&)> errorHandler);
void SR_saveInBackgroundErrorHandler(const pf::ManagedObjectContextPtr& context,
                                     std::function<void(const pf::ErrorPtr&)> errorHandler,
                                     std::function<void()> completion);
// Options 1, no completion.
void SR_saveNestedContexts(const pf::ManagedObjectContextPtr& context);
// Options 1; success: the completion, otherwise the error handler.
void SR_saveNestedContextsErrorHandler(const pf::ManagedObjectContextPtr& context,
                                       std::function<void(const pf::ErrorPtr&)> errorHandler);
void SR_saveNestedContextsErrorHandler(const pf::ManagedObjectContextPtr& context,
                                       std::function<void(const pf::ErrorPtr&)> errorHandler,
                                       std::function<void()> completion);

SR_SHORTHAND(saveWithOptions)
SR_SHORTHAND(saveOnlySelfWithCompletion)
SR_SHORTHAND(saveOnlySelfAndWait)
SR_SHORTHAND(saveToPersistentStoreWithCompletion)
SR_SHORTHAND(saveToPersistentStoreAndWait)
SR_SHORTHAND(save)
SR_SHORTHAND(saveWithErrorCallback)
SR_SHORTHAND(saveInBackgroundCompletion)
SR_SHORTHAND(saveInBackgroundErrorHandler)
SR_SHORTHAND(saveNestedContexts)
SR_SHORTHAND(saveNestedContextsErrorHandler)

}  // namespace NSManagedObjectContext

}  // namespace app
