// Internals shared by the coordinator, the objects and the contexts of
// pf_coredata. Not part of the public interface.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/coredata/internal/StoreSQL.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RecursiveMutex.h"

namespace pf {

// A relationship's value: the ids of its destination objects (none or one for
// a to-one). A to-many slot may be unloaded (not read yet).
struct RelSlot {
  bool loaded = false;
  std::vector<ManagedObjectIDPtr> ids;
};

// One object's values as some source (a context or the store) has them.
struct Snapshot {
  bool exists = false;
  std::int64_t opt = 0;           // the row's version in the store (0: unknown)
  std::vector<Value> attrs;       // by attribute index
  std::vector<RelSlot> rels;      // by relationship index; to-ones always loaded
};

// An object's state is guarded by `lock`: its context's lock once the
// object is registered with a context (set then, never changed after), its
// own before. The analysis cannot tie an object to its context's lock, so the
// fields are not annotated; context code holds the context's lock, and
// ManagedObject's members take `lock`.
struct ManagedObject::State {
  std::shared_ptr<Mutex> lock = std::make_shared<Mutex>();
  std::weak_ptr<ManagedObjectContext> context;
  EntityDescriptionPtr entity;
  // The id changes once (temporary -> permanent); guarded by idMutex so that
  // other contexts may read it without this object's context lock.
  mutable Mutex idMutex;
  ManagedObjectIDPtr id PF_GUARDED_BY(idMutex);
  std::uint64_t sequence = 0;  // creation order, for stable output
  bool loaded = false;         // attributes and to-ones known
  std::int64_t opt = 0;
  std::vector<Value> attrs;
  std::vector<Value> committedAttrs;
  std::vector<RelSlot> rels;
  std::vector<RelSlot> committedRels;
  std::vector<char> dirtyAttr;
  std::vector<char> dirtyRel;
  bool inserted = false;
  bool updated = false;
  bool deleted = false;
  // Pushed to the parent context while its id was temporary: the ancestors
  // may know the object by that id.
  bool sharedTemporaryID = false;

  ManagedObjectIDPtr currentID() const {
    MutexLock g(idMutex);
    return id;
  }
  void setID(ManagedObjectIDPtr newID) {
    MutexLock g(idMutex);
    id = std::move(newID);
  }
  bool anyDirty() const;
};

// Access to ManagedObject's private state for the context code.
struct ObjectAccess {
  using State = ManagedObject::State;
  static ManagedObject::State& state(const ManagedObject& o) { return *o.state_; }
  static ManagedObjectContext::Impl& impl(const ManagedObjectContext& c) { return *c.impl_; }
};


// What the contexts need of a coordinator's store.
struct StoreAccess {
  static RecursiveMutex& mutex(const PersistentStoreCoordinator& c);
  // The open database, or null when the coordinator has no store.
  static sqlite3* db(const PersistentStoreCoordinator& c);
  static std::string storeIdentifier(const PersistentStoreCoordinator& c);
  // The open database's statement cache, or null when there is no store.
  static std::shared_ptr<coredata::StatementCache> statements(const PersistentStoreCoordinator& c);
  // Reserves `count` new rows of `entity`; the first reserved key, or 0 + error.
  // Keys come from a block this coordinator reserved earlier where it can;
  // a new block is reserved in a transaction of its own when none is open.
  // Inside an open transaction exactly `count` keys are reserved in it, so
  // that a rollback leaves no key handed out twice.
  static std::int64_t reserveKeys(const PersistentStoreCoordinator& c,
                                  const EntityDescription& entity, std::int64_t count,
                                  ErrorPtr* error);
};

}  // namespace pf
