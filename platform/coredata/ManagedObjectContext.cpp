/*
 * Implements the object context: a registry of its objects and the sets of inserted, updated and
 * deleted ones, held in Impl under a mutex that the objects share. Methods that touch this state
 * take the mutex and leave most of the work to Impl, but do not switch to the context's queue;
 * perform and performAndWait do that for a caller's block. save hands the changes to the parent
 * context if there is one, otherwise to the store, and posts its notifications with the mutex
 * released. The links to parent and coordinator have a separate lock, linkMutex.
 */
#include "platform/coredata/ManagedObjectContext.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include "platform/coredata/internal/ContextShared.h"
#include "platform/coredata/ValueConversion.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Runtime.h"

namespace pf {

using namespace coredata;

namespace {

Value objectsValue(const std::vector<ManagedObjectPtr>& objects) {
  Array a;
  a.reserve(objects.size());
  for (const auto& o : objects) a.push_back(Value(std::static_pointer_cast<Object>(o)));
  return Value(std::move(a));
}

}  // namespace

const char* mergePolicyName(MergePolicy policy) {
  switch (policy) {
    case MergePolicy::Error:
      return "NSErrorMergePolicy";
    case MergePolicy::MergeByPropertyObjectTrump:
      return "NSMergeByPropertyObjectTrumpMergePolicy";
  }
  return "NSErrorMergePolicy";
}

bool ObjState::anyDirty() const {
  return std::any_of(dirtyAttr.begin(), dirtyAttr.end(), [](char c) { return c != 0; }) ||
         std::any_of(dirtyRel.begin(), dirtyRel.end(), [](char c) { return c != 0; });
}

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type)
    : type_(type), userInfo_(Value::dictionary()), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  // Main-queue contexts share the one main queue. Each other context gets a serial queue of its
  // own, so its blocks run one at a time, and the address in the label tells contexts apart.
  if (type == ConcurrencyType::MainQueue) {
    queue_ = dispatch::mainQueue();
  } else {
    queue_ = dispatch::createSerialQueue(
        text::format("NSManagedObjectContext %p", static_cast<const void*>(this)));
  }
}

ManagedObjectContext::~ManagedObjectContext() {
  // Objects that outlive the context keep their values but have no context.
  // The lock is shared with them, so their own readers are kept out meanwhile.
  MutexLock g(impl_->mutex);
  // The registry holds weak references, so entries whose object is already gone are passed over.
  for (auto& [key, weak] : impl_->registry) {
    if (auto o = weak.lock()) S(*o).context.reset();
  }
}

ManagedObjectContextPtr ManagedObjectContext::create(ConcurrencyType type) {
  return ManagedObjectContextPtr(new ManagedObjectContext(type));
}

void ManagedObjectContext::setPersistentStoreCoordinator(PersistentStoreCoordinatorPtr c) {
  // What is let go is released after the leaf lock.
  PersistentStoreCoordinatorPtr oldCoordinator;
  ManagedObjectContextPtr oldParent;
  // Locals are destroyed in reverse order, so this guard unlocks before the old links above are
  // released. Releasing a parent can run its destructor, which takes another context's lock.
  MutexLock g(impl_->linkMutex);
  oldCoordinator = std::exchange(impl_->coordinator, std::move(c));
  // A context has either a coordinator or a parent, so setting one drops the other. Passing null
  // clears the coordinator and leaves the parent alone.
  if (impl_->coordinator) oldParent = std::exchange(impl_->parent, nullptr);
}

PersistentStoreCoordinatorPtr ManagedObjectContext::persistentStoreCoordinator() const {
  return impl_->rootCoordinator();
}

void ManagedObjectContext::setParentContext(ManagedObjectContextPtr parent) {
  if (parent.get() == this) {
    log("CoreData: a context cannot be its own parent");
    return;
  }
  // What is let go is released after the leaf lock.
  ManagedObjectContextPtr oldParent;
  PersistentStoreCoordinatorPtr oldCoordinator;
  MutexLock g(impl_->linkMutex);
  oldParent = std::exchange(impl_->parent, std::move(parent));
  // The mirror of setPersistentStoreCoordinator: a real parent drops the coordinator, while null
  // keeps it.
  if (impl_->parent) oldCoordinator = std::exchange(impl_->coordinator, nullptr);
}

ManagedObjectContextPtr ManagedObjectContext::parentContext() const { return impl_->parentPtr(); }

MergePolicy ManagedObjectContext::mergePolicy() const {
  MutexLock g(impl_->mutex);
  return impl_->policy;
}

void ManagedObjectContext::setMergePolicy(MergePolicy policy) {
  MutexLock g(impl_->mutex);
  impl_->policy = policy;
}

std::string ManagedObjectContext::name() const {
  MutexLock g(impl_->mutex);
  return impl_->name;
}

void ManagedObjectContext::setName(std::string name) {
  MutexLock g(impl_->mutex);
  impl_->name = std::move(name);
}

void ManagedObjectContext::perform(std::function<void()> block) {
  if (!block) return;
  dispatch::async(queue_, std::move(block));
  // After the block is queued: a parking queued from now on comes after it.
  if (type_ == ConcurrencyType::MainQueue) Impl::notePerformOnMain();
}

void ManagedObjectContext::performAndWait(const std::function<void()>& block) {
  if (!block) return;
  // A main-queue context's queue is the main thread's: there the block runs
  // inline, even from inside another queue's block that the main thread runs.
  bool onQueue = type_ == ConcurrencyType::MainQueue ? RunLoop::isMainThread()
                                                     : dispatch::isCurrent(queue_);
  // Waiting on a serial queue from inside one of its own blocks would deadlock, so a nested call
  // runs its block directly.
  if (onQueue) {
    block();
    return;
  }
  if (type_ == ConcurrencyType::MainQueue) {
    Impl::performOnMain(block);
    return;
  }
  dispatch::sync(queue_, block);
}

void ManagedObjectContext::performAndWaitOffMainThread(const std::function<void()>& block,
                                                       const std::function<bool()>& allowed) {
  if (!block) return;
  // Tried just for a main-queue context called from another thread. A false result must mean that
  // the block has not run, because performAndWait then runs it below.
  if (type_ == ConcurrencyType::MainQueue && !RunLoop::isMainThread() &&
      Impl::runWhileMainLent(block, allowed)) {
    return;
  }
  performAndWait(block);
}

ManagedObjectPtr ManagedObjectContext::insertNewObject(const std::string& entityName) {
  MutexLock g(impl_->mutex);
  auto e = impl_->entityNamed(entityName);
  if (!e) {
    log("CoreData: no entity named \"" + entityName + "\" in the context's model");
    return nullptr;
  }
  auto o = impl_->attachNew(e, ManagedObjectID::makeTemporary(e));
  auto& st = S(*o);
  // A new object has no stored values to fetch, so it and its relationship slots are marked as
  // loaded; otherwise isFault() would report it as a fault.
  st.loaded = true;
  for (const auto& a : e->attributeList()) st.attrs[a->index()] = a->defaultValue();
  for (auto& slot : st.rels) slot.loaded = true;
  // Copied after the slots are marked as loaded, so that the committed state starts as loaded
  // relationships too.
  st.committedRels = st.rels;
  st.inserted = true;
  // Membership in this set is what hasChanges() and save() look at; the flag in the object's State
  // serves isInserted(). Both have to be set.
  impl_->inserted.insert(o);
  return o;
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr& object) {
  if (!object) return;
  MutexLock g(impl_->mutex);
  // An object that no longer has a context gives null here and is refused as well.
  if (S(*object).context.lock().get() != this) {
    log("CoreData: deleteObject: the object belongs to another context");
    return;
  }
  impl_->deleteObject(object);
}

ManagedObjectPtr ManagedObjectContext::objectWithID(const ManagedObjectIDPtr& objectID) {
  if (!objectID) return nullptr;
  MutexLock g(impl_->mutex);
  return impl_->objectFor(objectID);
}

ManagedObjectPtr ManagedObjectContext::existingObjectWithID(const ManagedObjectIDPtr& objectID,
                                                            ErrorPtr* error) {
  if (!objectID) {
    if (error) *error = makeError(CoreDataError::ManagedObjectReferentialIntegrity, "No object id.");
    return nullptr;
  }
  MutexLock g(impl_->mutex);
  auto o = impl_->registered(objectID);
  if (o) {
    auto& st = S(*o);
    // An object with unsaved changes is returned as it is, even one marked as deleted, because
    // applying a snapshot would overwrite its pending edits.
    if (st.inserted || st.updated || st.deleted) return o;
  }
  // The entity is looked up by name in this context's own model. If it is unknown, the snapshot
  // stays untouched and the call ends in the same error as a missing row.
  auto e = impl_->entityNamed(objectID->entity() ? objectID->entity()->name() : "");
  Snapshot snap;
  if (e) impl_->resolve(objectID, *e, &snap);
  if (!snap.exists) {
    if (error) {
      *error = makeError(CoreDataError::ManagedObjectReferentialIntegrity,
                         "The object " + objectID->URIRepresentation() + " does not exist.");
    }
    return nullptr;
  }
  // The object is made only after the row is known to exist, so a failed lookup creates none.
  if (!o) o = impl_->objectFor(objectID);
  impl_->applySnapshot(S(*o), snap);
  return o;
}

ManagedObjectPtr ManagedObjectContext::objectRegisteredForID(const ManagedObjectIDPtr& objectID) const {
  MutexLock g(impl_->mutex);
  return impl_->registered(objectID);
}

bool ManagedObjectContext::obtainPermanentIDsForObjects(const std::vector<ManagedObjectPtr>& objects,
                                                        ErrorPtr* error) {
  MutexLock g(impl_->mutex);
  return impl_->obtainPermanentIDs(objects, error);
}

bool ManagedObjectContext::hasChanges() const {
  MutexLock g(impl_->mutex);
  return !impl_->inserted.empty() || !impl_->updated.empty() || !impl_->deleted.empty();
}

std::vector<ManagedObjectPtr> ManagedObjectContext::insertedObjects() const {
  MutexLock g(impl_->mutex);
  return impl_->sorted(impl_->inserted);
}

std::vector<ManagedObjectPtr> ManagedObjectContext::updatedObjects() const {
  MutexLock g(impl_->mutex);
  return impl_->sorted(impl_->updated);
}

std::vector<ManagedObjectPtr> ManagedObjectContext::deletedObjects() const {
  MutexLock g(impl_->mutex);
  return impl_->sorted(impl_->deleted);
}

bool ManagedObjectContext::save(ErrorPtr* error) {
  if (!hasChanges()) return true;
  // Observers run during the save and may drop the last outside reference; this one keeps the
  // context alive until the end. shared_from_this requires that the context is owned by a
  // shared_ptr, as create() arranges.
  auto keepAlive = std::static_pointer_cast<ManagedObjectContext>(shared_from_this());
  NotificationCenter::defaultCenter().post(kManagedObjectContextWillSaveNotification, this);
  SaveResult result;
  bool ok;
  {
    MutexLock g(impl_->mutex);
    // Checked again because the will-save observers ran without the lock and may have saved or
    // undone the changes. In that case the call succeeds without a did-save notification.
    if (impl_->inserted.empty() && impl_->updated.empty() && impl_->deleted.empty()) return true;
    if (impl_->parentPtr()) {
      ok = impl_->saveToParent(&result, error);
    } else {
      ok = impl_->saveToStore(&result, error);
    }
  }
  // A failed save posts no did-save notification, although the will-save one has already gone out.
  if (!ok) return false;
  // The lists of saved objects are built only for a save someone listens to
  // (a chain's intermediate saves usually have no listener).
  auto& center = NotificationCenter::defaultCenter();
  if (center.hasObserver(kManagedObjectContextDidSaveNotification, this)) {
    // These are the keys that mergeChangesFromContextDidSave reads, so an observer can pass this
    // dictionary on to another context.
    Value info = Value::dictionary({{kInsertedObjectsKey, objectsValue(result.inserted)},
                                    {kUpdatedObjectsKey, objectsValue(result.updated)},
                                    {kDeletedObjectsKey, objectsValue(result.deleted)}});
    center.post(kManagedObjectContextDidSaveNotification, this, info);
  }
  return true;
}

void ManagedObjectContext::reset() {
  MutexLock g(impl_->mutex);
  std::vector<ManagedObjectPtr> all;
  for (const auto& [key, weak] : impl_->registry) {
    // Strong references are gathered first, so the objects stay alive and the registry is not
    // being walked while detach works on them.
    if (auto o = weak.lock()) all.push_back(o);
  }
  for (const auto& o : all) impl_->detach(o);
  impl_->registry.clear();
  impl_->aliasKeys.clear();
  impl_->temporaries.clear();
  impl_->related.clear();
  // Pending changes are discarded here without being saved.
  impl_->inserted.clear();
  impl_->updated.clear();
  impl_->deleted.clear();
}

void ManagedObjectContext::mergeChangesFromContextDidSave(const Value& userInfo) {
  if (!userInfo.isDictionary()) return;
  MutexLock g(impl_->mutex);
  auto refresh = [&](const Value& list) {
    // The lambda runs while g is held; this states so inside its own body, which does not take the
    // lock itself.
    impl_->assumeHeld();
    for (std::size_t i = 0; i < list.count(); ++i) {
      auto id = impl_->idOf(list.at(i));
      auto o = impl_->registered(id);
      if (!o) continue;
      auto& st = S(*o);
      // Objects with unsaved changes here are not refreshed, so local edits survive the merge.
      if (st.inserted || st.updated || st.deleted) continue;
      // Unloaded again: the next use reads the saved values.
      st.loaded = false;
      // The relationship slots are replaced too; otherwise the members read before the merge would
      // remain in them.
      for (auto& slot : st.rels) slot = RelSlot{};
    }
  };
  refresh(userInfo.get(kUpdatedObjectsKey));
  refresh(userInfo.get(kInsertedObjectsKey));
  Value gone = userInfo.get(kDeletedObjectsKey);
  for (std::size_t i = 0; i < gone.count(); ++i) {
    auto o = impl_->registered(impl_->idOf(gone.at(i)));
    // A deletion, unlike a refresh, also applies to objects with local updates: they are detached
    // from this context. An object inserted here and not yet saved is spared.
    if (o && !S(*o).inserted) impl_->detach(o);
  }
}

std::string ManagedObjectContext::description() const {
  return text::format("<%s: %p>", className().c_str(), static_cast<const void*>(this));
}

// ---- EntityDescription helpers that need a context ----

EntityDescriptionPtr EntityDescription::entityForName(const std::string& name,
                                                      const ManagedObjectContext& context) {
  return I(context).entityNamed(name);
}

std::shared_ptr<ManagedObject> EntityDescription::insertNewObjectForEntityForName(
    const std::string& name, const std::shared_ptr<ManagedObjectContext>& context) {
  // A null context gives null without a log line, while an unknown entity name is logged by
  // insertNewObject.
  if (!context) return nullptr;
  return context->insertNewObject(name);
}

}  // namespace pf
