// Class-level and object-level operations of the store's objects: entity
// classes, creating and deleting objects, sort descriptors and running fetch
// requests.
//
// An entity class is named by its class name, which is also its entity's name.
// The operations take it as an EntityClass: made from the class name (a text)
// it picks up the hooks the class registered (registerEntityClass), as the
// platform's class-by-name look-up would. Entity classes written in C++ derive
// from StoreEntity<Their class> (StoreEntity.h), which offers every operation
// as a static member (ProductM::SR_findAll(), ProductM::findAll()).
//
// An operation without a context argument works in the calling thread's
// context (NSManagedObjectContext::SR_contextForCurrentThread) unless said
// otherwise. Failures are routed to StoreRecord::handleErrors and answered
// with an empty result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/coredata/StoreRecordShorthand.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/FetchedResultsController.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/Predicate.h"

namespace app {

namespace NSManagedObject {

// An entity class: its name and the two optional class hooks that, when the
// class defines them, replace the look-up of its entity and the insertion of
// a new object.
struct EntityClass {
  using EntityHook =
      std::function<pf::EntityDescriptionPtr(const pf::ManagedObjectContextPtr& context)>;
  using InsertHook =
      std::function<pf::ManagedObjectPtr(const pf::ManagedObjectContextPtr& context)>;

  // The class of that name, with the hooks it registered (if any).
  EntityClass(std::string className);
  EntityClass(const char* className);
  EntityClass(std::string className, EntityHook entityHook, InsertHook insertHook);

  std::string name;
  EntityHook entityInManagedObjectContext;
  InsertHook insertInManagedObjectContext;
};

// Makes the class's hooks known to by-name uses (replaces an earlier
// registration of the same name). Thread-safe.
void registerEntityClass(const EntityClass& entityClass);
// The class of an object (its class name).
EntityClass entityClassOf(const pf::ManagedObject& object);

// ---- Entities, creation and deletion --------------------------------------------
// The class name.
std::string SR_entityName(const EntityClass& cls);
// The class's hook when it has one, else the entity of the class's name in the
// context's model (null when there is none).
pf::EntityDescriptionPtr SR_entityDescriptionInContext(const EntityClass& cls,
                                                       const pf::ManagedObjectContextPtr& context);
pf::EntityDescriptionPtr SR_entityDescription(const EntityClass& cls);
// A new object inserted (not saved) in the context: the class's hook when it
// has one, else a new object of the class's entity. Null when there is no
// such entity or no context.
pf::ManagedObjectPtr SR_createInContext(const EntityClass& cls,
                                        const pf::ManagedObjectContextPtr& context);
pf::ManagedObjectPtr SR_createEntity(const EntityClass& cls);
// Deletes the object in the context (the context's own object of the same id
// when the object belongs to another one). Nothing is saved. Always true.
bool SR_deleteInContext(const pf::ManagedObjectPtr& object,
                        const pf::ManagedObjectContextPtr& context);
// SR_deleteInContext in the object's own context.
bool SR_deleteEntity(const pf::ManagedObjectPtr& object);
// Deletes every object that matches (fetched without their values). Nothing is
// saved. Always true.
bool SR_deleteAllMatchingPredicate(const EntityClass& cls, const pf::PredicatePtr& predicate,
                                   const pf::ManagedObjectContextPtr& context);
bool SR_deleteAllMatchingPredicate(const EntityClass& cls, const pf::PredicatePtr& predicate);
// Deletes every object of the entity. Nothing is saved. Always true.
bool SR_truncateAllInContext(const EntityClass& cls, const pf::ManagedObjectContextPtr& context);
bool SR_truncateAll(const EntityClass& cls);
// The context's object of the same id, loaded; null when it does not exist
// (the error goes to handleErrors).
pf::ManagedObjectPtr SR_inContext(const pf::ManagedObjectPtr& object,
                                  const pf::ManagedObjectContextPtr& context);
pf::ManagedObjectPtr SR_inThreadContext(const pf::ManagedObjectPtr& object);

// The fetch batch size given to sorted requests (200 unless changed); one
// value for every entity class.
void SR_setDefaultBatchSize(std::uint64_t batchSize);
std::uint64_t SR_defaultBatchSize();
// The entity's properties of those names, in that order, unknown names skipped.
std::vector<pf::PropertyDescriptionPtr> SR_propertiesNamed(const EntityClass& cls,
                                                           const std::vector<std::string>& names);
// One sort descriptor per key, in order, all with the one direction.
std::vector<pf::SortDescriptor> SR_sortAscending(bool ascending,
                                                 const std::vector<std::string>& keys);
std::vector<pf::SortDescriptor> SR_ascendingSortDescriptors(const std::vector<std::string>& keys);
std::vector<pf::SortDescriptor> SR_descendingSortDescriptors(const std::vector<std::string>& keys);

// ---- Running requests -----------------------------------------------------------
// Runs the request inside the context's performAndWait. Nothing on failure
// (the error goes to handleErrors), else the results (objects, ids or
// dictionaries as the request asks), possibly none.
std::optional<pf::Array> SR_executeFetchRequest(const pf::FetchRequestPtr& request,
                                                const pf::ManagedObjectContextPtr& context);
std::optional<pf::Array> SR_executeFetchRequest(const pf::FetchRequestPtr& request);
// Sets the request's fetch limit to 1 (the caller's request is changed), runs
// it and answers its first result, or nil.
pf::Value SR_executeFetchRequestAndReturnFirstObject(const pf::FetchRequestPtr& request,
                                                     const pf::ManagedObjectContextPtr& context);
pf::Value SR_executeFetchRequestAndReturnFirstObject(const pf::FetchRequestPtr& request);
// The controller fetches; a failure goes to handleErrors.
void SR_performFetch(const std::shared_ptr<pf::FetchedResultsController>& controller);

SR_SHORTHAND(entityName)
SR_SHORTHAND(entityDescriptionInContext)
SR_SHORTHAND(entityDescription)
SR_SHORTHAND(createInContext)
SR_SHORTHAND(createEntity)
SR_SHORTHAND(deleteInContext)
SR_SHORTHAND(deleteEntity)
SR_SHORTHAND(deleteAllMatchingPredicate)
SR_SHORTHAND(truncateAllInContext)
SR_SHORTHAND(truncateAll)
SR_SHORTHAND(inContext)
SR_SHORTHAND(inThreadContext)
SR_SHORTHAND(setDefaultBatchSize)
SR_SHORTHAND(defaultBatchSize)
SR_SHORTHAND(propertiesNamed)
SR_SHORTHAND(sortAscending)
SR_SHORTHAND(ascendingSortDescriptors)
SR_SHORTHAND(descendingSortDescriptors)
SR_SHORTHAND(executeFetchRequest)
SR_SHORTHAND(executeFetchRequestAndReturnFirstObject)
SR_SHORTHAND(performFetch)

}  // namespace NSManagedObject

}  // namespace app
