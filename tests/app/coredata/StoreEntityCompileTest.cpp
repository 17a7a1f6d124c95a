// Every operation an entity class offers is usable with its natural argument
// types: this function is compiled (so each forwarding member is instantiated)
// but never run.
#include "tests/app/coredata/StoreRecordFixtures.h"

// Calls the operations an entity class offers, with Product as the class, so that the compiler has
// to instantiate them and settle their overloads. The class-level operations come first, from
// entity description to import, then those of a single object created near the end. Results are
// dropped and the parameters matter for their types alone. The calls make no sense as a sequence:
// some delete or truncate what later ones would look up.
void compileEveryEntityOperation(const pf::ManagedObjectContextPtr& c, const pf::PredicatePtr& p,
                                 const pf::FetchRequestPtr& r,
                                 const std::shared_ptr<pf::FetchedResultsController>& frc,
                                 const std::shared_ptr<pf::FetchedResultsControllerDelegate>& d,
                                 const pf::Value& data) {
  using E = Product;
  // A list for the forms that take several names; single names are passed as literals, which
  // covers the conversion from a character array too.
  const std::vector<std::string> names{"name"};
  E::SR_entityName();
  E::SR_entityDescriptionInContext(c);
  E::SR_entityDescription();
  E::SR_createInContext(c);
  E::SR_createEntity();
  // Here and below, many operations are called with and without their trailing context, because
  // both forms have to compile.
  E::SR_deleteAllMatchingPredicate(p, c);
  E::SR_deleteAllMatchingPredicate(p);
  E::SR_truncateAllInContext(c);
  E::SR_truncateAll();
  E::SR_propertiesNamed(names);
  E::SR_setDefaultBatchSize(10);
  E::SR_defaultBatchSize();
  E::SR_sortAscending(true, names);
  E::SR_executeFetchRequest(r, c);
  E::SR_executeFetchRequest(r);
  E::SR_executeFetchRequestAndReturnFirstObject(r, c);
  E::SR_executeFetchRequestAndReturnFirstObject(r);
  E::SR_performFetch(frc);
  E::SR_createFetchRequestInContext(c);
  E::SR_createFetchRequest();
  E::SR_requestAllInContext(c);
  E::SR_requestAll();
  E::SR_requestAllWithPredicate(p, c);
  E::SR_requestAllWhere("name", data, c);
  E::SR_requestAllWhere("name", data);
  E::SR_requestFirstWithPredicate(p, c);
  E::SR_requestFirstByAttribute("name", data, c);
  E::SR_requestAllSortedBy("name", true, p, c);
  E::SR_requestAllSortedByAscendingWithPredicate("name", true, p);
  E::SR_requestAllSortedByAscendingInContext("name", true, c);
  E::SR_requestAllSortedBy("name", true);
  E::SR_findAllInContext(c);
  E::SR_findAllSortedBy("name", true, p, c);
  E::SR_findAllWithPredicate(p, c);
  E::SR_findByAttribute("name", data, "name", true, c);
  E::SR_findByAttribute("name", data, "name", true);
  E::SR_findFirstInContext(c);
  E::SR_findFirstByAttribute("name", data, c);
  E::SR_findFirstOrderedByAttribute("name", true, c);
  // Four argument shapes under one name, told apart by types alone: a context or a list may stand
  // in fourth place, and a list may also directly follow the predicate.
  E::SR_findFirstWithPredicate(p, "name", true, c);
  E::SR_findFirstWithPredicate(p, names, c);
  E::SR_findFirstWithPredicate(p, "name", true, c, names);
  E::SR_findFirstWithPredicate(p, "name", true, names);
  E::SR_fetchController(r, d, true, "name", c);
  E::SR_fetchAllWithDelegate(d, c);
  E::SR_fetchAllGroupedBy("name", p, "name", true, d, c);
  // With one trailing argument the long names say whether it is the delegate or the context; the
  // short name takes both or neither.
  E::SR_fetchAllGroupedByWithPredicateSortedByAscendingDelegate("name", p, "name", true, d);
  E::SR_fetchAllGroupedByWithPredicateSortedByAscendingInContext("name", p, "name", true, c);
  E::SR_fetchAllGroupedBy("name", p, "name", true);
  E::SR_fetchAllSortedByAscendingWithPredicateGroupByInContext("name", true, p, "name", c);
  E::SR_fetchAllSortedBy("name", true, p, "name", d, c);
  E::SR_fetchAllSortedByAscendingWithPredicateGroupByDelegate("name", true, p, "name", d);
  E::SR_countOfEntitiesWithContext(c);
  E::SR_countOfEntitiesWithPredicate(p, c);
  E::SR_numberOfEntitiesWithContext(c);
  E::SR_numberOfEntitiesWithPredicate(p, c);
  E::SR_hasAtLeastOneEntityInContext(c);
  E::SR_aggregateOperation("max:", "rank", p, c);
  E::SR_importFromObject(data, c);
  E::SR_importFromObject(data);
  E::SR_importFromArray(data, c);
  E::SR_importFromArray(data);
  // The same operations under their names without the prefix.
  E::fetchAllSortedBy("name", true, p, "name");
  E::importFromArray(data);

  auto object = E::SR_createEntity();
  auto entity = object->entity();
  auto relationship = entity->relationshipNamed("category");
  object->SR_deleteInContext(c);
  object->SR_inThreadContext();
  object->SR_objectWithMinValueFor("rank", c);
  object->SR_importValuesForKeysWithObject(data);
  // A plain lambda must convert to the import step's type, while SR_setRelationships below gets
  // the declared type itself, default-constructed.
  object->SR_performDataImportFromObject(
      data, [](const pf::ManagedObjectPtr&, const pf::RelationshipDescriptionPtr&, const pf::Value&) {});
  object->SR_preImport(data);
  object->SR_postImport(data);
  object->SR_setAttributes(entity->attributesByName(), data);
  object->SR_importValue(data, std::string("name"));
  object->SR_setRelationships(entity->relationshipsByName(), data,
                              NSManagedObject::RelationshipImportStep());
  object->SR_findObjectForRelationship(relationship, data);
  // The object is added to itself just to have a value of the right type.
  object->SR_addObject(object, relationship);
  object->setAttributes(entity->attributesByName(), data);
  object->findObjectForRelationship(relationship, data);
  object->addObject(object, relationship);
}
