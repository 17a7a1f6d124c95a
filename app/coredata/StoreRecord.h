// StoreRecord — the process-wide object-store stack and the class-level
// operations of the store convenience layer: setting the stack up and tearing
// it down, its options, where errors of the whole layer go, the block-based
// save actions and the (unused) cloud set-up.
//
// The stack is one model, one coordinator over one SQLite store file, the
// coordinator's first store as the default store, a root saving context on the
// coordinator and a main-queue default context under it (see
// NSManagedObjectContext+StoreRecord.h). The operations on the object store's
// own classes live in namespaces named after those classes
// (NSPersistentStoreCoordinator::SR_coordinatorWithSqliteStoreNamed, ...), one
// header per group; CoreData+StoreRecord.h includes them all.
//
// Every operation may be called from any thread: the class-level references
// are guarded by a lock. Set-up and clean-up are meant for the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

namespace app {

class StoreRecord {
 public:
  StoreRecord() = delete;

  // ---- Set-up and tear-down ---------------------------------------------------
  // When there is no default coordinator yet: a coordinator on the SQLite store
  // of that name (a file name, or an absolute path / "file://" URL) becomes the
  // default, and the root saving and default contexts are built on it. Once a
  // default coordinator exists the call does nothing, whatever the name.
  static void setupCoreDataStackWithStoreNamed(const std::string& storeName);
  // The same with the auto-migrating options (WAL journal, migration asked for).
  static void setupCoreDataStackWithAutoMigratingSqliteStoreNamed(const std::string& storeName);
  // The same on an in-memory store.
  static void setupCoreDataStackWithInMemoryStore();
  // setupCoreDataStackWithStoreNamed with defaultStoreName().
  static void setupCoreDataStack();
  static void setupAutoMigratingCoreDataStack();
  // The main bundle's bundle name (CFBundleName) with the extension "sqlite"
  // unless it already ends with "sqlite"; "CoreDataStore.sqlite" without one.
  static std::string defaultStoreName();
  // The model resource of that file name (with its extension) becomes the
  // default model.
  static void setDefaultModelNamed(const std::string& modelFileName);
  // The merged model of the bundle that holds the class becomes the default
  // model. Every class of this app lives in the main bundle.
  static void setDefaultModelFromClass(const std::string& className);
  // cleanUpErrorHanding, then cleanUpStack.
  static void cleanUp();
  // Clears the contexts, then the default model, coordinator and store.
  static void cleanUpStack();
  // A description of the stack: model hashes, coordinator, store, default
  // context and its parent chain.
  static std::string currentStack();

  // ---- Options ------------------------------------------------------------------
  // Fill the default model from the main bundle on first read (default true).
  static bool shouldAutoCreateManagedObjectModel();
  static void setShouldAutoCreateManagedObjectModel(bool value);
  // Make a coordinator on defaultStoreName() on first read of the default
  // coordinator (default false).
  static bool shouldAutoCreateDefaultPersistentStoreCoordinator();
  static void setShouldAutoCreateDefaultPersistentStoreCoordinator(bool value);
  // Delete and recreate a store file made for another model (default false:
  // the store is left alone and the stack runs without it).
  static bool shouldDeleteStoreOnModelMismatch();
  static void setShouldDeleteStoreOnModelMismatch(bool value);

  // ---- Errors -------------------------------------------------------------------
  // The target's "action": called with the target and the error.
  using ErrorHandlerAction =
      std::function<void(const std::shared_ptr<pf::Object>& target, const pf::ErrorPtr& error)>;
  // Routes an error of the layer: nothing for no error; to the registered
  // target and action when both are set; else to defaultErrorHandler.
  static void handleErrors(const pf::ErrorPtr& error);
  // Logs the error, so that a failure of the store is never silent.
  static void defaultErrorHandler(const pf::ErrorPtr& error);
  // Keeps both (the target strongly).
  static void setErrorHandlerTarget(std::shared_ptr<pf::Object> target, ErrorHandlerAction action);
  static std::shared_ptr<pf::Object> errorHandlerTarget();
  static ErrorHandlerAction errorHandlerAction();
  // Clears the target and the action.
  static void cleanUpErrorHanding();

  // ---- Cloud --------------------------------------------------------------------
  // There is no ubiquity-container service on this platform: no container ever
  // has a cloud location, so these set-ups add the local store with the
  // auto-migrating options and leave the flag false.
  static bool isICloudEnabled();
  static void setICloudEnabled(bool enabled);
  // The bundle identifier as content name key, no path component, no completion.
  static void setupCoreDataStackWithiCloudContainer(const std::string& containerID,
                                                    const std::string& localStoreName);
  static void setupCoreDataStackWithiCloudContainer(const std::string& containerID,
                                                    const std::string& contentNameKey,
                                                    const std::string& localStoreName,
                                                    const std::string& cloudStorePathComponent);
  // The coordinator becomes the default at once and the contexts are built on
  // it; its store is added on a background queue, after which the completion
  // runs on the main queue and "kStoreRecordPSCDidCompleteiCloudSetupNotification"
  // is posted. Does not look for an existing default coordinator.
  static void setupCoreDataStackWithiCloudContainer(const std::string& containerID,
                                                    const std::string& contentNameKey,
                                                    const std::string& localStoreName,
                                                    const std::string& cloudStorePathComponent,
                                                    std::function<void()> completion);

  // ---- Save actions -------------------------------------------------------------
  // The work block gets the context it must change; it is called only when given.
  using WorkBlock = std::function<void(const pf::ManagedObjectContextPtr& localContext)>;
  using SaveCompletion = std::function<void(bool success, const pf::ErrorPtr& error)>;
  // In a new child of the default context, on its queue (later): the block,
  // then a save through to the store; the completion (when given) runs once on
  // the main queue.
  static void saveWithBlock(WorkBlock block, SaveCompletion completion);
  static void saveWithBlock(WorkBlock block);
  // The same without completion.
  static void saveInBackgroundWithBlock(WorkBlock block);
  // The same in the calling thread's context.
  static void saveUsingCurrentThreadContextWithBlock(WorkBlock block, SaveCompletion completion);
  // In a new child of the default context, waiting for the block and the save.
  static void saveWithBlockAndWait(const WorkBlock& block);
  // The same in the calling thread's context.
  static void saveUsingCurrentThreadContextWithBlockAndWait(const WorkBlock& block);
  // In a new child of the default context, on its queue: the block, a save
  // through to the store (waiting), then the completion — on that context's
  // queue, not on the main queue.
  static void saveInBackgroundWithBlock(WorkBlock block, std::function<void()> completion);
  // In the calling thread's context, on its queue: the block, then a save
  // through to the store; success calls the completion, failure the error
  // handler (both on the main queue).
  static void saveInBackgroundUsingCurrentContextWithBlock(
      WorkBlock block, std::function<void()> completion,
      std::function<void(const pf::ErrorPtr&)> errorHandler);

  // ---- Names without the prefix -------------------------------------------------
  // The operations of the layer's categories on the store's classes answer to
  // their names without "SR_" as well. Those second names are declared next to
  // each operation at compile time, so nothing is left to install at run time;
  // this records that the shorthand support is in place (once per process).
  static void swizzleShorthandMethods();
  static bool shorthandMethodsInstalled();
};

}  // namespace app
