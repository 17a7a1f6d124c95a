/*
 * Holds the references and options of the one stack behind short locked accessors, so callers on
 * different threads each get their own copy of a shared pointer or flag. Replacing a reference
 * swaps it under the lock and hands the old one back, which lets its release happen after the lock
 * is gone. Errors take a different path: the handler is copied out first and then called unlocked.
 * Contexts handed to threads are tracked weakly by thread id, and replacing the default context
 * empties that table, so a thread's context counts as current only if it was recorded since.
 */
#include "app/coredata/StoreStack.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace app {

// The local static is initialised once even when several threads make the first call together.
StoreStack& StoreStack::shared() {
  static auto* stack = new StoreStack;
  return *stack;
}

// ---- Options ----

bool StoreStack::autoCreateModel() const {
  pf::MutexLock lock(mutex_);
  return autoCreateModel_;
}

void StoreStack::setAutoCreateModel(bool value) {
  pf::MutexLock lock(mutex_);
  autoCreateModel_ = value;
}

bool StoreStack::autoCreateCoordinator() const {
  pf::MutexLock lock(mutex_);
  return autoCreateCoordinator_;
}

void StoreStack::setAutoCreateCoordinator(bool value) {
  pf::MutexLock lock(mutex_);
  autoCreateCoordinator_ = value;
}

bool StoreStack::deleteStoreOnModelMismatch() const {
  pf::MutexLock lock(mutex_);
  return deleteStoreOnModelMismatch_;
}

void StoreStack::setDeleteStoreOnModelMismatch(bool value) {
  pf::MutexLock lock(mutex_);
  deleteStoreOnModelMismatch_ = value;
}

bool StoreStack::iCloudEnabled() const {
  pf::MutexLock lock(mutex_);
  return iCloudEnabled_;
}

void StoreStack::setICloudEnabled(bool value) {
  pf::MutexLock lock(mutex_);
  iCloudEnabled_ = value;
}

std::uint64_t StoreStack::defaultBatchSize() const {
  pf::MutexLock lock(mutex_);
  return defaultBatchSize_;
}

void StoreStack::setDefaultBatchSize(std::uint64_t value) {
  pf::MutexLock lock(mutex_);
  defaultBatchSize_ = value;
}

// ---- Error handler ----

std::shared_ptr<pf::Object> StoreStack::errorTarget() const {
  pf::MutexLock lock(mutex_);
  return errorTarget_;
}

StoreStack::ErrorHandlerAction StoreStack::errorAction() const {
  pf::MutexLock lock(mutex_);
  return errorAction_;
}

void StoreStack::setErrorHandler(std::shared_ptr<pf::Object> target, ErrorHandlerAction action) {
  pf::MutexLock lock(mutex_);
  std::swap(errorTarget_, target);
  std::swap(errorAction_, action);
  // The old ones are released when the arguments go, after the lock.
}

// Going through the setter lets the old target and action die as its parameters, outside the lock.
void StoreStack::clearErrorHandler() { setErrorHandler(nullptr, nullptr); }

void StoreStack::handleError(const pf::ErrorPtr& error) {
  if (!error) return;
  // The local copies keep the target alive during the call, and with no lock held the action may
  // itself change the handler.
  auto target = errorTarget();
  auto action = errorAction();
  if (target && action) {
    action(target, error);
  } else {
    logError(error);
  }
}

void StoreStack::logError(const pf::ErrorPtr& error) {
  if (!error) return;
  pf::log("StoreRecord error: " + error->description());
}

std::string StoreStack::defaultStoreName() {
  // A missing or non-text entry fails isString and takes the fallback name.
  pf::Value bundleName = pf::Bundle::main().objectForInfoDictionaryKey("CFBundleName");
  std::string name = bundleName.isString() && !bundleName.string().empty()
                         ? bundleName.string()
                         : std::string("CoreDataStore.sqlite");
  // The test ignores the dot: "Shop" becomes "Shop.sqlite", while "Shopsqlite" stays as it is.
  if (!pf::text::endsWith(name, "sqlite")) name += ".sqlite";
  return name;
}

// ---- Default model, coordinator and store ----

pf::ManagedObjectModelPtr StoreStack::model() const {
  pf::MutexLock lock(mutex_);
  return model_;
}

// Passing null clears the model and returns the last one.
pf::ManagedObjectModelPtr StoreStack::exchangeModel(pf::ManagedObjectModelPtr value) {
  pf::MutexLock lock(mutex_);
  std::swap(model_, value);
  return value;
}

pf::PersistentStoreCoordinatorPtr StoreStack::coordinator() const {
  pf::MutexLock lock(mutex_);
  return coordinator_;
}

// Swaps this reference alone; the store and the contexts stay until they are exchanged themselves.
pf::PersistentStoreCoordinatorPtr StoreStack::exchangeCoordinator(pf::PersistentStoreCoordinatorPtr value) {
  pf::MutexLock lock(mutex_);
  std::swap(coordinator_, value);
  return value;
}

pf::PersistentStorePtr StoreStack::store() const {
  pf::MutexLock lock(mutex_);
  return store_;
}

pf::PersistentStorePtr StoreStack::exchangeStore(pf::PersistentStorePtr value) {
  pf::MutexLock lock(mutex_);
  std::swap(store_, value);
  return value;
}

pf::ManagedObjectContextPtr StoreStack::rootSavingContext() const {
  pf::MutexLock lock(mutex_);
  return rootSavingContext_;
}

pf::ManagedObjectContextPtr StoreStack::exchangeRootSavingContext(pf::ManagedObjectContextPtr value) {
  pf::MutexLock lock(mutex_);
  std::swap(rootSavingContext_, value);
  return value;
}
pf::ManagedObjectModelPtr StoreStack::adoptModel(pf::ManagedObjectModelPtr model) {
  pf::MutexLock lock(mutex_);
  // Test and assignment share one lock, so threads racing to supply a model all get the first
  // non-null one back.
  if (!model_) model_ = std::move(model);
  return model_;
}

// ---- Contexts ----

pf::ManagedObjectContextPtr StoreStack::defaultContext() const {
  pf::MutexLock lock(mutex_);
  return defaultContext_;
}

pf::ManagedObjectContextPtr StoreStack::exchangeDefaultContext(pf::ManagedObjectContextPtr context) {
  pf::MutexLock lock(mutex_);
  // After the swap, the parameter holds the old context, so setting the same context again leaves
  // the threads' entries in place.
  std::swap(defaultContext_, context);
  // The threads' contexts were children of the old default context.
  if (context != defaultContext_) threadContexts_.clear();
  return context;
}

// Reading and clearing under one lock gives a token to one caller only; later calls get nullopt
// until another is set.
std::optional<pf::NotificationCenter::Token> StoreStack::takeCloudSetupObserver() {
  pf::MutexLock lock(mutex_);
  auto token = cloudSetupObserver_;
  cloudSetupObserver_.reset();
  return token;
}

// An earlier token is overwritten without being returned, so take it first if it is still needed.
void StoreStack::setCloudSetupObserver(pf::NotificationCenter::Token token) {
  pf::MutexLock lock(mutex_);
  cloudSetupObserver_ = token;
}

bool StoreStack::isThreadContextCurrent(const pf::ManagedObjectContextPtr& kept) const {
  // Without this test, a null argument would equal the null that an expired entry yields and pass
  // as current.
  if (!kept) return false;
  pf::MutexLock lock(mutex_);
  auto found = threadContexts_.find(std::this_thread::get_id());
  return found != threadContexts_.end() && found->second.lock() == kept;
}

void StoreStack::setThreadContext(const pf::ManagedObjectContextPtr& context) {
  pf::MutexLock lock(mutex_);
  // Entries of threads that have ended (their dictionaries released the
  // context) go when the table has grown.
  if (threadContexts_.size() >= 64) {
    // With 64 entries of which 10 have expired, 54 remain before the new one is added; live
    // entries are kept, so 64 is no upper limit.
    std::erase_if(threadContexts_, [](const auto& entry) { return entry.second.expired(); });
  }
  // Replaces whatever this thread id had before, including an entry left by an ended thread whose
  // id was reused.
  threadContexts_[std::this_thread::get_id()] = context;
}

}  // namespace app
