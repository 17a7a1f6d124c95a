#include "platform/coredata/ManagedObjectContext.h"

#include <algorithm>
#include <atomic>
#include <map>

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
  ContextLock g(*impl_->lock);
  for (auto& [key, weak] : impl_->registry) {
    if (auto o = weak.lock()) S(*o).context.reset();
  }
}

ManagedObjectContextPtr ManagedObjectContext::create(ConcurrencyType type) {
  return ManagedObjectContextPtr(new ManagedObjectContext(type));
}

void ManagedObjectContext::setPersistentStoreCoordinator(PersistentStoreCoordinatorPtr c) {
  ContextLock g(*impl_->lock);
  impl_->coordinator = std::move(c);
  if (impl_->coordinator) impl_->parent.reset();
}

PersistentStoreCoordinatorPtr ManagedObjectContext::persistentStoreCoordinator() const {
  ContextLock g(*impl_->lock);
  return impl_->rootCoordinator();
}

void ManagedObjectContext::setParentContext(ManagedObjectContextPtr parent) {
  if (parent.get() == this) {
    log("CoreData: a context cannot be its own parent");
    return;
  }
  ContextLock g(*impl_->lock);
  impl_->parent = std::move(parent);
  if (impl_->parent) impl_->coordinator.reset();
}

ManagedObjectContextPtr ManagedObjectContext::parentContext() const {
  ContextLock g(*impl_->lock);
  return impl_->parent;
}

MergePolicy ManagedObjectContext::mergePolicy() const {
  ContextLock g(*impl_->lock);
  return impl_->policy;
}

void ManagedObjectContext::setMergePolicy(MergePolicy policy) {
  ContextLock g(*impl_->lock);
  impl_->policy = policy;
}

std::string ManagedObjectContext::name() const {
  ContextLock g(*impl_->lock);
  return impl_->name;
}

void ManagedObjectContext::setName(std::string name) {
  ContextLock g(*impl_->lock);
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

ManagedObjectPtr ManagedObjectContext::insertNewObject(const std::string& entityName) {
  ContextLock g(*impl_->lock);
  auto e = impl_->entityNamed(entityName);
  if (!e) {
    log("CoreData: no entity named \"" + entityName + "\" in the context's model");
    return nullptr;
  }
  auto o = impl_->attachNew(e, ManagedObjectID::makeTemporary(e));
  auto& st = S(*o);
  st.loaded = true;
  for (const auto& a : e->attributes()) st.attrs[a->index()] = a->defaultValue();
  for (auto& slot : st.rels) slot.loaded = true;
  st.committedRels = st.rels;
  st.inserted = true;
  impl_->inserted.insert(o);
  return o;
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr& object) {
  if (!object) return;
  ContextLock g(*impl_->lock);
  if (S(*object).context.lock().get() != this) {
    log("CoreData: deleteObject: the object belongs to another context");
    return;
  }
  impl_->deleteObject(object);
}

ManagedObjectPtr ManagedObjectContext::objectWithID(const ManagedObjectIDPtr& objectID) {
  if (!objectID) return nullptr;
  ContextLock g(*impl_->lock);
  return impl_->objectFor(objectID);
}

ManagedObjectPtr ManagedObjectContext::existingObjectWithID(const ManagedObjectIDPtr& objectID,
                                                            ErrorPtr* error) {
  if (!objectID) {
    if (error) *error = makeError(CoreDataError::ManagedObjectReferentialIntegrity, "No object id.");
    return nullptr;
  }
  ContextLock g(*impl_->lock);
  auto o = impl_->registered(objectID);
  if (o) {
    auto& st = S(*o);
    if (st.inserted || st.updated || st.deleted) return o;
  }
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
  if (!o) o = impl_->objectFor(objectID);
  impl_->applySnapshot(S(*o), snap);
  return o;
}

ManagedObjectPtr ManagedObjectContext::objectRegisteredForID(const ManagedObjectIDPtr& objectID) const {
  ContextLock g(*impl_->lock);
  return impl_->registered(objectID);
}

bool ManagedObjectContext::obtainPermanentIDsForObjects(const std::vector<ManagedObjectPtr>& objects,
                                                        ErrorPtr* error) {
  ContextLock g(*impl_->lock);
  return impl_->obtainPermanentIDs(objects, error);
}

bool ManagedObjectContext::hasChanges() const {
  ContextLock g(*impl_->lock);
  return !impl_->inserted.empty() || !impl_->updated.empty() || !impl_->deleted.empty();
}

std::vector<ManagedObjectPtr> ManagedObjectContext::insertedObjects() const {
  ContextLock g(*impl_->lock);
  return impl_->sorted(impl_->inserted);
}

std::vector<ManagedObjectPtr> ManagedObjectContext::updatedObjects() const {
  ContextLock g(*impl_->lock);
  return impl_->sorted(impl_->updated);
}

std::vector<ManagedObjectPtr> ManagedObjectContext::deletedObjects() const {
  ContextLock g(*impl_->lock);
  return impl_->sorted(impl_->deleted);
}

bool ManagedObjectContext::save(ErrorPtr* error) {
  if (!hasChanges()) return true;
  auto keepAlive = std::static_pointer_cast<ManagedObjectContext>(shared_from_this());
  NotificationCenter::defaultCenter().post(kManagedObjectContextWillSaveNotification, this);
  SaveResult result;
  bool ok;
  {
    ContextLock g(*impl_->lock);
    if (impl_->inserted.empty() && impl_->updated.empty() && impl_->deleted.empty()) return true;
    if (impl_->parent) {
      ok = impl_->saveToParent(&result, error);
    } else {
      ok = impl_->saveToStore(&result, error);
    }
  }
  if (!ok) return false;
  Value info = Value::dictionary({{kInsertedObjectsKey, objectsValue(result.inserted)},
                                  {kUpdatedObjectsKey, objectsValue(result.updated)},
                                  {kDeletedObjectsKey, objectsValue(result.deleted)}});
  NotificationCenter::defaultCenter().post(kManagedObjectContextDidSaveNotification, this, info);
  return true;
}

void ManagedObjectContext::reset() {
  ContextLock g(*impl_->lock);
  std::vector<ManagedObjectPtr> all;
  for (const auto& [key, weak] : impl_->registry) {
    if (auto o = weak.lock()) all.push_back(o);
  }
  for (const auto& o : all) impl_->detach(o);
  impl_->registry.clear();
  impl_->aliasKeys.clear();
  impl_->temporaries.clear();
  impl_->related.clear();
  impl_->inserted.clear();
  impl_->updated.clear();
  impl_->deleted.clear();
}

void ManagedObjectContext::mergeChangesFromContextDidSave(const Value& userInfo) {
  if (!userInfo.isDictionary()) return;
  ContextLock g(*impl_->lock);
  auto refresh = [&](const Value& list) {
    for (std::size_t i = 0; i < list.count(); ++i) {
      auto id = impl_->idOf(list.at(i));
      auto o = impl_->registered(id);
      if (!o) continue;
      auto& st = S(*o);
      if (st.inserted || st.updated || st.deleted) continue;
      // Unloaded again: the next use reads the saved values.
      st.loaded = false;
      for (auto& slot : st.rels) slot = RelSlot{};
    }
  };
  refresh(userInfo.get(kUpdatedObjectsKey));
  refresh(userInfo.get(kInsertedObjectsKey));
  Value gone = userInfo.get(kDeletedObjectsKey);
  for (std::size_t i = 0; i < gone.count(); ++i) {
    auto o = impl_->registered(impl_->idOf(gone.at(i)));
    if (o && !S(*o).inserted) impl_->detach(o);
  }
}

std::string ManagedObjectContext::description() const {
  return text::format("<%s: %p>", className().c_str(), static_cast<const void*>(this));
}

// ---- EntityDescription helpers that need a context ----

EntityDescriptionPtr EntityDescription::entityForName(const std::string& name,
                                                      const ManagedObjectContext& context) {
  ContextLock g(*I(context).lock);
  return I(context).entityNamed(name);
}

std::shared_ptr<ManagedObject> EntityDescription::insertNewObjectForEntityForName(
    const std::string& name, const std::shared_ptr<ManagedObjectContext>& context) {
  if (!context) return nullptr;
  return context->insertNewObject(name);
}

}  // namespace pf
