/*
 * Carries saved changes from one context into another through the notification centre. Each
 * registration uses the merging context's address as the observer and the saving context or the
 * coordinator as the sender, and the stop functions must name the same pair to end it. A did-save
 * notification is merged either on the thread that delivers it or on the main thread, while a
 * cloud import is merged on the context's own queue and then announced with a notification of its
 * own.
 */
#include "app/coredata/NSManagedObjectContext+StoreObserving.h"
#include "app/coredata/StoreStack.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace app {

namespace NSManagedObjectContext {

namespace {

// `context` merges every save of `otherContext` through `merge`; the
// registration holds `context` weakly.
void observeSaves(const pf::ManagedObjectContextPtr& context,
                  const pf::ManagedObjectContextPtr& otherContext,
                  void (*merge)(const pf::ManagedObjectContextPtr&, const pf::Notification&)) {
  // Both ends are required: one is the observer under which the registration is later removed, the
  // other restricts it to a single sender.
  if (!context || !otherContext) return;
  // A strong pointer in the handler would let the notification centre keep the context alive for
  // as long as the registration exists.
  std::weak_ptr<pf::ManagedObjectContext> weak = context;
  pf::NotificationCenter::defaultCenter().addObserver(
      context.get(), pf::kManagedObjectContextDidSaveNotification, otherContext.get(),
      [weak, merge](const pf::Notification& notification) {
        // lock() holds the context for the length of the merge; once the context is gone, the
        // handler does nothing.
        if (auto merging = weak.lock()) merge(merging, notification);
      });
}

}  // namespace

void SR_observeContext(const pf::ManagedObjectContextPtr& context,
                       const pf::ManagedObjectContextPtr& otherContext) {
  observeSaves(context, otherContext, &SR_mergeChangesFromNotification);
}

void SR_observeContextOnMainThread(const pf::ManagedObjectContextPtr& context,
                                   const pf::ManagedObjectContextPtr& otherContext) {
  observeSaves(context, otherContext, &SR_mergeChangesOnMainThread);
}

void SR_stopObservingContext(const pf::ManagedObjectContextPtr& context,
                             const pf::ManagedObjectContextPtr& otherContext) {
  if (!context || !otherContext) return;
  // The merge function is not part of what identifies a registration, so this call ends those made
  // by SR_observeContext and by SR_observeContextOnMainThread alike.
  pf::NotificationCenter::defaultCenter().removeObserver(
      context.get(), pf::kManagedObjectContextDidSaveNotification, otherContext.get());
}

void SR_mergeChangesFromNotification(const pf::ManagedObjectContextPtr& context,
                                     const pf::Notification& notification) {
  if (!context) return;
  context->mergeChangesFromContextDidSave(notification.userInfo);
}

void SR_mergeChangesOnMainThread(const pf::ManagedObjectContextPtr& context,
                                 const pf::Notification& notification) {
  if (!context) return;
  // On the main thread the merge must be called directly: a synchronous dispatch to the main queue
  // from there would wait for itself and never return.
  if (pf::RunLoop::isMainThread()) {
    SR_mergeChangesFromNotification(context, notification);
  } else {
    // Capturing by reference is valid only because sync returns after the block has run. An
    // asynchronous dispatch would need copies of both arguments.
    pf::dispatch::sync(pf::dispatch::mainQueue(),
                       [&] { SR_mergeChangesFromNotification(context, notification); });
  }
}

void SR_observeiCloudChangesInCoordinator(const pf::ManagedObjectContextPtr& context,
                                          const pf::PersistentStoreCoordinatorPtr& coordinator) {
  // With cloud storage disabled nothing is registered, and the caller is not told.
  if (!StoreStack::shared().iCloudEnabled() || !context || !coordinator) return;
  std::weak_ptr<pf::ManagedObjectContext> weak = context;
  pf::NotificationCenter::defaultCenter().addObserver(
      context.get(), pf::kPersistentStoreDidImportUbiquitousContentChangesNotification,
      coordinator.get(), [weak](const pf::Notification& notification) {
        if (auto merging = weak.lock()) SR_mergeChangesFromiCloud(merging, notification);
      });
}

void SR_stopObservingiCloudChangesInCoordinator(
    const pf::ManagedObjectContextPtr& context,
    const pf::PersistentStoreCoordinatorPtr& coordinator) {
  if (!StoreStack::shared().iCloudEnabled() || !context || !coordinator) return;
  pf::NotificationCenter::defaultCenter().removeObserver(
      context.get(), pf::kPersistentStoreDidImportUbiquitousContentChangesNotification,
      coordinator.get());
}

void SR_mergeChangesFromiCloud(const pf::ManagedObjectContextPtr& context,
                               const pf::Notification& notification) {
  if (!context) return;
  // perform returns before the block has run, so the block holds its own copies: the shared
  // pointer keeps the context alive until then, and the notification outlasts the caller's
  // reference.
  context->perform([context, notification] {
    context->mergeChangesFromContextDidSave(notification.userInfo);
    // Posted after the merge, in the same block, so listeners find the imported changes already in
    // the context. They receive the import's user info unchanged.
    pf::NotificationCenter::defaultCenter().post(kStoreRecordDidMergeChangesFromiCloudNotification,
                                                 context.get(), notification.userInfo);
  });
}

}  // namespace NSManagedObjectContext

}  // namespace app
