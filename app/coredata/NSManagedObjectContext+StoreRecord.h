// The context hierarchy of the store stack.
//
//   root saving context   private queue, on the default coordinator,
//                         "BACKGROUND SAVING (ROOT)", property-object-trump merges
//   default context       main queue, child of the root, "DEFAULT"
//   per-thread contexts   private queue, children of the default context
//                         (NSManagedObjectContext+StoreThreading.h)
//
// A context's working name is kept in its user info under
// "kNSManagedObjectContextWorkingName"; a context without one reads "UNNAMED".
#pragma once

#include <string>

#include "app/coredata/StoreRecordShorthand.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/NotificationCenter.h"

namespace app {

namespace NSManagedObjectContext {

inline constexpr const char* kWorkingNameKey = "kNSManagedObjectContextWorkingName";

// Builds the root saving and default contexts on the coordinator, only when no
// default context exists yet.
void SR_initializeDefaultContextWithCoordinator(const pf::PersistentStoreCoordinatorPtr& coordinator);
// The default context (null before set-up).
pf::ManagedObjectContextPtr SR_defaultContext();
// Replaces the default context (null clears it): the old one stops observing,
// the new one is named "DEFAULT" and obtains permanent ids before each save.
void SR_setDefaultContext(pf::ManagedObjectContextPtr context);
pf::ManagedObjectContextPtr SR_rootSavingContext();
// Replaces the root saving context: the old one stops observing; the new one
// obtains permanent ids before each save, merges by property with the
// object's values winning and is named "BACKGROUND SAVING (ROOT)".
void SR_setRootSavingContext(pf::ManagedObjectContextPtr context);
// Resets the default context on the main queue (later).
void SR_resetDefaultContext();
// Clears the default and root saving contexts.
void SR_cleanUp();

// New private-queue context with neither parent nor coordinator.
pf::ManagedObjectContextPtr SR_contextWithoutParent();
// New private-queue child of the default context.
pf::ManagedObjectContextPtr SR_context();
// New private-queue child of `parent` that obtains permanent ids before saving.
pf::ManagedObjectContextPtr SR_contextWithParent(const pf::ManagedObjectContextPtr& parent);
// New main-queue context with neither parent nor coordinator.
pf::ManagedObjectContextPtr SR_newMainQueueContext();
// New private-queue context on the coordinator; null for no coordinator.
pf::ManagedObjectContextPtr SR_contextWithStoreCoordinator(
    const pf::PersistentStoreCoordinatorPtr& coordinator);

// Makes the context obtain permanent ids for its inserted objects before each
// of its saves (it observes its own will-save notification).
void SR_obtainPermanentIDsBeforeSaving(const pf::ManagedObjectContextPtr& context);
// The will-save handler of the above.
void SR_contextWillSave(const pf::ManagedObjectContextPtr& context,
                        const pf::Notification& notification);

void SR_setWorkingName(const pf::ManagedObjectContextPtr& context, const std::string& name);
// The working name, "UNNAMED" when none is set.
std::string SR_workingName(const pf::ManagedObjectContextPtr& context);
// "<NSManagedObjectContext (0x…): *** NAME ***> on *** MAIN THREAD ***" (or
// "*** BACKGROUND THREAD ***" off the main thread).
std::string SR_description(const pf::ManagedObjectContextPtr& context);
// "\n", then "- NAME (0x…) (*)\n" for the context and "- NAME (0x…) \n" for
// each parent up to the top.
std::string SR_parentChain(const pf::ManagedObjectContextPtr& context);

SR_SHORTHAND(initializeDefaultContextWithCoordinator)
SR_SHORTHAND(defaultContext)
SR_SHORTHAND(setDefaultContext)
SR_SHORTHAND(rootSavingContext)
SR_SHORTHAND(setRootSavingContext)
SR_SHORTHAND(resetDefaultContext)
SR_SHORTHAND(cleanUp)
SR_SHORTHAND(contextWithoutParent)
SR_SHORTHAND(context)
SR_SHORTHAND(contextWithParent)
SR_SHORTHAND(newMainQueueContext)
SR_SHORTHAND(contextWithStoreCoordinator)
SR_SHORTHAND(obtainPermanentIDsBeforeSaving)
SR_SHORTHAND(contextWillSave)
SR_SHORTHAND(setWorkingName)
SR_SHORTHAND(workingName)
SR_SHORTHAND(description)
SR_SHORTHAND(parentChain)

}  // namespace NSManagedObjectContext

}  // namespace app
