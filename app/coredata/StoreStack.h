// StoreStack — everything the store convenience layer keeps for the whole
// process, in one object: the options, the error handler, the default model,
// coordinator and store, the root saving and default contexts, and the
// contexts handed to threads other than the main thread.
//
// The class operations of StoreRecord and the SR_ operations reach the
// process's stack through StoreStack::shared(); they add the behaviour
// (auto-creation, notifications, names), the stack only keeps the
// references. Every member may be called from any thread; one lock guards the
// state and is never held while calling out (a released reference may run a
// destructor that calls back in, so old values are handed back to the caller
// to drop).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

namespace app {

class StoreStack {
 public:
  using ErrorHandlerAction =
      std::function<void(const std::shared_ptr<pf::Object>& target, const pf::ErrorPtr& error)>;

  StoreStack() = default;
  StoreStack(const StoreStack&) = delete;
  StoreStack& operator=(const StoreStack&) = delete;

  // The process's stack, made on first use and never destroyed (work still
  // running on pool threads at exit may reach it).
  static StoreStack& shared();

  // ---- Options ----
  bool autoCreateModel() const PF_EXCLUDES(mutex_);
  void setAutoCreateModel(bool value) PF_EXCLUDES(mutex_);
  bool autoCreateCoordinator() const PF_EXCLUDES(mutex_);
  void setAutoCreateCoordinator(bool value) PF_EXCLUDES(mutex_);
  bool deleteStoreOnModelMismatch() const PF_EXCLUDES(mutex_);
  void setDeleteStoreOnModelMismatch(bool value) PF_EXCLUDES(mutex_);
  bool iCloudEnabled() const PF_EXCLUDES(mutex_);
  void setICloudEnabled(bool value) PF_EXCLUDES(mutex_);
  std::uint64_t defaultBatchSize() const PF_EXCLUDES(mutex_);
  void setDefaultBatchSize(std::uint64_t size) PF_EXCLUDES(mutex_);

  // ---- Error handler ----
  std::shared_ptr<pf::Object> errorTarget() const PF_EXCLUDES(mutex_);
  ErrorHandlerAction errorAction() const PF_EXCLUDES(mutex_);
  void setErrorHandler(std::shared_ptr<pf::Object> target, ErrorHandlerAction action)
      PF_EXCLUDES(mutex_);
  // Clears both; the old target is released after the lock.
  void clearErrorHandler() PF_EXCLUDES(mutex_);
  // Routes an error of the layer: nothing for no error; to the target and
  // action when both are set; else to logError.
  void handleError(const pf::ErrorPtr& error) PF_EXCLUDES(mutex_);
  // Logs the error, so that a failure of the store is never silent.
  static void logError(const pf::ErrorPtr& error);

  // The main bundle's bundle name (CFBundleName) with the extension "sqlite"
  // unless it already ends with "sqlite"; "CoreDataStore.sqlite" without one.
  static std::string defaultStoreName();

  // ---- Default model, coordinator and store ----
  // The exchange operations store the new reference and return the old one.
  pf::ManagedObjectModelPtr model() const PF_EXCLUDES(mutex_);
  pf::ManagedObjectModelPtr exchangeModel(pf::ManagedObjectModelPtr model) PF_EXCLUDES(mutex_);
  // Stores `model` only when there is none yet; returns the one kept.
  pf::ManagedObjectModelPtr adoptModel(pf::ManagedObjectModelPtr model) PF_EXCLUDES(mutex_);
  pf::PersistentStoreCoordinatorPtr coordinator() const PF_EXCLUDES(mutex_);
  pf::PersistentStoreCoordinatorPtr exchangeCoordinator(pf::PersistentStoreCoordinatorPtr c)
      PF_EXCLUDES(mutex_);
  pf::PersistentStorePtr store() const PF_EXCLUDES(mutex_);
  pf::PersistentStorePtr exchangeStore(pf::PersistentStorePtr store) PF_EXCLUDES(mutex_);

  // ---- Contexts ----
  pf::ManagedObjectContextPtr defaultContext() const PF_EXCLUDES(mutex_);
  pf::ManagedObjectContextPtr exchangeDefaultContext(pf::ManagedObjectContextPtr context)
      PF_EXCLUDES(mutex_);
  pf::ManagedObjectContextPtr rootSavingContext() const PF_EXCLUDES(mutex_);
  pf::ManagedObjectContextPtr exchangeRootSavingContext(pf::ManagedObjectContextPtr context)
      PF_EXCLUDES(mutex_);
  // The observer of a cloud set-up's completion (kept while no cloud is on).
  std::optional<pf::NotificationCenter::Token> takeCloudSetupObserver() PF_EXCLUDES(mutex_);
  void setCloudSetupObserver(pf::NotificationCenter::Token token) PF_EXCLUDES(mutex_);

  // The context this stack handed to the calling thread, when it is still the
  // one `kept` (the thread's own record of it): a context made before the
  // default context last changed belongs to a chain that is gone.
  bool isThreadContextCurrent(const pf::ManagedObjectContextPtr& kept) const PF_EXCLUDES(mutex_);
  // Records `context` as the calling thread's.
  void setThreadContext(const pf::ManagedObjectContextPtr& context) PF_EXCLUDES(mutex_);

 private:
  mutable pf::Mutex mutex_;
  bool autoCreateModel_ PF_GUARDED_BY(mutex_) = true;
  bool autoCreateCoordinator_ PF_GUARDED_BY(mutex_) = false;
  bool deleteStoreOnModelMismatch_ PF_GUARDED_BY(mutex_) = false;
  bool iCloudEnabled_ PF_GUARDED_BY(mutex_) = false;
  std::uint64_t defaultBatchSize_ PF_GUARDED_BY(mutex_) = 200;
  std::shared_ptr<pf::Object> errorTarget_ PF_GUARDED_BY(mutex_);
  ErrorHandlerAction errorAction_ PF_GUARDED_BY(mutex_);
  pf::ManagedObjectModelPtr model_ PF_GUARDED_BY(mutex_);
  pf::PersistentStoreCoordinatorPtr coordinator_ PF_GUARDED_BY(mutex_);
  pf::PersistentStorePtr store_ PF_GUARDED_BY(mutex_);
  pf::ManagedObjectContextPtr defaultContext_ PF_GUARDED_BY(mutex_);
  pf::ManagedObjectContextPtr rootSavingContext_ PF_GUARDED_BY(mutex_);
  std::optional<pf::NotificationCenter::Token> cloudSetupObserver_ PF_GUARDED_BY(mutex_);
  // The threads' contexts, weakly: each thread's dictionary owns its own, so
  // it ends with the thread. Cleared when the default context changes.
  std::unordered_map<std::thread::id, std::weak_ptr<pf::ManagedObjectContext>> threadContexts_
      PF_GUARDED_BY(mutex_);
};

}  // namespace app
