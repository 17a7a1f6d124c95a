// Counting and aggregating the objects of an entity class.
#pragma once

#include <cstdint>
#include <string>

#include "app/coredata/NSManagedObject+StoreRecord.h"
#include "app/coredata/StoreRecordShorthand.h"

namespace app {

namespace NSManagedObject {

// How many objects of the entity the context holds (with its ancestors' and
// the store's); on failure the platform's not-found count
// (pf::ManagedObjectContext::kNotFound), the error going to handleErrors.
std::uint64_t SR_countOfEntitiesWithContext(const EntityClass& cls,
                                            const pf::ManagedObjectContextPtr& context);
// In the calling thread's context.
std::uint64_t SR_countOfEntities(const EntityClass& cls);
std::uint64_t SR_countOfEntitiesWithPredicate(const EntityClass& cls,
                                              const pf::PredicatePtr& predicate,
                                              const pf::ManagedObjectContextPtr& context);
// In the default context (not the calling thread's).
std::uint64_t SR_countOfEntitiesWithPredicate(const EntityClass& cls,
                                              const pf::PredicatePtr& predicate);
// The counts above as unsigned-integer numbers; the predicate form without a
// context counts in the calling thread's context.
pf::Value SR_numberOfEntitiesWithContext(const EntityClass& cls,
                                         const pf::ManagedObjectContextPtr& context);
pf::Value SR_numberOfEntities(const EntityClass& cls);
pf::Value SR_numberOfEntitiesWithPredicate(const EntityClass& cls,
                                           const pf::PredicatePtr& predicate,
                                           const pf::ManagedObjectContextPtr& context);
pf::Value SR_numberOfEntitiesWithPredicate(const EntityClass& cls,
                                           const pf::PredicatePtr& predicate);
// The count read as a signed 32-bit number is above 0.
bool SR_hasAtLeastOneEntityInContext(const EntityClass& cls,
                                     const pf::ManagedObjectContextPtr& context);
bool SR_hasAtLeastOneEntity(const EntityClass& cls);

// The object itself when its value of the attribute is the entity's smallest
// (predicate "SELF = %@ AND %K = min(%@)"), else null.
pf::ManagedObjectPtr SR_objectWithMinValueFor(const pf::ManagedObjectPtr& object,
                                              const std::string& attribute,
                                              const pf::ManagedObjectContextPtr& context);
// In the object's own context.
pf::ManagedObjectPtr SR_objectWithMinValueFor(const pf::ManagedObjectPtr& object,
                                              const std::string& attribute);
// The largest value of the attribute among the objects of the object's entity
// in the calling thread's context; nil when there are none.
pf::Value SR_maxValueFor(const pf::ManagedObjectPtr& object, const std::string& attribute);
// The aggregate function ("sum:", "min:", "max:", "average:", "count:") of the
// attribute over the objects that match (every object for a null predicate),
// as the attribute's type; nil when it cannot be computed.
pf::Value SR_aggregateOperation(const EntityClass& cls, const std::string& function,
                                const std::string& attribute, const pf::PredicatePtr& predicate,
                                const pf::ManagedObjectContextPtr& context);
// In the default context.
pf::Value SR_aggregateOperation(const EntityClass& cls, const std::string& function,
                                const std::string& attribute, const pf::PredicatePtr& predicate);

SR_SHORTHAND(countOfEntitiesWithContext)
SR_SHORTHAND(countOfEntities)
SR_SHORTHAND(countOfEntitiesWithPredicate)
SR_SHORTHAND(numberOfEntitiesWithContext)
SR_SHORTHAND(numberOfEntities)
SR_SHORTHAND(numberOfEntitiesWithPredicate)
SR_SHORTHAND(hasAtLeastOneEntityInContext)
SR_SHORTHAND(hasAtLeastOneEntity)
SR_SHORTHAND(objectWithMinValueFor)
SR_SHORTHAND(maxValueFor)
SR_SHORTHAND(aggregateOperation)

}  // namespace NSManagedObject

}  // namespace app
