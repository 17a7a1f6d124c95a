// The inside of a managed object context (internal to pf_coredata).
//
// Every member function expects the context's lock to be held by the caller
// (it is recursive, so nested calls are fine). Calls into an ancestor happen
// only inside withChainHeld, which holds the ancestor's queue and lock (debug
// builds check it); calls into the coordinator take its lock last. The parent
// pointers and the root's coordinator are set up before use and read under
// the owning context's lock alone.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/coredata/internal/CoreDataInternal.h"
#include "platform/coredata/Predicate.h"

namespace pf {

using ObjState = ObjectAccess::State;
using ContextLock = std::lock_guard<std::recursive_mutex>;

// What a query asks of an entity's objects, before any result shaping.
struct QuerySpec {
  EntityDescriptionPtr entity;
  PredicatePtr predicate;
  // Only objects whose to-one `fkRelationship` points at `fkOwner` (the
  // members of a to-many found through its inverse).
  const RelationshipDescription* fkRelationship = nullptr;
  ManagedObjectIDPtr fkOwner;
  std::vector<std::pair<AttributeDescriptionPtr, bool>> sort;  // attribute, ascending
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};

// One object a query found: its id and its values as the context sees them.
struct QueryRow {
  ManagedObjectIDPtr id;
  Snapshot snap;
};

struct SaveResult {
  std::vector<ManagedObjectPtr> inserted;
  std::vector<ManagedObjectPtr> updated;
  std::vector<ManagedObjectPtr> deleted;
};

struct ManagedObjectContext::Impl {
  enum DirtyKind { kNone, kPresent, kDeleted };

  ManagedObjectContext* self = nullptr;
  std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();
  PersistentStoreCoordinatorPtr coordinator;
  ManagedObjectContextPtr parent;
  MergePolicy policy = MergePolicy::Error;
  std::string name;

  // Objects by id key (weak: clean objects live as long as their users hold
  // them); changed objects are also held strongly by the three sets.
  std::unordered_map<std::string, std::weak_ptr<ManagedObject>> registry;
  std::unordered_map<const ManagedObject*, std::string> aliasKeys;  // old temporary id key
  // The registered objects whose entity has relationships: the only ones
  // whose relationship values can name another object's id.
  std::unordered_map<const ManagedObject*, std::weak_ptr<ManagedObject>> related;
  std::size_t sweepThreshold = 256;
  std::unordered_set<ManagedObjectPtr> inserted;
  std::unordered_set<ManagedObjectPtr> updated;
  std::unordered_set<ManagedObjectPtr> deleted;
  // Registered objects with temporary ids (they may adopt an ancestor's permanent id).
  std::unordered_map<const ManagedObject*, std::weak_ptr<ManagedObject>> temporaries;
  // The id generation (see kIDGeneration in the .cpp) of the last adoption scan.
  std::uint64_t adoptedGeneration = 0;

  ManagedObjectContextPtr selfPtr() const;

  // ---- the chain's queues ----
  // An ancestor's state is touched only between tasks of its queue: `fn` runs
  // with every ancestor held, nearest first, each from inside the one below
  // it (the parent's turn is taken inside the child's, the root's inside the
  // parent's), and with each ancestor's lock held. A private-queue ancestor is
  // held through a sync onto its queue (which runs on the calling thread); a
  // main-queue one by parking the main thread in a task of the main queue
  // until `fn` is done, or not at all when the caller is the main thread.
  // Ancestors this thread already holds are not taken again, so chain code
  // may nest freely. Waits go only from a context to its ancestors.
  void withChainHeld(const std::function<void()>& fn);
  // A main-queue context's perform and performAndWait from a thread other
  // than the main one: the block is run on the main thread, by a parking of
  // the main thread that may serve several threads' turns in a row (see
  // ContextChain.cpp), after every block this thread queued by perform.
  static void notePerformOnMain();
  static void performOnMain(const std::function<void()>& block);
  // True when this context has a parent the calling thread does not hold yet
  // (chain code then re-runs itself inside withChainHeld).
  bool needsChainHold() const;
  // True when the calling thread holds this context as an ancestor in a chain
  // pass, or runs on its queue.
  bool heldHere() const;

  // ---- chain ----
  std::vector<ManagedObjectContextPtr> ancestors() const;
  PersistentStoreCoordinatorPtr rootCoordinator() const;
  ManagedObjectModelPtr model() const;
  EntityDescriptionPtr entityNamed(const std::string& name) const;

  // ---- registry ----
  ManagedObjectPtr registered(const ManagedObjectIDPtr& id);
  void registerUnder(const ManagedObjectPtr& o, const ManagedObjectIDPtr& id);
  void unregister(const ManagedObjectPtr& o);
  void detach(const ManagedObjectPtr& o);
  void changeID(const ManagedObjectPtr& o, const ManagedObjectIDPtr& newID);
  // Relationship values of the registered objects that name an old id (by its
  // key) are rewritten to the new id.
  void rewriteIDs(const std::unordered_map<std::string, ManagedObjectIDPtr>& newIDs);
  ManagedObjectPtr attachNew(const EntityDescriptionPtr& e, const ManagedObjectIDPtr& id);
  // The registered object for the id, or a new unloaded one.
  ManagedObjectPtr objectFor(const ManagedObjectIDPtr& id);
  // Objects of this context with temporary ids take the permanent ids an
  // ancestor has given the same objects.
  void adoptPermanentIDs();
  // The id an ancestor knows a temporary id by, or the id itself.
  ManagedObjectIDPtr canonicalID(const ManagedObjectIDPtr& id);
  std::vector<ManagedObjectPtr> sorted(const std::unordered_set<ManagedObjectPtr>& set) const;

  // ---- loading ----
  DirtyKind dirtyState(const ManagedObjectIDPtr& id, Snapshot* snap);
  // Counts this context's changed objects of `e` and copies (with their
  // values) the present ones that pass `filter` (all when it is empty).
  std::size_t collectDirty(const EntityDescription& e,
                           std::vector<std::pair<ManagedObjectIDPtr, Snapshot>>* candidates,
                           const std::function<bool(const std::vector<Value>& attrs)>& filter);
  // True when this context has the object inserted, updated or deleted.
  bool isDirty(const ManagedObjectIDPtr& id);
  bool slotFromDirty(const ManagedObjectIDPtr& id, std::size_t rel, RelSlot* slot, bool* deletedHere);
  Snapshot emptySnapshot(const EntityDescription& e) const;
  void resolve(const ManagedObjectIDPtr& id, const EntityDescription& e, Snapshot* snap);
  bool storeRow(const ManagedObjectIDPtr& id, const EntityDescription& e, Snapshot* snap);
  void applySnapshot(ObjState& st, const Snapshot& snap);
  void fulfill(ManagedObject& o);
  RelSlot resolveToMany(const ManagedObjectIDPtr& owner, const RelationshipDescription& r);
  void ensureSlot(ManagedObject& o, std::size_t rel);

  // ---- queries ----
  bool runQuery(const QuerySpec& q, std::vector<QueryRow>* rows, std::uint64_t* count,
                bool* hadDirty, ErrorPtr* error);
  Value snapshotValue(const Snapshot& snap, const EntityDescription& e, const std::string& key);
  bool sameObject(const Value& a, const Value& b);
  ManagedObjectIDPtr idOf(const Value& v);
  ManagedObjectPtr materialize(const QueryRow& row, bool applyValues);

  // ---- changes ----
  void markChanged(ManagedObject& o);
  void setAttribute(ManagedObject& o, std::size_t attr, const Value& converted);
  void setSlotToOne(ManagedObject& o, std::size_t rel, const ManagedObjectIDPtr& target);
  void slotAdd(ManagedObject& o, std::size_t rel, const ManagedObjectIDPtr& target);
  void slotRemove(ManagedObject& o, std::size_t rel, const ManagedObjectIDPtr& target);
  // Keeps an inverse to-many in step: join-table slots are loaded first,
  // derived ones are only touched when loaded.
  void inverseAdd(ManagedObject& o, const RelationshipDescription& inv, const ManagedObjectIDPtr& id);
  void inverseRemove(ManagedObject& o, const RelationshipDescription& inv,
                     const ManagedObjectIDPtr& id);
  void setToOne(ManagedObject& o, const RelationshipDescription& r, const ManagedObjectPtr& target);
  void addToMany(ManagedObject& o, const RelationshipDescription& r, const ManagedObjectPtr& target);
  void removeToMany(ManagedObject& o, const RelationshipDescription& r,
                    const ManagedObjectPtr& target);
  void deleteObject(const ManagedObjectPtr& o);
  // A to-many found through its inverse is derived data: when `member`'s
  // to-one `toOne` moves from `oldOwner` to `newOwner` by a change that came
  // from elsewhere (a child's save), the owners' loaded slots follow without
  // the owners counting as changed.
  void followDerived(const ManagedObjectIDPtr& member, const RelationshipDescription& toOne,
                     const ManagedObjectIDPtr& oldOwner, const ManagedObjectIDPtr& newOwner);

  // ---- saving ----
  bool validate(const std::vector<ManagedObjectPtr>& objects, ErrorPtr* error);
  bool saveToParent(SaveResult* result, ErrorPtr* error);
  bool saveToStore(SaveResult* result, ErrorPtr* error);
  void markSaved(const ManagedObjectPtr& o);
  void finishSave(std::vector<ManagedObjectPtr> ins, std::vector<ManagedObjectPtr> upd,
                  std::vector<ManagedObjectPtr> del, SaveResult* result);
  bool obtainPermanentIDs(const std::vector<ManagedObjectPtr>& objects, ErrorPtr* error);
};

}  // namespace pf
