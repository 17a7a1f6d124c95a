// The persistent store coordinator: one model and the store(s) it reads from
// and writes to. A store is an SQLite file (WAL journal, busy time-out) or an
// in-memory database. Several coordinators may open one file in one process:
// each has its own connection and nothing is cached across them, so every
// fetch sees what any of them has committed. A connection waits up to ten
// seconds for another one's write lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf {

class PersistentStoreCoordinator;
class PersistentStore;
using PersistentStorePtr = std::shared_ptr<PersistentStore>;
using PersistentStoreCoordinatorPtr = std::shared_ptr<PersistentStoreCoordinator>;

// Store types.
inline constexpr const char* kSQLiteStoreType = "SQLite";
inline constexpr const char* kInMemoryStoreType = "InMemory";

// Store options (keys of the options dictionary of addPersistentStore).
// {pragma name: value} applied to the connection, e.g. {"journal_mode": "WAL"}.
inline constexpr const char* kSQLitePragmasOption = "NSSQLitePragmasOption";
// True: the caller asks for migration of a store made with another model. No
// migration source is ever known here, so such a store fails with
// MigrationMissingSourceModel (134130) instead of IncompatibleVersionHash (134100).
inline constexpr const char* kMigratePersistentStoresAutomaticallyOption =
    "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr const char* kInferMappingModelAutomaticallyOption =
    "NSInferMappingModelAutomaticallyOption";
// Accepted and kept in the store's options; there is no ubiquitous storage.
inline constexpr const char* kPersistentStoreUbiquitousContentNameKey =
    "NSPersistentStoreUbiquitousContentNameKey";
inline constexpr const char* kPersistentStoreUbiquitousContentURLKey =
    "NSPersistentStoreUbiquitousContentURLKey";
// Metadata keys of a store.
inline constexpr const char* kStoreUUIDKey = "NSStoreUUID";
inline constexpr const char* kStoreTypeKey = "NSStoreType";

// Posted by ubiquitous stores after an import; named for observers only.
inline constexpr const char* kPersistentStoreDidImportUbiquitousContentChangesNotification =
    "NSPersistentStoreDidImportUbiquitousContentChangesNotification";

class PersistentStore final : public Object {
 public:
  std::string className() const override { return "NSSQLiteStore"; }
  // "<NSSQLiteStore: 0x...> (URL: file:///path)".
  std::string description() const override;

  // kSQLiteStoreType or kInMemoryStoreType.
  const std::string& type() const { return type_; }
  // The store file's path ("" for an in-memory store).
  const std::string& URL() const { return path_; }
  // The options the store was added with (a dictionary, possibly empty).
  const Value& options() const { return options_; }
  // The store's UUID, kept in its file.
  const std::string& identifier() const { return identifier_; }
  // {NSStoreUUID, NSStoreType, NSStoreModelVersionHashes}.
  Value metadata() const;
  // The coordinator the store was added to (null once it is gone).
  PersistentStoreCoordinatorPtr persistentStoreCoordinator() const { return coordinator_.lock(); }

  // Made by the coordinator (public for make_shared only).
  PersistentStore(std::string type, std::string path, Value options, std::string identifier,
                  Value versionHashes, std::weak_ptr<PersistentStoreCoordinator> coordinator);

 private:
  std::string type_;
  std::string path_;
  Value options_;
  std::string identifier_;
  Value versionHashes_;
  std::weak_ptr<PersistentStoreCoordinator> coordinator_;
};

class PersistentStoreCoordinator final : public Object {
 public:
  ~PersistentStoreCoordinator() override;
  std::string className() const override { return "NSPersistentStoreCoordinator"; }

  // initWithManagedObjectModel: (a null model gives a coordinator that can
  // add no store).
  static PersistentStoreCoordinatorPtr create(ManagedObjectModelPtr model);

  const ManagedObjectModelPtr& managedObjectModel() const { return model_; }
  // The stores added so far (at most one: a coordinator holds one store).
  std::vector<PersistentStorePtr> persistentStores() const;

  // Adds a store: `type` kSQLiteStoreType with `url` a file path (or a
  // "file://" URL; the directory must exist) or kInMemoryStoreType with no
  // URL; `configuration` must be empty; `options` a dictionary or nil.
  // Creates the tables on a new file; fails on a file made for another model
  // (IncompatibleVersionHash 134100, or MigrationMissingSourceModel 134130
  // when migration was asked for), on a file that is no store of ours
  // (FileReadCorruptFile 259), on a second store (PersistentStoreOperation)
  // and on an unknown type (PersistentStoreInvalidType). Null + error then.
  PersistentStorePtr addPersistentStore(const std::string& type, const std::string& configuration,
                                        const std::string& url, const Value& options,
                                        ErrorPtr* error = nullptr);
  // The coordinator's own lock (recursive; every store access also takes it).
  void lock();
  void unlock();

 private:
  friend class ManagedObjectContext;
  friend struct StoreAccess;
  PersistentStoreCoordinator();
  ManagedObjectModelPtr model_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pf
