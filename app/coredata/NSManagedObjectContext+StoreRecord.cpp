/*
 * Builds and replaces the chain of contexts through which saves travel, and describes contexts for
 * logging. StoreStack holds the current default and root contexts; the setters here swap them and
 * move the observers along, ending the old context's registrations before the new one gets its
 * own. A context given to SR_obtainPermanentIDsBeforeSaving listens to its own will-save
 * notification, which leads to SR_contextWillSave. The factory functions differ in queue type, in
 * parent or coordinator, and in whether that listening is set up.
 */
#include "app/coredata/NSManagedObjectContext+StoreRecord.h"

#include <optional>

#include "app/coredata/NSManagedObjectContext+StoreObserving.h"
#include "app/coredata/NSPersistentStoreCoordinator+StoreRecord.h"
#include "app/coredata/StoreStack.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

namespace app {

namespace NSManagedObjectContext {

namespace {

// Where a context keeps the registration of its will-save observer: the
// registration ends with the context, so contexts made for one piece of work
// leave nothing behind in the notification centre.
constexpr const char* kPermanentIDsObserverKey = "StoreRecord_PermanentIDsObserver";

// Ties one observer token to an object's lifetime: destroying the object removes the observer. It
// derives from pf::Object so that a context's user info can hold it as a value.
class ObserverRegistration final : public pf::Object {
 public:
  explicit ObserverRegistration(pf::NotificationCenter::Token token) : token_(token) {}
  ~ObserverRegistration() override { pf::NotificationCenter::defaultCenter().removeObserver(token_); }

 private:
  pf::NotificationCenter::Token token_;
};

}  // namespace

void SR_initializeDefaultContextWithCoordinator(const pf::PersistentStoreCoordinatorPtr& coordinator) {
  // An existing default context makes the whole call a no-op, so a second call with another
  // coordinator changes neither context.
  if (SR_defaultContext()) return;
  auto root = SR_contextWithStoreCoordinator(coordinator);
  SR_setRootSavingContext(root);
  auto defaultContext = SR_newMainQueueContext();
  SR_setDefaultContext(defaultContext);
  // The default context gets no coordinator of its own. Its saves go up to the root, and only a
  // save of the root writes to the store.
  defaultContext->setParentContext(root);
}

pf::ManagedObjectContextPtr SR_defaultContext() { return StoreStack::shared().defaultContext(); }

void SR_setDefaultContext(pf::ManagedObjectContextPtr context) {
  auto& center = pf::NotificationCenter::defaultCenter();
  auto& stack = StoreStack::shared();
  pf::ManagedObjectContextPtr old = stack.defaultContext();
  // Taking the token out of the stack leaves none stored there, so the observer from an earlier
  // call is removed once and does not pile up with the one added below.
  std::optional<pf::NotificationCenter::Token> setupObserver = stack.takeCloudSetupObserver();
  // Removal by observer address covers whatever the old context observes, including its own
  // will-save notification.
  if (old) center.removeObserver(old.get());
  auto coordinator = NSPersistentStoreCoordinator::SR_defaultStoreCoordinator();
  if (setupObserver) center.removeObserver(*setupObserver);
  // Read once, so that the stop step for the old context and the choice of branch for the new one
  // follow the same answer.
  bool cloud = StoreStack::shared().iCloudEnabled();
  if (cloud && old) SR_stopObservingiCloudChangesInCoordinator(old, coordinator);

  old = stack.exchangeDefaultContext(context);
  if (context) {
    SR_setWorkingName(context, "DEFAULT");
    SR_obtainPermanentIDsBeforeSaving(context);
  }

  if (cloud) {
    if (context) SR_observeiCloudChangesInCoordinator(context, coordinator);
  } else {
    // Once a cloud set-up completes, the default context of that moment starts
    // following the coordinator's cloud imports.
    std::weak_ptr<pf::PersistentStoreCoordinator> weakCoordinator = coordinator;
    // The null sender accepts the notification from any object, and the main queue is where the
    // handler runs. The coordinator is held weakly so that waiting for a set-up does not keep it
    // alive.
    auto token = center.addObserverForName(
        NSPersistentStoreCoordinator::kStoreRecordPSCDidCompleteiCloudSetupNotification, nullptr,
        pf::dispatch::mainQueue(), [weakCoordinator](const pf::Notification&) {
          // The default context is looked up when the handler runs; capturing the `context`
          // argument instead would also keep it alive through the registration.
          auto current = SR_defaultContext();
          auto observed = weakCoordinator.lock();
          if (current && observed) SR_observeiCloudChangesInCoordinator(current, observed);
        });
    // Stored so that the next SR_setDefaultContext can find this observer and remove it.
    stack.setCloudSetupObserver(token);
  }
}

pf::ManagedObjectContextPtr SR_rootSavingContext() { return StoreStack::shared().rootSavingContext(); }

void SR_setRootSavingContext(pf::ManagedObjectContextPtr context) {
  auto& stack = StoreStack::shared();
  if (auto old = stack.rootSavingContext()) {
    pf::NotificationCenter::defaultCenter().removeObserver(old.get());
  }
  stack.exchangeRootSavingContext(context);
  // Null only clears the root; the set-up below needs a context.
  if (!context) return;
  SR_obtainPermanentIDsBeforeSaving(context);
  // On a conflict the values changed in this context win over those in the store, property by
  // property, so a save does not fail for that reason.
  context->setMergePolicy(pf::MergePolicy::MergeByPropertyObjectTrump);
  SR_setWorkingName(context, "BACKGROUND SAVING (ROOT)");
}

void SR_resetDefaultContext() {
  auto context = SR_defaultContext();
  if (!context) return;
  // The block owns the context it was given, so it resets the one that was default at the time of
  // the call, even if another has replaced it by the time the main queue gets there.
  pf::dispatch::async(pf::dispatch::mainQueue(), [context] { context->reset(); });
}

void SR_cleanUp() {
  // The child is cleared before its parent, the reverse of the order in which they were built.
  SR_setDefaultContext(nullptr);
  SR_setRootSavingContext(nullptr);
}

pf::ManagedObjectContextPtr SR_contextWithoutParent() {
  return pf::ManagedObjectContext::create(pf::ConcurrencyType::PrivateQueue);
}

pf::ManagedObjectContextPtr SR_context() {
  auto context = SR_contextWithoutParent();
  // Without a default context the parent is null. Unlike SR_contextWithParent, this function does
  // not arrange for permanent ids before a save.
  context->setParentContext(SR_defaultContext());
  return context;
}

pf::ManagedObjectContextPtr SR_contextWithParent(const pf::ManagedObjectContextPtr& parent) {
  auto context = SR_contextWithoutParent();
  context->setParentContext(parent);
  SR_obtainPermanentIDsBeforeSaving(context);
  return context;
}

pf::ManagedObjectContextPtr SR_newMainQueueContext() {
  return pf::ManagedObjectContext::create(pf::ConcurrencyType::MainQueue);
}

pf::ManagedObjectContextPtr SR_contextWithStoreCoordinator(
    const pf::PersistentStoreCoordinatorPtr& coordinator) {
  if (!coordinator) return nullptr;
  auto context = SR_contextWithoutParent();
  // A private-queue context may only be used on its own queue. Waiting makes the capture by
  // reference valid and ensures the coordinator is set before the context is returned.
  context->performAndWait([&] { context->setPersistentStoreCoordinator(coordinator); });
  return context;
}

void SR_obtainPermanentIDsBeforeSaving(const pf::ManagedObjectContextPtr& context) {
  if (!context) return;
  // With a strong capture the notification centre would keep the context alive; its user info
  // would then never be released, and the registration stored there would never end.
  std::weak_ptr<pf::ManagedObjectContext> weak = context;
  // The context is both observer and sender, so saves of other contexts do not reach this handler.
  auto token = pf::NotificationCenter::defaultCenter().addObserver(
      context.get(), pf::kManagedObjectContextWillSaveNotification, context.get(),
      [weak](const pf::Notification& notification) {
        if (auto saving = weak.lock()) SR_contextWillSave(saving, notification);
      });
  // A second registration replaces the first (whose registration then ends).
  context->userInfo().set(kPermanentIDsObserverKey,
                          pf::Value(std::shared_ptr<pf::Object>(
                              std::make_shared<ObserverRegistration>(token))));
}

void SR_contextWillSave(const pf::ManagedObjectContextPtr& context,
                        const pf::Notification& /*notification*/) {
  if (!context) return;
  auto inserted = context->insertedObjects();
  // Inserted objects are the ones that still have temporary ids; a save with only updates or
  // deletions needs no work here.
  if (inserted.empty()) return;
  pf::ErrorPtr error;
  // A failure is reported to the stack's error handler and goes no further: this handler returns
  // nothing that would stop the save.
  if (!context->obtainPermanentIDsForObjects(inserted, &error)) StoreStack::shared().handleError(error);
}

void SR_setWorkingName(const pf::ManagedObjectContextPtr& context, const std::string& name) {
  if (!context) return;
  context->userInfo().set(kWorkingNameKey, name);
}

std::string SR_workingName(const pf::ManagedObjectContextPtr& context) {
  if (!context) return "UNNAMED";
  pf::Value name = context->userInfo().get(kWorkingNameKey);
  // A value under the key that is not a string counts as no name.
  return name.isString() ? name.string() : std::string("UNNAMED");
}

std::string SR_description(const pf::ManagedObjectContextPtr& context) {
  if (!context) return "(null)";
  std::string name = pf::text::format("*** %s ***", SR_workingName(context).c_str());
  // This is the thread that asks for the description, not the context's queue: the default context
  // described from a worker thread reads "*** DEFAULT ***" and "*** BACKGROUND THREAD ***".
  const char* thread =
      pf::RunLoop::isMainThread() ? "*** MAIN THREAD ***" : "*** BACKGROUND THREAD ***";
  return pf::text::format("<%s (%p): %s> on %s", context->className().c_str(),
                          static_cast<const void*>(context.get()), name.c_str(), thread);
}

std::string SR_parentChain(const pf::ManagedObjectContextPtr& context) {
  std::string chain = "\n";
  // For a context from SR_context in a complete stack the lines read UNNAMED, DEFAULT, BACKGROUND
  // SAVING (ROOT), with "(*)" on the first only. A null context gives just the leading line break.
  for (auto current = context; current; current = current->parentContext()) {
    chain += pf::text::format("- %s (%p) %s\n", SR_workingName(current).c_str(),
                              static_cast<const void*>(current.get()),
                              current == context ? "(*)" : "");
  }
  return chain;
}

}  // namespace NSManagedObjectContext

}  // namespace app
