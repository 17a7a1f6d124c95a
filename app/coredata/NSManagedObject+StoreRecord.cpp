/*
 * Builds the basic operations on managed objects: describing an entity class, creating, deleting
 * and looking up objects, and running fetch requests. An EntityClass carries a name and two
 * optional hooks; the operations try a hook first and fall back on a look-up by name. Overloads
 * without a context pick one and forward to the overload that takes it, so the real work stands in
 * one place. Errors go to the shared StoreStack's handleError, and the caller gets a null, empty
 * or nil answer. Deletions and insertions stay pending in the context, since nothing here saves.
 */
#include "app/coredata/NSManagedObject+StoreRecord.h"

#include "app/coredata/NSManagedObject+StoreFinders.h"
#include "app/coredata/NSManagedObject+StoreRequests.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/coredata/StoreRecordInternal.h"
#include "app/coredata/StoreStack.h"
#include "platform/runtime/Runtime.h"
#include "platform/coredata/CoreDataErrors.h"

namespace app {

namespace store_record_internal {

pf::ErrorPtr noContextError() {
  return pf::Error::withMessage(pf::CoreDataError::kDomain, pf::CoreDataError::CoreData,
                                "There is no context to work in (the store stack is not set up).");
}

pf::ErrorPtr noEntityError(const std::string& className) {
  return pf::Error::withMessage(pf::CoreDataError::kDomain, pf::CoreDataError::CoreData,
                                "The model has no entity named " + className + ".");
}

// Keeps the order of the results but drops values that are not managed objects, such as ids or
// dictionaries, so the answer can be shorter than the input.
std::vector<pf::ManagedObjectPtr> objectsOf(const pf::Array& results) {
  std::vector<pf::ManagedObjectPtr> objects;
  objects.reserve(results.size());
  for (const auto& result : results) {
    if (auto object = pf::managedObjectFromValue(result)) objects.push_back(std::move(object));
  }
  return objects;
}

// Nil, null and "" count as no key. The number 0 or a text of one space is a real key and is
// searched for.
bool isEmptyKeyValue(const pf::Value& value) {
  return value.isNilOrNull() || (value.isString() && value.string().empty());
}

pf::ManagedObjectContextPtr threadContext() { return NSManagedObjectContext::SR_contextForCurrentThread(); }

}  // namespace store_record_internal

namespace NSManagedObject {

using store_record_internal::noContextError;
using store_record_internal::noEntityError;

namespace {

// An entity class's hooks, kept as a facet of the class in the one class
// registry (pf::rt).
struct EntityHooks {
  // Either hook may be empty. An empty std::function tests false, which is how the operations
  // below know to work by name.
  EntityClass::EntityHook entity;
  EntityClass::InsertHook insert;
};

}  // namespace

// ---- Entity classes ---------------------------------------------------------------------

EntityClass::EntityClass(std::string className) : name(std::move(className)) {
  // The hooks are copied when the EntityClass is made. One made before registerEntityClass ran
  // keeps its empty hooks, so registration has to come before the first use by name.
  if (auto hooks = pf::rt::classFacet<EntityHooks>(name)) {
    entityInManagedObjectContext = hooks->entity;
    insertInManagedObjectContext = hooks->insert;
  }
}

// A null pointer becomes the empty name, because building a std::string from null is undefined.
EntityClass::EntityClass(const char* className) : EntityClass(std::string(className ? className : "")) {}

// Takes the hooks as given and does not consult the registry, so an empty hook here stays empty
// even if the name has registered ones.
EntityClass::EntityClass(std::string className, EntityHook entityHook, InsertHook insertHook)
    : name(std::move(className)),
      entityInManagedObjectContext(std::move(entityHook)),
      insertInManagedObjectContext(std::move(insertHook)) {}

// Both hooks are stored as one facet, so registering with only one of them also clears the other
// from an earlier registration.
void registerEntityClass(const EntityClass& entityClass) {
  pf::rt::setClassFacet(entityClass.name, EntityHooks{entityClass.entityInManagedObjectContext,
                                                      entityClass.insertInManagedObjectContext});
}

// Goes through the by-name constructor, so the answer carries the hooks registered for the
// object's class.
EntityClass entityClassOf(const pf::ManagedObject& object) { return EntityClass(object.className()); }

// ---- Entities, creation and deletion -------------------------------------------------------

std::string SR_entityName(const EntityClass& cls) { return cls.name; }

pf::EntityDescriptionPtr SR_entityDescriptionInContext(const EntityClass& cls,
                                                       const pf::ManagedObjectContextPtr& context) {
  // The hook runs before the null check and may therefore be handed a null context.
  if (cls.entityInManagedObjectContext) return cls.entityInManagedObjectContext(context);
  if (!context) return nullptr;
  return pf::EntityDescription::entityForName(SR_entityName(cls), *context);
}

pf::EntityDescriptionPtr SR_entityDescription(const EntityClass& cls) {
  return SR_entityDescriptionInContext(cls, NSManagedObjectContext::SR_contextForCurrentThread());
}

pf::ManagedObjectPtr SR_createInContext(const EntityClass& cls,
                                        const pf::ManagedObjectContextPtr& context) {
  // The hook's answer is returned as it is; a null from it is not reported here, unlike a null
  // from the insertion by name below.
  if (cls.insertInManagedObjectContext) return cls.insertInManagedObjectContext(context);
  if (!context) {
    StoreStack::shared().handleError(noContextError());
    return nullptr;
  }
  auto object = pf::EntityDescription::insertNewObjectForEntityForName(SR_entityName(cls), context);
  if (!object) StoreStack::shared().handleError(noEntityError(SR_entityName(cls)));
  return object;
}

pf::ManagedObjectPtr SR_createEntity(const EntityClass& cls) {
  return SR_createInContext(cls, NSManagedObjectContext::SR_contextForCurrentThread());
}

// A null object or context counts as nothing to do. An object already in this context is deleted
// directly; otherwise its counterpart is looked up by id first, because a context can only delete
// its own objects.
bool SR_deleteInContext(const pf::ManagedObjectPtr& object,
                        const pf::ManagedObjectContextPtr& context) {
  if (!object || !context) return true;
  pf::ManagedObjectPtr target = object;
  if (object->managedObjectContext() != context) {
    // The context's own object of that id; an id the context cannot find has
    // nothing to delete there.
    target = context->objectRegisteredForID(object->objectID());
    // The registered object is tried first because it needs no trip to the store. A temporary id
    // belongs to an object not yet saved, so the store has nothing to find under it. No error is
    // collected, so a failed look-up goes unreported.
    if (!target && !object->objectID()->isTemporaryID()) {
      target = context->existingObjectWithID(object->objectID());
    }
  }
  if (target) context->deleteObject(target);
  return true;
}

bool SR_deleteEntity(const pf::ManagedObjectPtr& object) {
  if (!object) return true;
  // An object that no longer has a context gives a null one here, and the call then deletes
  // nothing.
  return SR_deleteInContext(object, object->managedObjectContext());
}

bool SR_deleteAllMatchingPredicate(const EntityClass& cls, const pf::PredicatePtr& predicate,
                                   const pf::ManagedObjectContextPtr& context) {
  auto request = SR_requestAllWithPredicate(cls, predicate, context);
  // Deleting needs only each object's identity, so the fetch leaves out the property values to
  // save memory and reading.
  request->setReturnsObjectsAsFaults(true);
  request->setIncludesPropertyValues(false);
  // A failed fetch has already been reported by SR_executeFetchRequest, so it is passed over here.
  // The loop walks a separate vector of objects, not the result array itself.
  if (auto results = SR_executeFetchRequest(request, context)) {
    for (const auto& object : store_record_internal::objectsOf(*results)) {
      SR_deleteInContext(object, context);
    }
  }
  return true;
}

bool SR_deleteAllMatchingPredicate(const EntityClass& cls, const pf::PredicatePtr& predicate) {
  return SR_deleteAllMatchingPredicate(cls, predicate,
                                       NSManagedObjectContext::SR_contextForCurrentThread());
}

bool SR_truncateAllInContext(const EntityClass& cls, const pf::ManagedObjectContextPtr& context) {
  if (auto objects = SR_findAllInContext(cls, context)) {
    for (const auto& object : *objects) SR_deleteInContext(object, context);
  }
  return true;
}

bool SR_truncateAll(const EntityClass& cls) {
  return SR_truncateAllInContext(cls, NSManagedObjectContext::SR_contextForCurrentThread());
}

pf::ManagedObjectPtr SR_inContext(const pf::ManagedObjectPtr& object,
                                  const pf::ManagedObjectContextPtr& context) {
  if (!object) return nullptr;
  if (!context) {
    StoreStack::shared().handleError(noContextError());
    return nullptr;
  }
  pf::ErrorPtr error;
  auto found = context->existingObjectWithID(object->objectID(), &error);
  // Called after every look-up, so on success it is handed a null error.
  StoreStack::shared().handleError(error);
  return found;
}

pf::ManagedObjectPtr SR_inThreadContext(const pf::ManagedObjectPtr& object) {
  return SR_inContext(object, NSManagedObjectContext::SR_contextForCurrentThread());
}

void SR_setDefaultBatchSize(std::uint64_t batchSize) {
  StoreStack::shared().setDefaultBatchSize(batchSize);
}

std::uint64_t SR_defaultBatchSize() { return StoreStack::shared().defaultBatchSize(); }

// Looks the entity up in the calling thread's context. Since unknown names are skipped, positions
// may shift: for "a", "x", "b" with "x" unknown, the answer holds "a" and "b", and index 1 is "b".
std::vector<pf::PropertyDescriptionPtr> SR_propertiesNamed(const EntityClass& cls,
                                                           const std::vector<std::string>& names) {
  std::vector<pf::PropertyDescriptionPtr> properties;
  auto entity = SR_entityDescription(cls);
  if (!entity) return properties;
  for (const auto& name : names) {
    if (auto property = entity->propertyNamed(name)) properties.push_back(std::move(property));
  }
  return properties;
}

// The first key is the main order and later keys break ties. With false and the keys "name",
// "date", objects go by name descending, then by date descending. Keys are not checked against the
// model here.
std::vector<pf::SortDescriptor> SR_sortAscending(bool ascending,
                                                 const std::vector<std::string>& keys) {
  std::vector<pf::SortDescriptor> descriptors;
  descriptors.reserve(keys.size());
  for (const auto& key : keys) descriptors.emplace_back(key, ascending);
  return descriptors;
}

std::vector<pf::SortDescriptor> SR_ascendingSortDescriptors(const std::vector<std::string>& keys) {
  return SR_sortAscending(true, keys);
}

std::vector<pf::SortDescriptor> SR_descendingSortDescriptors(const std::vector<std::string>& keys) {
  return SR_sortAscending(false, keys);
}

// ---- Running requests -------------------------------------------------------------------------

std::optional<pf::Array> SR_executeFetchRequest(const pf::FetchRequestPtr& request,
                                                const pf::ManagedObjectContextPtr& context) {
  if (!request) return std::nullopt;
  if (!context) {
    StoreStack::shared().handleError(noContextError());
    return std::nullopt;
  }
  std::optional<pf::Array> results;
  pf::ErrorPtr error;
  // performAndWait returns only after the block has run on the context's queue, so capturing the
  // local results and error by reference is sound.
  context->performAndWait([&] { results = context->executeFetchRequest(*request, &error); });
  // An empty array is a successful fetch without matches and is not reported; only a missing array
  // is a failure.
  if (!results) StoreStack::shared().handleError(error);
  return results;
}

std::optional<pf::Array> SR_executeFetchRequest(const pf::FetchRequestPtr& request) {
  return SR_executeFetchRequest(request, NSManagedObjectContext::SR_contextForCurrentThread());
}

pf::Value SR_executeFetchRequestAndReturnFirstObject(const pf::FetchRequestPtr& request,
                                                     const pf::ManagedObjectContextPtr& context) {
  if (!request) return pf::Value();
  // The limit stays on the request afterwards, so running the same request again also gives at
  // most one result.
  request->setFetchLimit(1);
  auto results = SR_executeFetchRequest(request, context);
  // A failed fetch and one without matches both answer nil; only the failure has been reported, by
  // SR_executeFetchRequest.
  if (!results || results->empty()) return pf::Value();
  return results->front();
}

pf::Value SR_executeFetchRequestAndReturnFirstObject(const pf::FetchRequestPtr& request) {
  return SR_executeFetchRequestAndReturnFirstObject(
      request, NSManagedObjectContext::SR_contextForCurrentThread());
}

// No context is chosen here, because the controller was made with its own. The results stay in the
// controller, and the caller reads them there.
void SR_performFetch(const std::shared_ptr<pf::FetchedResultsController>& controller) {
  if (!controller) return;
  pf::ErrorPtr error;
  if (!controller->performFetch(&error)) StoreStack::shared().handleError(error);
}

}  // namespace NSManagedObject

}  // namespace app
