/*
 * Gives the app a single static front to the Core Data stack: set-up and tear-down, options, error
 * handling and saving. The code here keeps no state of its own but passes calls on to StoreStack
 * and to the operations on models, coordinators, stores and contexts. A set-up makes a
 * coordinator, makes it the default and then builds the default context on it; the model has to be
 * chosen before that, since a coordinator takes its model when it is made. The save methods pick a
 * context, run the caller's block on that context's queue and save the changes through the parent
 * contexts to the store.
 */
#include "app/coredata/StoreRecord.h"

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "app/coredata/NSManagedObjectModel+StoreRecord.h"
#include "app/coredata/NSPersistentStore+StoreRecord.h"
#include "app/coredata/NSPersistentStoreCoordinator+StoreRecord.h"
#include "app/coredata/StoreStack.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace app {


// ---- Set-up and tear-down ------------------------------------------------------------

void StoreRecord::setupCoreDataStackWithStoreNamed(const std::string& storeName) {
  // A second set-up changes nothing until cleanUpStack has run. The look-up itself makes a
  // coordinator on the default store name when the auto-create option is on, so storeName is used
  // only with that option off.
  if (NSPersistentStoreCoordinator::SR_defaultStoreCoordinator()) return;
  auto coordinator = NSPersistentStoreCoordinator::SR_coordinatorWithSqliteStoreNamed(storeName);
  // The default is set before the context is built, and this step also picks the default
  // persistent store. Both steps run even if the store could not be added; the error has then gone
  // to the handler.
  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(coordinator);
  NSManagedObjectContext::SR_initializeDefaultContextWithCoordinator(coordinator);
}

void StoreRecord::setupCoreDataStackWithAutoMigratingSqliteStoreNamed(
    const std::string& storeName) {
  if (NSPersistentStoreCoordinator::SR_defaultStoreCoordinator()) return;
  auto coordinator =
      NSPersistentStoreCoordinator::SR_coordinatorWithAutoMigratingSqliteStoreNamed(storeName);
  // If the first try to add the store failed, the later one works on this same coordinator, so
  // neither the default nor the context built on it has to be replaced.
  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(coordinator);
  NSManagedObjectContext::SR_initializeDefaultContextWithCoordinator(coordinator);
}

void StoreRecord::setupCoreDataStackWithInMemoryStore() {
  if (NSPersistentStoreCoordinator::SR_defaultStoreCoordinator()) return;
  // Nothing reaches the disk: the objects last only as long as this coordinator and its store.
  auto coordinator = NSPersistentStoreCoordinator::SR_coordinatorWithInMemoryStore();
  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(coordinator);
  NSManagedObjectContext::SR_initializeDefaultContextWithCoordinator(coordinator);
}

void StoreRecord::setupCoreDataStack() { setupCoreDataStackWithStoreNamed(defaultStoreName()); }

void StoreRecord::setupAutoMigratingCoreDataStack() {
  setupCoreDataStackWithAutoMigratingSqliteStoreNamed(defaultStoreName());
}

std::string StoreRecord::defaultStoreName() {
  return StoreStack::defaultStoreName();
}

void StoreRecord::setDefaultModelNamed(const std::string& modelFileName) {
  // Call this before the set-up, as a coordinator that already exists keeps the model it was made
  // with.
  NSManagedObjectModel::SR_setDefaultManagedObjectModel(
      NSManagedObjectModel::SR_managedObjectModelNamed(modelFileName));
}

void StoreRecord::setDefaultModelFromClass(const std::string& /*className*/) {
  // The class name plays no part in the choice: the model is the one merged from the main bundle.
  NSManagedObjectModel::SR_setDefaultManagedObjectModel(
      NSManagedObjectModel::SR_mergedObjectModelFromMainBundle());
}

void StoreRecord::cleanUp() {
  // The handler goes first, so an error raised while the stack is taken down no longer reaches the
  // app's own target.
  cleanUpErrorHanding();
  cleanUpStack();
}

void StoreRecord::cleanUpStack() {
  // The contexts are cleaned up before the coordinator they work on is let go.
  NSManagedObjectContext::SR_cleanUp();
  NSManagedObjectModel::SR_setDefaultManagedObjectModel(nullptr);
  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(nullptr);
  // Needed as a step of its own, because setting a null coordinator does not touch the default
  // store. If the old store stayed, the next set-up would find a default in place and not put its
  // own store there.
  NSPersistentStore::SR_setDefaultPersistentStore(nullptr);
}

std::string StoreRecord::currentStack() {
  auto model = NSManagedObjectModel::SR_defaultManagedObjectModel();
  // This is more than a look: with the auto-create option on and no coordinator set, asking for
  // the default one makes it and opens the default store.
  auto coordinator = NSPersistentStoreCoordinator::SR_defaultStoreCoordinator();
  auto store = NSPersistentStore::SR_defaultPersistentStore();
  auto context = NSManagedObjectContext::SR_defaultContext();
  const std::string none = "(null)";
  std::string text = "Current Default Core Data Stack: ---- \n";
  text += "Model:           " + (model ? model->entityVersionHashesByName().description() : none) +
          "\n";
  text += "Coordinator:     " + (coordinator ? coordinator->description() : none) + "\n";
  text += "Store:           " + (store ? store->description() : none) + "\n";
  text += "Default Context: " +
          (context ? NSManagedObjectContext::SR_description(context) : none) + "\n";
  text += "Context Chain:   \n" +
          (context ? NSManagedObjectContext::SR_parentChain(context) : none) + "\n";
  return text;
}

// ---- Options ---------------------------------------------------------------------------

bool StoreRecord::shouldAutoCreateManagedObjectModel() {
  return StoreStack::shared().autoCreateModel();
}

void StoreRecord::setShouldAutoCreateManagedObjectModel(bool value) {
  StoreStack::shared().setAutoCreateModel(value);
}

bool StoreRecord::shouldAutoCreateDefaultPersistentStoreCoordinator() {
  return StoreStack::shared().autoCreateCoordinator();
}

// When this is on, the first request for the default coordinator makes one. That includes the
// check at the start of the local set-up methods, which then return early.
void StoreRecord::setShouldAutoCreateDefaultPersistentStoreCoordinator(bool value) {
  StoreStack::shared().setAutoCreateCoordinator(value);
}

bool StoreRecord::shouldDeleteStoreOnModelMismatch() {
  return StoreStack::shared().deleteStoreOnModelMismatch();
}

// With this on, a store made for another model is deleted along with its journal files and
// replaced by an empty one, so its data is lost. The option is read when a store fails to open, so
// set it before the set-up.
void StoreRecord::setShouldDeleteStoreOnModelMismatch(bool value) {
  StoreStack::shared().setDeleteStoreOnModelMismatch(value);
}

// ---- Errors --------------------------------------------------------------------------------

void StoreRecord::handleErrors(const pf::ErrorPtr& error) {
  StoreStack::shared().handleError(error);
}

// Goes straight to StoreStack's logging instead of through handleError, the way handleErrors
// takes.
void StoreRecord::defaultErrorHandler(const pf::ErrorPtr& error) {
  StoreStack::logError(error);
}

// Errors are also raised from the background queue of the cloud set-up, so an action should not
// count on being called on the main thread.
void StoreRecord::setErrorHandlerTarget(std::shared_ptr<pf::Object> target,
                                        ErrorHandlerAction action) {
  StoreStack::shared().setErrorHandler(std::move(target), std::move(action));
}

std::shared_ptr<pf::Object> StoreRecord::errorHandlerTarget() {
  return StoreStack::shared().errorTarget();
}

StoreRecord::ErrorHandlerAction StoreRecord::errorHandlerAction() {
  return StoreStack::shared().errorAction();
}

void StoreRecord::cleanUpErrorHanding() {
  StoreStack::shared().clearErrorHandler();
}

// ---- Cloud ----------------------------------------------------------------------------------

bool StoreRecord::isICloudEnabled() {
  return StoreStack::shared().iCloudEnabled();
}

// The cloud set-up overwrites this flag from its background queue, according to whether it got a
// URL for the container.
void StoreRecord::setICloudEnabled(bool enabled) {
  StoreStack::shared().setICloudEnabled(enabled);
}

void StoreRecord::setupCoreDataStackWithiCloudContainer(const std::string& containerID,
                                                        const std::string& localStoreName) {
  // The bundle identifier serves as the content name, and the empty path component means that the
  // container's URL is used as it is.
  setupCoreDataStackWithiCloudContainer(containerID, pf::Bundle::main().bundleIdentifier(),
                                        localStoreName, "", nullptr);
}

void StoreRecord::setupCoreDataStackWithiCloudContainer(const std::string& containerID,
                                                        const std::string& contentNameKey,
                                                        const std::string& localStoreName,
                                                        const std::string& cloudStorePathComponent) {
  setupCoreDataStackWithiCloudContainer(containerID, contentNameKey, localStoreName,
                                        cloudStorePathComponent, nullptr);
}

void StoreRecord::setupCoreDataStackWithiCloudContainer(const std::string& containerID,
                                                        const std::string& contentNameKey,
                                                        const std::string& localStoreName,
                                                        const std::string& cloudStorePathComponent,
                                                        std::function<void()> completion) {
  // Unlike the local set-ups, this one does not check for an existing default coordinator but
  // replaces it.
  auto coordinator = NSPersistentStoreCoordinator::SR_coordinatorWithiCloudContainerID(
      containerID, contentNameKey, localStoreName, cloudStorePathComponent, std::move(completion));
  NSPersistentStoreCoordinator::SR_setDefaultStoreCoordinator(coordinator);
  // The context is built while the store may still be on its way. Fetches should wait for the
  // completion or the notification that follows it.
  NSManagedObjectContext::SR_initializeDefaultContextWithCoordinator(coordinator);
}

// ---- Save actions ------------------------------------------------------------------------------

void StoreRecord::saveWithBlock(WorkBlock block, SaveCompletion completion) {
  // The block works in a fresh child of the default context, so its changes stay apart from the
  // default context until the save pushes them up.
  auto context = NSManagedObjectContext::SR_contextWithParent(NSManagedObjectContext::SR_defaultContext());
  // The closure owns the context and both callbacks, since this method can return before the block
  // has run.
  context->perform([context, block = std::move(block), completion = std::move(completion)] {
    if (block) block(context);
    // Saving a child alone would only move its changes into its parent. SaveParentContexts carries
    // them on up to the store, and SaveSynchronously keeps the whole save inside this queued
    // block. A null block still leads to the save and its completion.
    NSManagedObjectContext::SR_saveWithOptions(
        context, NSManagedObjectContext::SaveParentContexts | NSManagedObjectContext::SaveSynchronously,
        completion);
  });
}

void StoreRecord::saveWithBlock(WorkBlock block) { saveWithBlock(std::move(block), nullptr); }

void StoreRecord::saveInBackgroundWithBlock(WorkBlock block) {
  saveWithBlock(std::move(block), nullptr);
}

void StoreRecord::saveUsingCurrentThreadContextWithBlock(WorkBlock block,
                                                         SaveCompletion completion) {
  // Here no child is made: the block sees the objects the thread already works with, and changes
  // that were pending in this context before the call are saved along with the block's own.
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  // Without a context neither the block nor the completion is called.
  if (!context) return;
  context->perform([context, block = std::move(block), completion = std::move(completion)] {
    if (block) block(context);
    NSManagedObjectContext::SR_saveWithOptions(
        context, NSManagedObjectContext::SaveParentContexts | NSManagedObjectContext::SaveSynchronously,
        completion);
  });
}

void StoreRecord::saveWithBlockAndWait(const WorkBlock& block) {
  auto context = NSManagedObjectContext::SR_contextWithParent(NSManagedObjectContext::SR_defaultContext());
  // Capturing by reference works because performAndWait returns only after the closure has run;
  // with perform the references could outlive this call.
  context->performAndWait([&] {
    if (block) block(context);
    // The synchronous flag is what makes the wait cover the save as well as the block, so the
    // caller can go on with the save finished.
    NSManagedObjectContext::SR_saveWithOptions(
        context, NSManagedObjectContext::SaveParentContexts | NSManagedObjectContext::SaveSynchronously);
  });
}

void StoreRecord::saveUsingCurrentThreadContextWithBlockAndWait(const WorkBlock& block) {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  if (!context) return;
  // Waits like saveWithBlockAndWait, but saves the thread's own context, including what was
  // already pending there.
  context->performAndWait([&] {
    if (block) block(context);
    NSManagedObjectContext::SR_saveWithOptions(
        context, NSManagedObjectContext::SaveParentContexts | NSManagedObjectContext::SaveSynchronously);
  });
}

void StoreRecord::saveInBackgroundWithBlock(WorkBlock block, std::function<void()> completion) {
  auto context = NSManagedObjectContext::SR_contextWithParent(NSManagedObjectContext::SR_defaultContext());
  context->perform([context, block = std::move(block), completion = std::move(completion)] {
    if (block) block(context);
    // The save blocks this queue, so the completion below comes after it. It takes no arguments
    // and is called whether or not the save succeeded.
    NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
    // Runs on the context's queue, so work that needs the main thread has to be sent there by the
    // completion itself.
    if (completion) completion();
  });
}

void StoreRecord::saveInBackgroundUsingCurrentContextWithBlock(
    WorkBlock block, std::function<void()> completion,
    std::function<void(const pf::ErrorPtr&)> errorHandler) {
  auto context = NSManagedObjectContext::SR_contextForCurrentThread();
  if (!context) return;
  context->perform([context, block = std::move(block), completion = std::move(completion),
                    errorHandler = std::move(errorHandler)] {
    if (block) block(context);
    NSManagedObjectContext::SR_saveToPersistentStoreWithCompletion(
        context, [completion, errorHandler](bool success, const pf::ErrorPtr& error) {
          if (success) {
            if (completion) completion();
          } else if (errorHandler) {
            errorHandler(error);
          }
        });
  });
}

// ---- Names without the prefix ---------------------------------------------------------------------

// The short names are declared next to the SR_ operations at compile time, so
// they are in place from the start.
void StoreRecord::swizzleShorthandMethods() {}

// A constant, as there is no installing step whose outcome could differ.
bool StoreRecord::shorthandMethodsInstalled() { return true; }

}  // namespace app
