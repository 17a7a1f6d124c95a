// Managed object contexts: scratch pads of objects over a coordinator's store
// or over a parent context.
//
//   * A private-queue context runs perform blocks on its own serial queue, a
//     main-queue context on the main queue. performAndWait runs inline when
//     already on that queue.
//   * A context and its objects are used by one party at a time: inside its
//     perform blocks, or directly by the one thread that has the context to
//     itself (a main-queue context: the main thread). A context has one lock,
//     shared with its objects, so that a stray call from elsewhere cannot
//     corrupt it; it does not make a sequence of calls from two threads mean
//     anything. The lock is not recursive: no perform block or notification
//     observer runs while a member function holds it, and the one piece of
//     outside code that does, an entity class's constructor (or registered
//     factory) making a new instance, must not call into the store.
//   * A child context (one with a parent) sees its ancestors' unsaved changes
//     in fetches and counts; saving it pushes its changes into the parent,
//     which then has them as its own unsaved changes. A context on a
//     coordinator saves into the store in one SQLite transaction.
//   * A context touches an ancestor's state only between two tasks of the
//     ancestor's queue: inside the parent's performAndWait, inside which the
//     parent takes its own parent's turn, up to the root, whose turn covers
//     the store read. So a fetch, a count, a fault being filled, a save into
//     the parent, new permanent ids and id look-ups each see one moment of the
//     whole chain, never an ancestor half-way through one of its tasks. A
//     main-queue ancestor is reached from another thread by parking the main
//     thread in a task of the main queue meanwhile: such a child waits while
//     the main thread is busy, and needs the main loop to turn (as a main-queue
//     context's perform blocks do). One parking serves several such turns in
//     a row, from any thread, and also the blocks other threads give a
//     main-queue context's performAndWait, so that a background import does
//     not wait for the main loop to come round at each step. Waits go only
//     from a child to its ancestors: code on an ancestor's queue must not wait
//     for a descendant (performAndWait on a child) while that child may be
//     waiting for it.
//   * One object per object id within a context. Objects fetched again are
//     refreshed from the store (or the parent) unless they have changes.
//   * save posts "NSManagedObjectContextWillSaveNotification" before and
//     "NSManagedObjectContextDidSaveNotification" after (sender: the context;
//     user info "inserted", "updated", "deleted": arrays of the objects) on
//     the default NotificationCenter, on the saving thread, with no lock held.
//   * Lock order: a context's lock is taken before its parent's (a child holds
//     its own while it waits for its ancestors' queues), and every context
//     lock before the coordinator's. The parent and coordinator links have a
//     small lock of their own, taken last and alone. Code holding an object's
//     or a context's lock never calls out (notifications, user perform
//     blocks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace pf {

namespace dispatch {
class Queue;
}

class ManagedObjectContext;
using ManagedObjectContextPtr = std::shared_ptr<ManagedObjectContext>;

inline constexpr const char* kManagedObjectContextWillSaveNotification =
    "NSManagedObjectContextWillSaveNotification";
inline constexpr const char* kManagedObjectContextDidSaveNotification =
    "NSManagedObjectContextDidSaveNotification";
// User-info keys of the did-save notification (arrays of object references).
inline constexpr const char* kInsertedObjectsKey = "inserted";
inline constexpr const char* kUpdatedObjectsKey = "updated";
inline constexpr const char* kDeletedObjectsKey = "deleted";

enum class ConcurrencyType : unsigned {
  PrivateQueue = 1,  // its own serial queue
  MainQueue = 2,     // the main queue
};

// How a save into the store treats rows that changed in the store since the
// objects were fetched.
enum class MergePolicy {
  // The platform's default (NSErrorMergePolicy): such a save fails with
  // ManagedObjectMerge (133020) and changes nothing.
  Error,
  // NSMergeByPropertyObjectTrumpMergePolicy: the context's changed properties
  // win, the store keeps its values for the others.
  MergeByPropertyObjectTrump,
};
// The platform's names of the policies ("NSErrorMergePolicy",
// "NSMergeByPropertyObjectTrumpMergePolicy").
const char* mergePolicyName(MergePolicy policy);

class ManagedObjectContext final : public Object {
 public:
  ~ManagedObjectContext() override;
  std::string className() const override { return "NSManagedObjectContext"; }

  // initWithConcurrencyType:
  static ManagedObjectContextPtr create(ConcurrencyType type);

  ConcurrencyType concurrencyType() const { return type_; }
  // The queue perform blocks run on.
  std::shared_ptr<dispatch::Queue> queue() const { return queue_; }

  // ---- Where the context's objects come from ---------------------------------
  // Setting a coordinator clears the parent and the other way round.
  void setPersistentStoreCoordinator(PersistentStoreCoordinatorPtr coordinator);
  // The context's own coordinator, else its top ancestor's.
  PersistentStoreCoordinatorPtr persistentStoreCoordinator() const;
  void setParentContext(ManagedObjectContextPtr parent);
  ManagedObjectContextPtr parentContext() const;

  // ---- Settings -----------------------------------------------------------------
  // A shared mutable dictionary for the context's users (always a dictionary).
  Value userInfo() const { return userInfo_; }
  MergePolicy mergePolicy() const;
  void setMergePolicy(MergePolicy policy);
  // A free-form name for diagnostics.
  std::string name() const;
  void setName(std::string name);

  // ---- Queue --------------------------------------------------------------------
  // Runs `block` on the context's queue, later (never inline).
  void perform(std::function<void()> block);
  // Runs `block` on the context's queue and waits for it; inline when the
  // caller already runs on that queue (for a main-queue context: on the main
  // thread). A main-queue context runs another thread's block on the main
  // thread after every block that thread gave its perform, but possibly before
  // other tasks of the main queue.
  void performAndWait(const std::function<void()>& block);
  // performAndWait for a block that needs the queue's turn but not its
  // thread: one that touches only contexts, their objects and the store, and
  // calls out to nothing that is bound to the main thread. For a main-queue
  // context called from another thread while the main thread sits idle in a
  // parking (see above), the block runs on the calling thread meanwhile,
  // with the main thread held there as for a chain pass (nothing else runs
  // on the main queue until it is done), sparing the main thread's wake-up
  // and the caller's. `allowed`, when given, is asked once the main thread is
  // held (nothing else runs on the main queue then): false runs the block as
  // performAndWait would. Otherwise the same as performAndWait.
  void performAndWaitOffMainThread(const std::function<void()>& block,
                                   const std::function<bool()>& allowed = nullptr);

  // ---- Objects ------------------------------------------------------------------
  // A new object of the named entity, inserted (null when the entity is unknown).
  ManagedObjectPtr insertNewObject(const std::string& entityName);
  // Marks the object (one of this context's) deleted; inserted objects are
  // simply dropped. Its relationships are cleared at once (the inverse sides
  // forget it).
  void deleteObject(const ManagedObjectPtr& object);
  // The context's object for the id, made as an unloaded object when not
  // registered yet (its values load on first use).
  ManagedObjectPtr objectWithID(const ManagedObjectIDPtr& objectID);
  // The context's object for the id, loaded; null + error
  // (ManagedObjectReferentialIntegrity 133000) when it exists neither in the
  // context, nor its ancestors, nor the store.
  ManagedObjectPtr existingObjectWithID(const ManagedObjectIDPtr& objectID,
                                        ErrorPtr* error = nullptr);
  // The registered object for the id, or null; never loads.
  ManagedObjectPtr objectRegisteredForID(const ManagedObjectIDPtr& objectID) const;
  // Gives the objects that have temporary ids permanent ones (rows reserved in
  // the store). False + error when there is no store.
  bool obtainPermanentIDsForObjects(const std::vector<ManagedObjectPtr>& objects,
                                    ErrorPtr* error = nullptr);

  // ---- Changes --------------------------------------------------------------------
  bool hasChanges() const;
  std::vector<ManagedObjectPtr> insertedObjects() const;
  std::vector<ManagedObjectPtr> updatedObjects() const;
  std::vector<ManagedObjectPtr> deletedObjects() const;
  // Saves: into the parent, or into the store in one transaction. True with
  // nothing to save. On failure nothing is saved and the changes stay.
  // Errors: ValidationMissingMandatoryProperty (1570), ManagedObjectMerge
  // (133020), CoreData (134060: no store), PersistentStoreSave / SQLite.
  bool save(ErrorPtr* error = nullptr);
  // Forgets every object and change; the objects are detached.
  void reset();
  // Takes in another context's saved changes, from the user info of its did-save
  // notification: unchanged objects of the updated ones are reloaded, the
  // deleted ones are forgotten.
  void mergeChangesFromContextDidSave(const Value& didSaveUserInfo);

  // ---- Fetching --------------------------------------------------------------------
  // The request's results (objects, ids, dictionaries or one count, each as a
  // Value); nullopt + error on failure (no entity, unknown sort key, unknown
  // predicate key, no store, database error).
  std::optional<Array> executeFetchRequest(const FetchRequest& request, ErrorPtr* error = nullptr);
  // The objects of an object-result request (any other result type is treated
  // as object results).
  std::optional<std::vector<ManagedObjectPtr>> fetchObjects(const FetchRequest& request,
                                                            ErrorPtr* error = nullptr);
  // How many objects the request would give (limit and offset applied);
  // kNotFound + error on failure.
  static constexpr std::uint64_t kNotFound = 0x7fffffffffffffffULL;
  std::uint64_t countForFetchRequest(const FetchRequest& request, ErrorPtr* error = nullptr);

  // "<NSManagedObjectContext: 0x...>"
  std::string description() const override;

  struct Impl;  // implementation detail

 private:
  explicit ManagedObjectContext(ConcurrencyType type);
  friend class ManagedObject;
  friend struct ObjectAccess;
  ConcurrencyType type_;
  std::shared_ptr<dispatch::Queue> queue_;
  Value userInfo_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pf
