// The inside of a managed object context (internal to pf_coredata).
//
// A context's state is guarded by its lock (`mutex`, shared with its
// objects, whose state it guards too). The lock is not recursive: the public
// members of ManagedObjectContext and ManagedObject take it once, and every
// member function here that says PF_REQUIRES(mutex) expects the caller to hold
// it and never takes it again. Calls into an ancestor happen only inside
// withChainHeld, which holds the ancestor's queue and lock (assumeChainHeld
// says so to the analysis and checks it in debug builds); calls into the
// coordinator take its lock last. The chain's links (parent, coordinator)
// have a leaf lock of their own, so that the ancestors can be listed whether
// or not the calling thread already holds them.
#pragma once

#include <atomic>
#include <cassert>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/coredata/internal/CoreDataInternal.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Mutex.h"

// A function that vouches (and in debug builds checks) that the caller holds
// a lock the analysis cannot follow: through an object's pointer to its
// context's lock, or across withChainHeld's callback.
#define PF_ASSERT_CAPABILITY(x) PF_THREAD_ANNOTATION(assert_capability(x))

namespace pf {

using ObjState = ObjectAccess::State;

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
  // The context's lock, shared with its objects (an object keeps it when the
  // context is gone, so that its own readers stay out of each other's way).
  std::shared_ptr<Mutex> sharedLock = std::make_shared<Mutex>();
  Mutex& mutex = *sharedLock;

  // The chain's links, under a leaf lock of their own: nothing else is taken
  // while it is held.
  mutable Mutex linkMutex;
  PersistentStoreCoordinatorPtr coordinator PF_GUARDED_BY(linkMutex);
  ManagedObjectContextPtr parent PF_GUARDED_BY(linkMutex);

  MergePolicy policy PF_GUARDED_BY(mutex) = MergePolicy::Error;
  std::string name PF_GUARDED_BY(mutex);

  // Objects by id key (weak: clean objects live as long as their users hold
  // them); changed objects are also held strongly by the three sets.
  std::unordered_map<std::string, std::weak_ptr<ManagedObject>> registry PF_GUARDED_BY(mutex);
  // old temporary id key
  std::unordered_map<const ManagedObject*, std::string> aliasKeys PF_GUARDED_BY(mutex);
  // The registered objects whose entity has relationships: the only ones
  // whose relationship values can name another object's id.
  std::unordered_map<const ManagedObject*, std::weak_ptr<ManagedObject>> related
      PF_GUARDED_BY(mutex);
  std::size_t sweepThreshold PF_GUARDED_BY(mutex) = 256;
  std::unordered_set<ManagedObjectPtr> inserted PF_GUARDED_BY(mutex);
  std::unordered_set<ManagedObjectPtr> updated PF_GUARDED_BY(mutex);
  std::unordered_set<ManagedObjectPtr> deleted PF_GUARDED_BY(mutex);
  // Registered objects with temporary ids (they may adopt an ancestor's permanent id).
  std::unordered_map<const ManagedObject*, std::weak_ptr<ManagedObject>> temporaries
      PF_GUARDED_BY(mutex);
  // The id generation (see kIDGeneration in the .cpp) of the last adoption scan.
  std::uint64_t adoptedGeneration PF_GUARDED_BY(mutex) = 0;

  // ---- the lock where the analysis cannot follow it ----
  // Inside a callback of withChainHeld, for this context's own lock, which
  // the caller of withChainHeld holds.
  void assumeHeld() const PF_ASSERT_CAPABILITY(mutex) {}
  // The caller holds `objectLock`, an object's lock: for an object of this
  // context that is this context's lock (checked in debug builds).
  void assumeHeldVia([[maybe_unused]] const Mutex& objectLock) const PF_ASSERT_CAPABILITY(mutex) {
    assert(&objectLock == &mutex);
  }
  // An ancestor reached inside a chain pass: the calling thread holds its
  // queue and its lock (checked in debug builds).
  void assumeChainHeld() const PF_ASSERT_CAPABILITY(mutex);
  // `caller` itself (whose lock its caller holds) or one of its ancestors
  // reached inside a chain pass (checked in debug builds).
  void assumeHeldFrom(const Impl& caller) const PF_ASSERT_CAPABILITY(mutex);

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
  void withChainHeld(const std::function<void()>& fn) PF_REQUIRES(mutex);
  // A main-queue context's perform and performAndWait from a thread other
  // than the main one: the block is run on the main thread, by a parking of
  // the main thread that may serve several threads' turns in a row (see
  // ContextChain.cpp), after every block this thread queued by perform.
  static void notePerformOnMain();
  static void performOnMain(const std::function<void()>& block);
  // Runs `block` on the calling thread (not the main one) while it holds the
  // main thread in a parking that sat idle, without waking it, as for a
  // hold; false, without running it, when no such parking is free now or
  // this thread holds the main thread already, or when `allowed` (asked
  // once the main thread is held) says no.
  static bool runWhileMainLent(const std::function<void()>& block, const std::function<bool()>& allowed);
  // True when this context has a parent the calling thread does not hold yet
  // (chain code then re-runs itself inside withChainHeld).
  bool needsChainHold() const;
  // True when the calling thread holds this context as an ancestor in a chain
  // pass, or runs on its queue.
  bool heldHere() const;

  // ---- chain ----
  ManagedObjectContextPtr parentPtr() const PF_EXCLUDES(linkMutex);
  PersistentStoreCoordinatorPtr ownCoordinator() const PF_EXCLUDES(linkMutex);
  std::vector<ManagedObjectContextPtr> ancestors() const;
  PersistentStoreCoordinatorPtr rootCoordinator() const;
  ManagedObjectModelPtr model() const;
  EntityDescriptionPtr entityNamed(const std::string& name) const;

  // ---- registry ----
  ManagedObjectPtr registered(const ManagedObjectIDPtr& id) PF_REQUIRES(mutex);
  void registerUnder(const ManagedObjectPtr& o, const ManagedObjectIDPtr& id) PF_REQUIRES(mutex);
  void unregister(const ManagedObjectPtr& o) PF_REQUIRES(mutex);
  void detach(const ManagedObjectPtr& o) PF_REQUIRES(mutex);
  void changeID(const ManagedObjectPtr& o, const ManagedObjectIDPtr& newID) PF_REQUIRES(mutex);
  // Relationship values of the registered objects that name an old id (by its
  // key) are rewritten to the new id.
  void rewriteIDs(const std::unordered_map<std::string, ManagedObjectIDPtr>& newIDs)
      PF_REQUIRES(mutex);
  ManagedObjectPtr attachNew(const EntityDescriptionPtr& e, const ManagedObjectIDPtr& id)
      PF_REQUIRES(mutex);
  // The registered object for the id, or a new unloaded one.
  ManagedObjectPtr objectFor(const ManagedObjectIDPtr& id) PF_REQUIRES(mutex);
  // Objects of this context with temporary ids take the permanent ids an
  // ancestor has given the same objects.
  void adoptPermanentIDs() PF_REQUIRES(mutex);
  // The id an ancestor knows a temporary id by, or the id itself.
  ManagedObjectIDPtr canonicalID(const ManagedObjectIDPtr& id) PF_REQUIRES(mutex);
  std::vector<ManagedObjectPtr> sorted(const std::unordered_set<ManagedObjectPtr>& set) const
      PF_REQUIRES(mutex);

  // ---- loading ----
  DirtyKind dirtyState(const ManagedObjectIDPtr& id, Snapshot* snap) PF_REQUIRES(mutex);
  // Counts this context's changed objects of `e` and copies (with their
  // values) the present ones that pass `filter` (all when it is empty).
  std::size_t collectDirty(const EntityDescription& e,
                           std::vector<std::pair<ManagedObjectIDPtr, Snapshot>>* candidates,
                           const std::function<bool(const std::vector<Value>& attrs)>& filter)
      PF_REQUIRES(mutex);
  // True when this context has the object inserted, updated or deleted.
  bool isDirty(const ManagedObjectIDPtr& id) PF_REQUIRES(mutex);
  bool slotFromDirty(const ManagedObjectIDPtr& id, std::size_t rel, RelSlot* slot,
                     bool* deletedHere) PF_REQUIRES(mutex);
  Snapshot emptySnapshot(const EntityDescription& e) const;
  void resolve(const ManagedObjectIDPtr& id, const EntityDescription& e, Snapshot* snap)
      PF_REQUIRES(mutex);
  bool storeRow(const ManagedObjectIDPtr& id, const EntityDescription& e, Snapshot* snap);
  void applySnapshot(ObjState& st, const Snapshot& snap) PF_REQUIRES(mutex);
  void fulfill(ManagedObject& o) PF_REQUIRES(mutex);
  RelSlot resolveToMany(const ManagedObjectIDPtr& owner, const RelationshipDescription& r)
      PF_REQUIRES(mutex);
  void ensureSlot(ManagedObject& o, std::size_t rel) PF_REQUIRES(mutex);

  // ---- queries ----
  bool runQuery(const QuerySpec& q, std::vector<QueryRow>* rows, std::uint64_t* count,
                bool* hadDirty, ErrorPtr* error) PF_REQUIRES(mutex);
  // The query itself, on this context's changes, the ancestors' (when
  // `withAncestors`: the caller holds the chain) and the store's rows.
  bool queryChain(const QuerySpec& q, std::vector<QueryRow>* rows, std::uint64_t* count,
                  bool* hadDirty, ErrorPtr* error, bool withAncestors) PF_REQUIRES(mutex);
  // The locks of all the ancestors, nearest first, held for its lifetime
  // when none of them has unsaved changes (held() is then true); none
  // otherwise. Meanwhile the ancestors count as held by this thread, so that
  // chain code inside (which only reads them) does not take them again. The
  // analysis cannot follow a list of locks.
  class CleanAncestors {
   public:
    explicit CleanAncestors(const Impl& c) PF_NO_THREAD_SAFETY_ANALYSIS;
    ~CleanAncestors() PF_NO_THREAD_SAFETY_ANALYSIS { release(); }
    CleanAncestors(const CleanAncestors&) = delete;
    CleanAncestors& operator=(const CleanAncestors&) = delete;
    bool held() const { return held_; }

   private:
    bool lock(Impl& ai) PF_NO_THREAD_SAFETY_ANALYSIS;
    void release() PF_NO_THREAD_SAFETY_ANALYSIS;
    std::vector<Impl*> locked_;
    bool held_ = false;
  };
  Value snapshotValue(const Snapshot& snap, const EntityDescription& e, const std::string& key)
      PF_REQUIRES(mutex);
  bool sameObject(const Value& a, const Value& b) PF_REQUIRES(mutex);
  ManagedObjectIDPtr idOf(const Value& v);
  ManagedObjectPtr materialize(const QueryRow& row, bool applyValues) PF_REQUIRES(mutex);
  // ManagedObject::valueForKey(Path) of an object of this context, for a
  // caller that holds the lock already.
  Value valueForKey(ManagedObject& o, const std::string& key) PF_REQUIRES(mutex);
  Value valueForKeyPath(ManagedObject& o, const std::string& keyPath) PF_REQUIRES(mutex);

  // ---- changes ----
  void markChanged(ManagedObject& o) PF_REQUIRES(mutex);
  void setAttribute(ManagedObject& o, std::size_t attr, const Value& converted) PF_REQUIRES(mutex);
  void setSlotToOne(ManagedObject& o, std::size_t rel, const ManagedObjectIDPtr& target)
      PF_REQUIRES(mutex);
  void slotAdd(ManagedObject& o, std::size_t rel, const ManagedObjectIDPtr& target)
      PF_REQUIRES(mutex);
  void slotRemove(ManagedObject& o, std::size_t rel, const ManagedObjectIDPtr& target)
      PF_REQUIRES(mutex);
  // Keeps an inverse to-many in step: join-table slots are loaded first,
  // derived ones are only touched when loaded.
  void inverseAdd(ManagedObject& o, const RelationshipDescription& inv,
                  const ManagedObjectIDPtr& id) PF_REQUIRES(mutex);
  void inverseRemove(ManagedObject& o, const RelationshipDescription& inv,
                     const ManagedObjectIDPtr& id) PF_REQUIRES(mutex);
  void setToOne(ManagedObject& o, const RelationshipDescription& r, const ManagedObjectPtr& target)
      PF_REQUIRES(mutex);
  void addToMany(ManagedObject& o, const RelationshipDescription& r, const ManagedObjectPtr& target)
      PF_REQUIRES(mutex);
  void removeToMany(ManagedObject& o, const RelationshipDescription& r,
                    const ManagedObjectPtr& target) PF_REQUIRES(mutex);
  void deleteObject(const ManagedObjectPtr& o) PF_REQUIRES(mutex);
  // A to-many found through its inverse is derived data: when `member`'s
  // to-one `toOne` moves from `oldOwner` to `newOwner` by a change that came
  // from elsewhere (a child's save), the owners' loaded slots follow without
  // the owners counting as changed.
  void followDerived(const ManagedObjectIDPtr& member, const RelationshipDescription& toOne,
                     const ManagedObjectIDPtr& oldOwner, const ManagedObjectIDPtr& newOwner)
      PF_REQUIRES(mutex);

  // ---- saving ----
  bool validate(const std::vector<ManagedObjectPtr>& objects, ErrorPtr* error) PF_REQUIRES(mutex);
  bool saveToParent(SaveResult* result, ErrorPtr* error) PF_REQUIRES(mutex);
  bool saveToStore(SaveResult* result, ErrorPtr* error) PF_REQUIRES(mutex);
  void markSaved(const ManagedObjectPtr& o) PF_REQUIRES(mutex);
  void finishSave(std::vector<ManagedObjectPtr> ins, std::vector<ManagedObjectPtr> upd,
                  std::vector<ManagedObjectPtr> del, SaveResult* result) PF_REQUIRES(mutex);
  bool obtainPermanentIDs(const std::vector<ManagedObjectPtr>& objects, ErrorPtr* error)
      PF_REQUIRES(mutex);
  // True when an ancestor has registered objects with temporary ids (taking
  // each ancestor's lock in turn, after this context's own).
  bool ancestorsHoldTemporaryIDs() const PF_REQUIRES(mutex);
};

}  // namespace pf
