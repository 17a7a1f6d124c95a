/*
 * Answers counts, extremes and aggregate functions for an entity class by building a fetch request
 * and running it in a context. The counting, number and existence forms end in one helper, which
 * passes errors to the store stack; the others fetch and use the first result. Overloads without a
 * context choose one themselves, be it the calling thread's, the default one or the object's own,
 * so the overload picked also decides which context is queried.
 */
#include "app/coredata/NSManagedObject+StoreAggregation.h"

#include "app/coredata/NSManagedObject+StoreRequests.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/coredata/NSManagedObjectContext+StoreRecord.h"
#include "app/coredata/StoreRecordInternal.h"
#include "app/coredata/StoreStack.h"

namespace app {

namespace NSManagedObject {

namespace {

using store_record_internal::threadContext;

// A result of 0 can mean that nothing matched or that there was no context; only the second is
// reported to the store stack as a missing context.
std::uint64_t count(const pf::FetchRequestPtr& request, const pf::ManagedObjectContextPtr& context) {
  if (!context) {
    StoreStack::shared().handleError(store_record_internal::noContextError());
    return 0;
  }
  pf::ErrorPtr error;
  std::uint64_t n = context->countForFetchRequest(*request, &error);
  // Called after every count, not only after a failed one, so the handler has to accept a null
  // error.
  StoreStack::shared().handleError(error);
  return n;
}

}  // namespace

std::uint64_t SR_countOfEntitiesWithContext(const EntityClass& cls,
                                            const pf::ManagedObjectContextPtr& context) {
  return count(SR_createFetchRequestInContext(cls, context), context);
}

std::uint64_t SR_countOfEntities(const EntityClass& cls) {
  return SR_countOfEntitiesWithContext(cls, threadContext());
}

std::uint64_t SR_countOfEntitiesWithPredicate(const EntityClass& cls,
                                              const pf::PredicatePtr& predicate,
                                              const pf::ManagedObjectContextPtr& context) {
  return count(SR_requestAllWithPredicate(cls, predicate, context), context);
}

std::uint64_t SR_countOfEntitiesWithPredicate(const EntityClass& cls,
                                              const pf::PredicatePtr& predicate) {
  // This form counts in the default context, while SR_numberOfEntitiesWithPredicate without a
  // context counts in the calling thread's, so the two may query different contexts.
  return SR_countOfEntitiesWithPredicate(cls, predicate, NSManagedObjectContext::SR_defaultContext());
}

pf::Value SR_numberOfEntitiesWithContext(const EntityClass& cls,
                                         const pf::ManagedObjectContextPtr& context) {
  return pf::Value(SR_countOfEntitiesWithContext(cls, context));
}

pf::Value SR_numberOfEntities(const EntityClass& cls) {
  return SR_numberOfEntitiesWithContext(cls, threadContext());
}

pf::Value SR_numberOfEntitiesWithPredicate(const EntityClass& cls,
                                           const pf::PredicatePtr& predicate,
                                           const pf::ManagedObjectContextPtr& context) {
  return pf::Value(SR_countOfEntitiesWithPredicate(cls, predicate, context));
}

pf::Value SR_numberOfEntitiesWithPredicate(const EntityClass& cls,
                                           const pf::PredicatePtr& predicate) {
  return SR_numberOfEntitiesWithPredicate(cls, predicate, threadContext());
}

// With no context the count is 0, so the answer is false and the missing context is still
// reported.
bool SR_hasAtLeastOneEntityInContext(const EntityClass& cls,
                                     const pf::ManagedObjectContextPtr& context) {
  return static_cast<std::int32_t>(SR_countOfEntitiesWithContext(cls, context)) > 0;
}

bool SR_hasAtLeastOneEntity(const EntityClass& cls) {
  return SR_hasAtLeastOneEntityInContext(cls, threadContext());
}

pf::ManagedObjectPtr SR_objectWithMinValueFor(const pf::ManagedObjectPtr& object,
                                              const std::string& attribute,
                                              const pf::ManagedObjectContextPtr& context) {
  if (!object) return nullptr;
  auto predicate = pf::Predicate::withFormat(
      "SELF = %@ AND %K = min(%@)",
      {pf::Value(std::static_pointer_cast<pf::Object>(object)), attribute, attribute});
  // The entity class comes from the object itself, so the caller does not name it.
  auto request = SR_requestAllWithPredicate(entityClassOf(*object), predicate, context);
  return pf::managedObjectFromValue(SR_executeFetchRequestAndReturnFirstObject(request, context));
}

pf::ManagedObjectPtr SR_objectWithMinValueFor(const pf::ManagedObjectPtr& object,
                                              const std::string& attribute) {
  // Tested here as well as in the full form, because the context is read from the object before
  // that form is entered.
  if (!object) return nullptr;
  return SR_objectWithMinValueFor(object, attribute, object->managedObjectContext());
}

// The object only supplies the entity class; the search covers all objects of that class in the
// calling thread's context, not just this one.
pf::Value SR_maxValueFor(const pf::ManagedObjectPtr& object, const std::string& attribute) {
  if (!object) return pf::Value();
  // The object holding the largest value, among those that have one.
  auto context = threadContext();
  // Leaves out objects without a value, then sorts in descending order and takes the first. Values
  // 3, nil and 9 become 9, 3 and give 9; if no object has a value, nothing is fetched and the
  // result is nil.
  auto predicate = pf::Predicate::notEqual(attribute, pf::Value());
  auto request = SR_requestAllSortedBy(entityClassOf(*object), attribute, false, predicate, context);
  auto top = pf::managedObjectFromValue(SR_executeFetchRequestAndReturnFirstObject(request, context));
  return top ? top->valueForKey(attribute) : pf::Value();
}

// Asks the fetch for one computed column instead of loading the objects and working the value out
// here. `function` goes unchanged to the expression, so it must be a name the expression accepts.
pf::Value SR_aggregateOperation(const EntityClass& cls, const std::string& function,
                                const std::string& attribute, const pf::PredicatePtr& predicate,
                                const pf::ManagedObjectContextPtr& context) {
  auto expression =
      pf::Expression::forFunction(function, {pf::Expression::forKeyPath(attribute)});
  // The column is declared with the attribute's own type, whichever function is applied. If the
  // entity or the attribute is not found, the type stays Undefined and the request is still run.
  pf::AttributeType resultType = pf::AttributeType::Undefined;
  if (auto entity = SR_entityDescriptionInContext(cls, context)) {
    if (auto described = entity->attributeNamed(attribute)) resultType = described->attributeType();
  }
  // The name "result" is also the key read from the fetched row below; the two must change
  // together.
  auto description = std::make_shared<pf::ExpressionDescription>("result", expression, resultType);
  auto request = SR_requestAllWithPredicate(cls, predicate, context);
  request->setPropertiesToFetch({pf::PropertyToFetch(pf::ExpressionDescriptionPtr(description))});
  // The computed column belongs to no managed object, so rows have to come back as dictionaries
  // for the lookup by name to work.
  request->setResultType(pf::FetchRequestResultType::Dictionary);
  return SR_executeFetchRequestAndReturnFirstObject(request, context).get("result");
}

pf::Value SR_aggregateOperation(const EntityClass& cls, const std::string& function,
                                const std::string& attribute, const pf::PredicatePtr& predicate) {
  // Runs in the default context, not the calling thread's; a caller working in another context
  // should pass it to the full form.
  return SR_aggregateOperation(cls, function, attribute, predicate,
                               NSManagedObjectContext::SR_defaultContext());
}

}  // namespace NSManagedObject

}  // namespace app
