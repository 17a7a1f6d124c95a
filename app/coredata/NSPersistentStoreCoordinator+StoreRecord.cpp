/*
 * Makes persistent store coordinators on the default object model, adds SQLite or in-memory stores
 * to them and keeps one coordinator in StoreStack as the shared default. The SQLite paths end in
 * SR_addSqliteStoreNamed, which turns the name or URL into a path, makes the directory and opens
 * the store. A failed add goes to StoreStack's error handler and the coordinator is returned all
 * the same, so a caller has to look at persistentStores() to learn whether it has a store. The
 * cloud set-up does its adding on a background queue, so its coordinator is handed out before the
 * store is in place.
 */
#include "app/coredata/NSPersistentStoreCoordinator+StoreRecord.h"

#include "app/coredata/NSDictionary+Merging.h"
#include "app/coredata/NSManagedObjectModel+StoreRecord.h"
#include "app/coredata/NSPersistentStore+StoreRecord.h"
#include "app/coredata/StoreStack.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

namespace app {

namespace NSPersistentStoreCoordinator {

namespace {

// The value of one hex digit in either case ('b' gives 11), or -1 for another character, which
// tells pathOfLocation to keep the '%' as plain text.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a "file://" URL (percent escapes decoded); other texts unchanged.
std::string pathOfLocation(const std::string& location) {
  const std::string scheme = "file://";
  if (!pf::text::startsWith(location, scheme)) return location;
  std::string rest = location.substr(scheme.size());
  if (pf::text::startsWith(rest, "localhost/")) rest = rest.substr(9);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An escape needs two more characters: a "%" or "%2" at the very end is copied as it stands,
    // and so is one followed by something other than hex digits.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      int hi = hexDigit(rest[i + 1]);
      int lo = hexDigit(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%20" gives 2 * 16 + 0 = 32, a space. The result is not scanned again, so "%2541"
        // becomes "%41" and not "A".
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    path += rest[i];
  }
  return path;
}

// A store is named by a file name, or given by its location: an absolute path
// or a file URL.
bool isLocation(const std::string& storeName) {
  return pf::text::startsWith(storeName, "/") || pf::text::startsWith(storeName, "file://");
}

// A store file made for another model (or one that would need migrating from a
// model nobody has).
bool isModelMismatch(const pf::ErrorPtr& error) {
  // A true result can lead to the store being deleted, so the test is narrow: a null error,
  // another domain or another Core Data code all count as no mismatch. The domain is compared as
  // well because error codes have a meaning only within their domain.
  return error && error->domain() == pf::CoreDataError::kDomain &&
         (error->code() == pf::CoreDataError::PersistentStoreIncompatibleVersionHash ||
          error->code() == pf::CoreDataError::MigrationMissingSourceModel);
}

// The store file and every file SQLite keeps beside it: the rollback journal
// (the store keeps one where the home has no file locks), the WAL and its
// index. A journal left behind would be played into the new, empty store. The
// journals go first, so that a removal cut short never leaves a journal
// without its store.
void removeStoreFiles(const std::string& path) {
  // The suffix is put after the full file name, as SQLite does it: "/a/S.sqlite-wal" for
  // "/a/S.sqlite". The empty suffix, last in the list, stands for the store itself.
  for (const char* suffix : {"-journal", "-wal", "-shm", ""}) {
    std::string file = path + suffix;
    if (pf::FileManager::fileExists(file)) pf::FileManager::removeItem(file);
  }
}

// The default model is read at this moment, so a model chosen later does not reach a coordinator
// that was made earlier.
pf::PersistentStoreCoordinatorPtr newCoordinator() {
  return pf::PersistentStoreCoordinator::create(NSManagedObjectModel::SR_defaultManagedObjectModel());
}

}  // namespace

// ---- The default coordinator ------------------------------------------------------------

pf::PersistentStoreCoordinatorPtr SR_defaultStoreCoordinator() {
  auto& stack = StoreStack::shared();
  if (auto coordinator = stack.coordinator()) return coordinator;
  // With the option off, null means that no stack has been set up; the local set-up methods of
  // StoreRecord rely on this answer to go ahead.
  if (!StoreStack::shared().autoCreateCoordinator()) return nullptr;
  auto made = SR_newPersistentStoreCoordinator();
  if (auto coordinator = stack.coordinator()) return coordinator;  // another thread was first
  // Goes through the setter and not straight to StoreStack, so that the new coordinator's store
  // can become the default persistent store too.
  SR_setDefaultStoreCoordinator(made);
  return made;
}

void SR_setDefaultStoreCoordinator(pf::PersistentStoreCoordinatorPtr coordinator) {
  auto old = StoreStack::shared().exchangeCoordinator(coordinator);
  // Clearing the default coordinator leaves the default persistent store as it was; whoever tears
  // the stack down has to clear that one separately.
  if (!coordinator) return;
  auto stores = coordinator->persistentStores();
  if (!stores.empty() && !NSPersistentStore::SR_defaultPersistentStore()) {
    NSPersistentStore::SR_setDefaultPersistentStore(stores.front());
  }
}

// ---- New coordinators ----------------------------------------------------------------------

pf::PersistentStoreCoordinatorPtr SR_coordinatorWithSqliteStoreNamed(const std::string& storeName) {
  return SR_coordinatorWithSqliteStoreNamed(storeName, pf::Value());
}

pf::PersistentStoreCoordinatorPtr SR_coordinatorWithSqliteStoreNamed(const std::string& storeName,
                                                                     const pf::Value& options) {
  auto coordinator = newCoordinator();
  SR_addSqliteStoreNamed(coordinator, storeName, options);
  return coordinator;
}

pf::PersistentStoreCoordinatorPtr SR_coordinatorWithPersistentStore(
    const pf::PersistentStorePtr& store) {
  auto coordinator = newCoordinator();
  // The URL may be a path or a file URL, as both count as locations. A null store or an empty URL
  // gives a coordinator without a store, and nothing is reported.
  if (store && !store->URL().empty()) SR_addSqliteStoreNamed(coordinator, store->URL(), pf::Value());
  return coordinator;
}

pf::PersistentStoreCoordinatorPtr SR_coordinatorWithAutoMigratingSqliteStoreNamed(
    const std::string& storeName) {
  auto coordinator = newCoordinator();
  SR_addAutoMigratingSqliteStoreNamed(coordinator, storeName);
  if (coordinator->persistentStores().empty()) {
    // One more try a little later, on the run loop of the thread that asked.
    pf::RunLoop::current().perform(
        [coordinator, storeName] { SR_addAutoMigratingSqliteStoreNamed(coordinator, storeName); },
        0.5);
  }
  return coordinator;
}

pf::PersistentStoreCoordinatorPtr SR_coordinatorWithInMemoryStore() {
  auto coordinator = newCoordinator();
  SR_addInMemoryStore(coordinator);
  return coordinator;
}

pf::PersistentStoreCoordinatorPtr SR_newPersistentStoreCoordinator() {
  return SR_coordinatorWithSqliteStoreNamed(StoreStack::defaultStoreName());
}

pf::PersistentStoreCoordinatorPtr SR_coordinatorWithiCloudContainerID(
    const std::string& containerID, const std::string& contentNameKey,
    const std::string& localStoreName, const std::string& cloudStorePathComponent,
    std::function<void()> completion) {
  auto coordinator = newCoordinator();
  SR_addiCloudContainerID(coordinator, containerID, contentNameKey, localStoreName,
                          cloudStorePathComponent, std::move(completion));
  return coordinator;
}

pf::PersistentStoreCoordinatorPtr SR_coordinatorWithiCloudContainerID(
    const std::string& containerID, const std::string& contentNameKey,
    const std::string& localStoreName, const std::string& cloudStorePathComponent) {
  return SR_coordinatorWithiCloudContainerID(containerID, contentNameKey, localStoreName,
                                             cloudStorePathComponent, nullptr);
}

// Inferring a mapping model only has an effect together with automatic migration, so the two are
// set as a pair. WAL mode is why "-wal" and "-shm" files can lie beside the store.
pf::Value SR_autoMigrationOptions() {
  return pf::Value::dictionary({
      {pf::kMigratePersistentStoresAutomaticallyOption, true},
      {pf::kInferMappingModelAutomaticallyOption, true},
      {pf::kSQLitePragmasOption, pf::Value::dictionary({{"journal_mode", "WAL"}})},
  });
}

// ---- Adding stores -------------------------------------------------------------------------------

pf::PersistentStorePtr SR_addSqliteStoreNamed(const pf::PersistentStoreCoordinatorPtr& coordinator,
                                              const std::string& storeName,
                                              const pf::Value& options) {
  if (!coordinator) return nullptr;
  std::string location = isLocation(storeName) ? pathOfLocation(storeName)
                                               : NSPersistentStore::SR_urlForStoreName(storeName);
  SR_createPathToStoreFileIfNeccessary(coordinator, location);

  pf::ErrorPtr error;
  auto store = coordinator->addPersistentStore(pf::kSQLiteStoreType, "", location, options, &error);
  // Files are deleted only when the app has opted in and the error is a model mismatch; after any
  // other failure the data stays on disk. The second try runs once and deletes nothing more.
  if (!store && StoreStack::shared().deleteStoreOnModelMismatch() && isModelMismatch(error)) {
    removeStoreFiles(location);
    pf::ErrorPtr secondError;
    store = coordinator->addPersistentStore(pf::kSQLiteStoreType, "", location, options,
                                            &secondError);
    // The handler must hear why the second try failed, not about the mismatch that was already
    // dealt with.
    error = store ? nullptr : secondError;
  }
  // Every failure is reported, the model mismatch included: a stack that runs
  // without its store must not go unnoticed.
  if (!store) StoreStack::shared().handleError(error);
  return store;
}

pf::PersistentStorePtr SR_addAutoMigratingSqliteStoreNamed(
    const pf::PersistentStoreCoordinatorPtr& coordinator, const std::string& storeName) {
  return SR_addSqliteStoreNamed(coordinator, storeName, SR_autoMigrationOptions());
}

pf::PersistentStorePtr SR_addInMemoryStore(const pf::PersistentStoreCoordinatorPtr& coordinator) {
  if (!coordinator) return nullptr;
  pf::ErrorPtr error;
  // An in-memory store has no file, so there is no location to resolve, no directory to make and
  // no mismatch to recover from.
  auto store = coordinator->addPersistentStore(pf::kInMemoryStoreType, "", "", pf::Value(), &error);
  if (!store) StoreStack::shared().handleError(error);
  return store;
}

void SR_createPathToStoreFileIfNeccessary(const pf::PersistentStoreCoordinatorPtr& /*coordinator*/,
                                          const std::string& storeLocation) {
  std::string directory = pf::FileManager::deletingLastPathComponent(pathOfLocation(storeLocation));
  if (directory.empty()) return;
  pf::ErrorPtr error;
  // A failure is reported but not returned, so SR_addSqliteStoreNamed still tries to add the store
  // and may report a second error.
  if (!pf::FileManager::createDirectory(directory, true, &error)) StoreStack::shared().handleError(error);
}

void SR_addiCloudContainerID(const pf::PersistentStoreCoordinatorPtr& coordinator,
                             const std::string& containerID, const std::string& contentNameKey,
                             const std::string& localStoreName,
                             const std::string& cloudStorePathComponent,
                             std::function<void()> completion) {
  if (!coordinator) return;
  // Captures by value: the caller's strings may be gone by the time the block runs, and the shared
  // pointer keeps the coordinator alive.
  pf::dispatch::async(pf::dispatch::globalQueue(pf::dispatch::Priority::Default), [=] {
    std::string cloudURL = NSPersistentStore::SR_cloudURLForUbiqutiousContainer(containerID);
    // The component is joined only to a real container URL, because an empty cloudURL is the sign
    // for "no container" in the steps below.
    if (!cloudURL.empty() && !cloudStorePathComponent.empty()) {
      cloudURL = pf::FileManager::joinPath(cloudURL, cloudStorePathComponent);
    }
    StoreStack::shared().setICloudEnabled(!cloudURL.empty());
    pf::Value options = SR_autoMigrationOptions();
    // Without a container the store is still added, as a purely local one with the migration
    // options.
    if (!cloudURL.empty()) {
      options = NSDictionary::SR_dictionaryByMergingDictionary(
          options, pf::Value::dictionary({{pf::kPersistentStoreUbiquitousContentNameKey, contentNameKey},
                                          {pf::kPersistentStoreUbiquitousContentURLKey, cloudURL}}));
    }
    // The coordinator has already been given to the caller, and contexts may be using it on other
    // threads while the store is added.
    coordinator->lock();
    SR_addSqliteStoreNamed(coordinator, localStoreName, options);
    coordinator->unlock();
    pf::dispatch::async(pf::dispatch::mainQueue(), [coordinator, completion] {
      // When the coordinator was made the default it may not have had a store yet, so the choice
      // of the default persistent store is made up for here, before the completion can ask for it.
      auto stores = coordinator->persistentStores();
      if (!NSPersistentStore::SR_defaultPersistentStore() && !stores.empty()) {
        NSPersistentStore::SR_setDefaultPersistentStore(stores.front());
      }
      // The completion and the notification come after a failed add too; they mean that the set-up
      // has ended, not that a store exists.
      if (completion) completion();
      pf::NotificationCenter::defaultCenter().post(
          kStoreRecordPSCDidCompleteiCloudSetupNotification);
    });
  });
}

void SR_addiCloudContainerID(const pf::PersistentStoreCoordinatorPtr& coordinator,
                             const std::string& containerID, const std::string& contentNameKey,
                             const std::string& localStoreName,
                             const std::string& cloudStorePathComponent) {
  SR_addiCloudContainerID(coordinator, containerID, contentNameKey, localStoreName,
                          cloudStorePathComponent, nullptr);
}

}  // namespace NSPersistentStoreCoordinator

}  // namespace app
