// Contexts that take in what other contexts saved.
#pragma once

#include "app/coredata/StoreRecordShorthand.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/NotificationCenter.h"

namespace app {

namespace NSManagedObjectContext {

// Posted (object: the merging context) after changes imported from the cloud
// were merged.
inline constexpr const char* kStoreRecordDidMergeChangesFromiCloudNotification =
    "kStoreRecordDidMergeChangesFromiCloudNotification";

// The context merges the other context's saves (on the saving thread).
void SR_observeContext(const pf::ManagedObjectContextPtr& context,
                       const pf::ManagedObjectContextPtr& otherContext);
// The same, merging on the main thread.
void SR_observeContextOnMainThread(const pf::ManagedObjectContextPtr& context,
                                   const pf::ManagedObjectContextPtr& otherContext);
void SR_stopObservingContext(const pf::ManagedObjectContextPtr& context,
                             const pf::ManagedObjectContextPtr& otherContext);
// Merges the changes that a did-save notification carries.
void SR_mergeChangesFromNotification(const pf::ManagedObjectContextPtr& context,
                                     const pf::Notification& notification);
// The same on the main thread; from another thread it waits until the merge
// has run there.
void SR_mergeChangesOnMainThread(const pf::ManagedObjectContextPtr& context,
                                 const pf::Notification& notification);
// Only while cloud storage is enabled: observe / stop observing the
// coordinator's imports of cloud changes.
void SR_observeiCloudChangesInCoordinator(const pf::ManagedObjectContextPtr& context,
                                          const pf::PersistentStoreCoordinatorPtr& coordinator);
void SR_stopObservingiCloudChangesInCoordinator(
    const pf::ManagedObjectContextPtr& context,
    const pf::PersistentStoreCoordinatorPtr& coordinator);
// On the context's queue: merges, then posts
// "kStoreRecordDidMergeChangesFromiCloudNotification".
void SR_mergeChangesFromiCloud(const pf::ManagedObjectContextPtr& context,
                               const pf::Notification& notification);

SR_SHORTHAND(observeContext)
SR_SHORTHAND(observeContextOnMainThread)
SR_SHORTHAND(stopObservingContext)
SR_SHORTHAND(mergeChangesFromNotification)
SR_SHORTHAND(mergeChangesOnMainThread)
SR_SHORTHAND(observeiCloudChangesInCoordinator)
SR_SHORTHAND(stopObservingiCloudChangesInCoordinator)
SR_SHORTHAND(mergeChangesFromiCloud)

}  // namespace NSManagedObjectContext

}  // namespace app
