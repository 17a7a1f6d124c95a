// Coordinators of the store stack: the default one, and new ones on an SQLite
// store file or an in-memory store, all on the default model.
//
// A store is named by a file name (located with NSPersistentStore::
// SR_urlForStoreName) or given by its location: an absolute path or a
// "file://" URL.
#pragma once

#include <functional>
#include <string>

#include "app/coredata/StoreRecordShorthand.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Value.h"

namespace app {

namespace NSPersistentStoreCoordinator {

// ---- The default coordinator ----------------------------------------------------
// The default coordinator; when none is set and the auto-create option is on,
// SR_newPersistentStoreCoordinator becomes the default first.
pf::PersistentStoreCoordinatorPtr SR_defaultStoreCoordinator();
// Replaces the default; when the new one has a store and no default persistent
// store is set, its first store becomes the default persistent store.
void SR_setDefaultStoreCoordinator(pf::PersistentStoreCoordinatorPtr coordinator);

// ---- New coordinators -----------------------------------------------------------
// A new coordinator on the default model with the SQLite store of that name
// added (no options). Returned even when the store could not be added (it then
// has no store). Every call makes a new, independent coordinator.
pf::PersistentStoreCoordinatorPtr SR_coordinatorWithSqliteStoreNamed(const std::string& storeName);
pf::PersistentStoreCoordinatorPtr SR_coordinatorWithSqliteStoreNamed(const std::string& storeName,
                                                                     const pf::Value& options);
// A new coordinator with an SQLite store at the given store's location.
pf::PersistentStoreCoordinatorPtr SR_coordinatorWithPersistentStore(
    const pf::PersistentStorePtr& store);
// With the auto-migration options; when the store cannot be added, adding it
// is tried once more half a second later on the calling thread's run loop.
pf::PersistentStoreCoordinatorPtr SR_coordinatorWithAutoMigratingSqliteStoreNamed(
    const std::string& storeName);
pf::PersistentStoreCoordinatorPtr SR_coordinatorWithInMemoryStore();
// SR_coordinatorWithSqliteStoreNamed with StoreRecord::defaultStoreName().
pf::PersistentStoreCoordinatorPtr SR_newPersistentStoreCoordinator();
// A new coordinator on the default model (iCloud set-up); its store is added
// on a background queue, see StoreRecord::setupCoreDataStackWithiCloudContainer.
pf::PersistentStoreCoordinatorPtr SR_coordinatorWithiCloudContainerID(
    const std::string& containerID, const std::string& contentNameKey,
    const std::string& localStoreName, const std::string& cloudStorePathComponent,
    std::function<void()> completion);
pf::PersistentStoreCoordinatorPtr SR_coordinatorWithiCloudContainerID(
    const std::string& containerID, const std::string& contentNameKey,
    const std::string& localStoreName, const std::string& cloudStorePathComponent);

// {NSMigratePersistentStoresAutomaticallyOption: true,
//  NSInferMappingModelAutomaticallyOption: true,
//  NSSQLitePragmasOption: {journal_mode: WAL}}
pf::Value SR_autoMigrationOptions();

// ---- Adding stores to a coordinator ----------------------------------------------
// Adds the SQLite store (its directory is made first). On failure: null, and
// the error goes to StoreRecord::handleErrors — except that, with the option
// shouldDeleteStoreOnModelMismatch on, a store made for another model
// (NSCocoaErrorDomain 134100 or 134130) is deleted and added once more.
pf::PersistentStorePtr SR_addSqliteStoreNamed(const pf::PersistentStoreCoordinatorPtr& coordinator,
                                              const std::string& storeName,
                                              const pf::Value& options);
// SR_addSqliteStoreNamed with SR_autoMigrationOptions.
pf::PersistentStorePtr SR_addAutoMigratingSqliteStoreNamed(
    const pf::PersistentStoreCoordinatorPtr& coordinator, const std::string& storeName);
// Adds an in-memory store; a failure goes to StoreRecord::handleErrors.
pf::PersistentStorePtr SR_addInMemoryStore(const pf::PersistentStoreCoordinatorPtr& coordinator);
// Makes the directory of the store location (with intermediate directories);
// an existing directory is no failure; a failure goes to handleErrors.
void SR_createPathToStoreFileIfNeccessary(const pf::PersistentStoreCoordinatorPtr& coordinator,
                                          const std::string& storeLocation);
// Adds the local store of the cloud set-up on a background queue, under the
// coordinator's lock; then, on the main queue, makes its store the default
// persistent store when none is set, calls the completion and posts
// "kStoreRecordPSCDidCompleteiCloudSetupNotification".
void SR_addiCloudContainerID(const pf::PersistentStoreCoordinatorPtr& coordinator,
                             const std::string& containerID, const std::string& contentNameKey,
                             const std::string& localStoreName,
                             const std::string& cloudStorePathComponent,
                             std::function<void()> completion);
void SR_addiCloudContainerID(const pf::PersistentStoreCoordinatorPtr& coordinator,
                             const std::string& containerID, const std::string& contentNameKey,
                             const std::string& localStoreName,
                             const std::string& cloudStorePathComponent);

// Posted on the main queue when the cloud set-up of a coordinator is complete.
inline constexpr const char* kStoreRecordPSCDidCompleteiCloudSetupNotification =
    "kStoreRecordPSCDidCompleteiCloudSetupNotification";

SR_SHORTHAND(defaultStoreCoordinator)
SR_SHORTHAND(setDefaultStoreCoordinator)
SR_SHORTHAND(coordinatorWithSqliteStoreNamed)
SR_SHORTHAND(coordinatorWithPersistentStore)
SR_SHORTHAND(coordinatorWithAutoMigratingSqliteStoreNamed)
SR_SHORTHAND(coordinatorWithInMemoryStore)
SR_SHORTHAND(newPersistentStoreCoordinator)
SR_SHORTHAND(coordinatorWithiCloudContainerID)
SR_SHORTHAND(autoMigrationOptions)
SR_SHORTHAND(addSqliteStoreNamed)
SR_SHORTHAND(addAutoMigratingSqliteStoreNamed)
SR_SHORTHAND(addInMemoryStore)
SR_SHORTHAND(createPathToStoreFileIfNeccessary)
SR_SHORTHAND(addiCloudContainerID)

}  // namespace NSPersistentStoreCoordinator

}  // namespace app
